/*
 * Reads, creates and updates infrastructure items, keeping their notes sealed with the vault's
 * field key. Reads go through one SELECT and one row reader, which opens the notes and passes the
 * columns to the record builder shared with creation. Both writes take the key and seal the notes
 * first, then run their statements inside a write_record callback. Creation answers from its input
 * plus the classification read back, while an update answers the row as read again afterwards. The
 * classification is added by the callers of the record builder, so that it stays the last member.
 */
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/infrastructure/infrastructure.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/versioning.hpp"
#include "dates/expiry.hpp"
#include "dates/rfc3339.hpp"
#include "db/field_key.hpp"

namespace brisel::commands {
namespace {

// read_item addresses these columns by number, 0 for id up to 12 for classification, so a change
// of order here must be made there too. The trailing space lets callers append their WHERE
// directly.
constexpr std::string_view kSelectItem =
    "SELECT id, tenant_id, type, name, provider, details_json, technologies, expires_at, notes, notes_encrypted, "
    "created_at, updated_at, classification FROM infrastructure ";

// The plain members of UpdateInfraInput in the order they are written (and
// named in the version's changed-fields text); notes follow them.
constexpr std::array<std::string_view, 6> kPlainMembers = {"type",         "name",      "provider", "details_json",
                                                           "technologies", "expires_at"};

// Absent, null and non-text members all come back as none, which creation stores as NULL for
// optional columns and an update takes as unchanged. An empty text is a value: sending ""
// overwrites the column.
std::optional<std::string> opt_member(const Json& input, std::string_view name) {
  const auto it = input.find(name);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json infra_record(const std::string& id, const std::string& tenant_id, const std::optional<std::string>& type,
                  const std::string& name, const std::optional<std::string>& provider,
                  const std::optional<std::string>& details_json, const std::optional<std::string>& technologies,
                  const std::optional<std::string>& expires_at, const std::optional<std::string>& notes,
                  std::string created_at, std::string updated_at) {
  const auto expiry = dates::expiry_status(expires_at ? std::optional<std::string_view>(*expires_at) : std::nullopt);
  Json j = Json::object();
  j["id"] = id;
  j["tenant_id"] = tenant_id;
  j["type"] = text_or_null(type);
  j["name"] = name;
  j["provider"] = text_or_null(provider);
  j["details_json"] = text_or_null(details_json);
  j["technologies"] = text_or_null(technologies);
  j["expires_at"] = text_or_null(expires_at);
  j["notes"] = text_or_null(notes);
  // Null whenever the expiry computation yields no number of days; the status is filled in either
  // way.
  j["days_until_expiry"] = expiry.days ? Json(*expiry.days) : Json(nullptr);
  j["status"] = std::string(expiry.status);
  j["created_at"] = std::move(created_at);
  j["updated_at"] = std::move(updated_at);
  return j;
}

const char* type_word(db::ColumnType t) {
  switch (t) {
    case db::ColumnType::Integer: return "Integer";
    case db::ColumnType::Float: return "Real";
    case db::ColumnType::Text: return "Text";
    case db::ColumnType::Blob: return "Blob";
    case db::ColumnType::Null: return "Null";
  }
  return "Null";
}

// One row of kSelectItem as the record, or the text naming the column that
// does not fit (a required text that is not text, an optional one that is
// neither text nor NULL, sealed notes that are no bytes).
Result<Json> read_item(db::Statement& st, const core::Key32& key) {
  // Builds the error from the row at hand; a NULL in the name column gives "Invalid column type
  // Null at index: 3, name: name".
  const auto bad = [&](int col) {
    return fail(fmt::format("Invalid column type {} at index: {}, name: {}", type_word(st.column_type(col)), col,
                            st.column_name(col)));
  };
  const auto required = [&](int col) -> Result<std::string> {
    if (st.column_type(col) != db::ColumnType::Text) return bad(col);
    return *st.column_text(col);
  };
  const auto optional = [&](int col) -> Result<std::optional<std::string>> {
    const auto t = st.column_type(col);
    if (t == db::ColumnType::Null) return std::optional<std::string>();
    if (t != db::ColumnType::Text) return bad(col);
    return st.column_text(col);
  };
  // The reading order decides which column an error names: a row that is wrong in both 0 and 7
  // reports 7.
  BRISEL_TRY(auto expires_at, optional(7));
  BRISEL_TRY(auto plain_notes, optional(8));
  // Text is accepted as well as a blob and taken as raw bytes; an integer or a real fails the row.
  std::optional<std::vector<std::uint8_t>> sealed;
  switch (st.column_type(9)) {
    case db::ColumnType::Null: break;
    case db::ColumnType::Blob:
    case db::ColumnType::Text: sealed = st.column_blob(9); break;
    default: return bad(9);
  }
  // Gets both forms of the notes, because a row may still hold only the legacy plain text.
  // plain_notes is moved from here and must not be used afterwards.
  auto notes = db::decrypt_text_or_fallback(sealed, std::move(plain_notes), key);
  BRISEL_TRY(auto id, required(0));
  BRISEL_TRY(auto tenant_id, required(1));
  BRISEL_TRY(auto type, optional(2));
  BRISEL_TRY(auto name, required(3));
  BRISEL_TRY(auto provider, optional(4));
  BRISEL_TRY(auto details, optional(5));
  BRISEL_TRY(auto technologies, optional(6));
  BRISEL_TRY(auto created_at, required(10));
  BRISEL_TRY(auto updated_at, required(11));
  BRISEL_TRY(auto classification, optional(12));
  Json item = infra_record(id, tenant_id, type, name, provider, details, technologies, expires_at, notes,
                           std::move(created_at), std::move(updated_at));
  item["classification"] = text_or_null(classification);
  return item;
}

// None stays none, so callers can tell "no notes sent" from an empty text, which is sealed like
// any other. A failed encryption comes back as an error and never as missing notes.
Result<std::optional<std::vector<std::uint8_t>>> seal_notes(const std::optional<std::string>& notes,
                                                            const core::Key32& key) {
  if (!notes) return std::optional<std::vector<std::uint8_t>>();
  auto sealed = core::encrypt_bytes(core::bytes_of(*notes), key);
  if (!sealed) return fail(sealed.error().text());
  return std::optional<std::vector<std::uint8_t>>(std::move(*sealed));
}

}  // namespace

Result<Json> get_infrastructure(AppState& state, const std::string& tenant_id) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kSelectItem) +
                                      "WHERE tenant_id = ?1 ORDER BY type ASC, name ASC"));
  st.bind(1, tenant_id);
  Json items = Json::array();
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;  // a failing step ends the list
    // The reader's error is dropped here and the row with it, whereas an update's read-back
    // returns that same error to the caller.
    if (auto item = read_item(st, key)) items.push_back(std::move(*item));
  }
  return items;
}

Result<Json> create_infrastructure(AppState& state, const Json& input) {
  // Made up front because the audit entry, the INSERT and the answer all need the same id.
  const std::string id = core::uuid_v4();
  const auto tenant_id = opt_member(input, "tenant_id").value_or("");
  const auto name = opt_member(input, "name").value_or("");
  const auto type = opt_member(input, "type"), provider = opt_member(input, "provider"),
             details = opt_member(input, "details_json"), technologies = opt_member(input, "technologies"),
             expires_at = opt_member(input, "expires_at"), notes = opt_member(input, "notes");

  BRISEL_TRY(auto key, require_field_key(state));
  // Sealing comes before write_record, so a failure here leaves nothing written.
  BRISEL_TRY(auto sealed, seal_notes(notes, key));
  RecordWrite write{"infra_create", kInfraLog, RecordAudit{"created", "infrastructure", id, name, std::nullopt}};
  // Declared outside the callback, which fills it, because the answer needs it after the write is
  // done.
  Json classification;
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) -> Status {
    // The notes go only into notes_encrypted; the plain notes column is not named. The second UUID
    // is the sync_id, which the answer leaves out.
    BRISEL_CHECK(conn.execute(
        "INSERT INTO infrastructure (id, tenant_id, type, name, provider, details_json, technologies, expires_at, "
        "notes_encrypted, sync_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        id, tenant_id, type, name, provider, details, technologies, expires_at, sealed, core::uuid_v4()));
    // Read back because the INSERT does not set it. A failure here fails the callback and with it
    // the creation.
    BRISEL_TRY(classification, record_support::stored_classification(conn, "infrastructure", id));
    return {};
  }));
  // The answer is built from the input; the stored times keep datetime('now')'s form.
  auto created_at = dates::rfc3339_utc_now();
  auto updated_at = dates::rfc3339_utc_now();
  Json item = infra_record(id, tenant_id, type, name, provider, details, technologies, expires_at, notes,
                           std::move(created_at), std::move(updated_at));
  item["classification"] = std::move(classification);
  return item;
}

Result<Json> update_infrastructure(AppState& state, const std::string& id, const Json& input) {
  // The key is taken and the notes sealed before anything is written, so the
  // version and every member change land together or not at all.
  BRISEL_TRY(auto key, require_field_key(state));
  const auto notes = opt_member(input, "notes");
  BRISEL_TRY(auto sealed, seal_notes(notes, key));

  // Column name and new value for each plain member sent. The names are views of the constants in
  // kPlainMembers, so they outlive this list.
  std::vector<std::pair<std::string_view, std::string>> members;
  std::string changed;
  // Input with only name and notes leaves one pair in members and the text "name,notes" in
  // changed.
  for (auto name : kPlainMembers) {
    if (auto v = opt_member(input, name)) {
      members.emplace_back(name, std::move(*v));
      changed += (changed.empty() ? "" : ",") + std::string(name);
    }
  }
  if (notes) changed += changed.empty() ? "notes" : ",notes";

  RecordWrite write{"infra_update", kInfraLog, RecordAudit{"updated", "infrastructure", id, "", std::nullopt}};
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) -> Status {
    // With nothing to change, neither a version nor an UPDATE is made, and the row is still
    // answered below.
    if (changed.empty()) return {};
    // Has to run before the UPDATEs, while the row still holds its old values.
    BRISEL_CHECK(record_entity_version(conn, "infrastructure", id, changed));
    if (!members.empty()) {
      // Each column ends in a comma, which updated_at then closes. For name and provider this
      // gives "SET name = ?, provider = ?, updated_at = datetime('now') WHERE id = ?".
      std::string sql = "UPDATE infrastructure SET ";
      for (const auto& [column, value] : members) sql += std::string(column) + " = ?, ";  // program constants
      sql += "updated_at = datetime('now') WHERE id = ?";
      BRISEL_TRY(auto st, conn.prepare(sql));
      // Plain question marks are numbered from 1 in order of appearance, so the values must be
      // bound in the order of members and the id last: for two members, 1, 2 and then 3.
      int i = 0;
      for (const auto& [column, value] : members) st.bind(++i, value);
      st.bind(++i, id);
      BRISEL_CHECK(st.run());
    }
    // Set only when notes were sent. Clearing the plain column in the same statement keeps an old
    // legacy text from remaining beside the new sealed one.
    if (sealed) {
      BRISEL_CHECK(conn.execute(
          "UPDATE infrastructure SET notes_encrypted = ?1, notes = NULL, updated_at = datetime('now') WHERE id = ?2",
          *sealed, id));
    }
    return {};
  }));

  // The read-back runs after write_record has returned, with its own key and database handle, so
  // the answer shows the stored row as it is at that moment.
  BRISEL_TRY(auto read_key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kSelectItem) + "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  // An UPDATE with no matching row is no error, so an id unknown to the table is reported here at
  // the latest.
  if (!row) return fail(std::string("Query returned no rows"));
  return read_item(st, read_key);
}

}  // namespace brisel::commands
