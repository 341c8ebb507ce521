/*
 * Keeps numbered snapshots of catalogue records and writes a chosen one back over the live row.
 * Recording builds a JSON object in SQL from the plain columns and the hex of the encrypted ones,
 * then inserts it under the next version number. Restoring parses that JSON, checks that its
 * ciphertexts open under the current field key, turns the members into SET clauses and runs one
 * UPDATE. The row's present state is recorded as a version first, in the same savepoint. Both
 * directions draw their column names from one table list built from the catalogue, so a type
 * missing there can be neither recorded nor restored.
 */
#include "commands/trash/versioning.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"
#include "db/entities.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kLog = "brisel_lib::commands::versioning";

// The versioned rows of the catalogue: a version snapshot holds their
// versioned plain members, then every encrypted column.
const std::vector<VersionedTable>& versioned_tables() {
  // Built on first use and unchanged afterwards, which is what lets versioned_table() hand out
  // pointers into it.
  static const std::vector<VersionedTable> tables = [] {
    std::vector<VersionedTable> out;
    for (const auto& e : db::entities()) {
      if (e.versioned.empty()) continue;
      VersionedTable vt{e.word, e.table, e.versioned, {}};
      for (const auto& c : e.encrypted) vt.encrypted_columns.push_back(c.column);
      out.push_back(std::move(vt));
    }
    return out;
  }();
  return tables;
}

bool contains(const std::vector<std::string_view>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using Blob = std::optional<std::vector<std::uint8_t>>;

// No bytes means the column is to be set to NULL. A column that should stay as it is gets no entry
// at all.
struct EncryptedValue {
  std::string_view column;
  Blob bytes;
};

// The two empty results differ: a Param holding nullptr writes NULL, while an empty optional tells
// restore_version to leave the column out of the UPDATE.
Result<std::optional<Param>> plain_param(const Json& v) {
  if (v.is_null()) return std::optional<Param>(nullptr);
  if (v.is_boolean()) return std::optional<Param>(std::int64_t{v.get<bool>() ? 1 : 0});
  // Tested before the signed case, because is_number_integer() is also true for unsigned numbers.
  // A value above the int64 maximum, such as 9223372036854775808, is bound as a double rather than
  // wrapping to a negative integer.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::optional<Param>(static_cast<double>(u));
    return std::optional<Param>(static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return std::optional<Param>(v.get<std::int64_t>());
  if (v.is_number_float()) return std::optional<Param>(v.get<double>());
  if (v.is_string()) return std::optional<Param>(v.get<std::string>());
  return std::optional<Param>();  // arrays and objects leave the column unchanged
}

void bind_param(db::Statement& st, int idx, const Param& p) {
  std::visit([&](const auto& v) { st.bind(idx, v); }, p);
}

// Expects to run inside the caller's savepoint and after the row is known to exist. The
// placeholders in `sql` are unnumbered, so the binding order here must match the clause order
// built in restore_version: plain values, encrypted values, then the id. With two plain values and
// one blob, the id is parameter 4.
Status apply_version_restore(db::Connection& conn, const VersionedTable& vt, const std::string& entity_id,
                             const std::string& sql, const std::vector<Param>& plain,
                             const std::vector<EncryptedValue>& encrypted) {
  // Must come before the UPDATE, or the version would hold the restored values instead of the ones
  // being replaced.
  BRISEL_CHECK(record_entity_version(conn, vt.entity_type, entity_id, "pre_restore"));
  BRISEL_TRY(auto st, conn.prepare(sql));
  int idx = 0;
  for (const auto& p : plain) bind_param(st, ++idx, p);
  for (const auto& e : encrypted) st.bind(++idx, e.bytes);
  st.bind(++idx, entity_id);
  return st.run();
}

}  // namespace

// The pointer refers to the static list, so callers may keep it without owning it.
Result<const VersionedTable*> versioned_table(std::string_view entity_type) {
  for (const auto& t : versioned_tables())
    if (t.entity_type == entity_type) return &t;
  return fail(fmt::format("E_VALIDATION: versioning for '{}' not supported", entity_type));
}

// Stores the row as it is now, so a caller that wants the old state must call this before changing
// it. A missing row is a success that records nothing.
Status record_entity_version(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                             std::optional<std::string_view> changed_fields) {
  BRISEL_TRY(const VersionedTable* vt, versioned_table(entity_type));
  std::string list;
  for (auto c : vt->columns) list += fmt::format("{}'{}', {}", list.empty() ? "" : ", ", c, c);
  // The leading comma relies on at least one plain column standing before it; versioned_tables()
  // leaves out entities without any. hex() is needed because json_object() does not accept blobs,
  // and it turns NULL into "".
  for (auto c : vt->encrypted_columns) list += fmt::format(", '{}', hex({})", c, c);
  std::string snapshot;
  {
    BRISEL_TRY(auto st, conn.prepare(fmt::format("SELECT json_object({}) FROM {} WHERE id = ?1", list, vt->table)));
    st.bind(1, entity_id);
    BRISEL_TRY(bool row, st.step());
    if (!row) return {};
    snapshot = st.column_text(0).value_or("");
  }
  // One above the highest stored number, not the row count: versions 1 and 3 give 4, and a record
  // without versions starts at 1.
  BRISEL_TRY(auto next, conn.query_int("SELECT COALESCE(MAX(version), 0) + 1 FROM entity_versions WHERE entity_type = "
                                       "?1 AND entity_id = ?2",
                                       entity_type, entity_id));
  return conn.execute(
      "INSERT INTO entity_versions (id, entity_type, entity_id, version, changed_fields, snapshot, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'))",
      core::uuid_v4(), entity_type, entity_id, next.value_or(1), changed_fields, snapshot);
}

// A failing step ends the loop like the end of the rows, so the caller gets what was read so far
// and no error. Rows without an id, a creation time or an integer version are skipped.
std::vector<EntityVersion> read_entity_version_rows(db::Statement& st) {
  const int c_id = st.column_index("id"), c_ver = st.column_index("version"), c_cf = st.column_index("changed_fields"),
            c_snap = st.column_index("snapshot"), c_at = st.column_index("created_at");
  std::vector<EntityVersion> out;
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    if (c_id < 0 || c_ver < 0 || c_cf < 0 || c_snap < 0 || c_at < 0) continue;
    auto id = st.column_text(c_id), at = st.column_text(c_at);
    if (!id || !at || st.column_type(c_ver) != db::ColumnType::Integer) continue;
    out.push_back({std::move(*id), st.column_int(c_ver), st.column_text(c_cf), st.column_text(c_snap), std::move(*at)});
  }
  return out;
}

Json serialize_entity_version(const std::vector<EntityVersion>& versions) {
  Json out = Json::array();
  for (const auto& v : versions) {
    Json e = Json::object();
    e["id"] = v.id;
    e["version"] = v.version;
    e["changed_fields"] = v.changed_fields ? Json(*v.changed_fields) : Json(nullptr);
    e["snapshot"] = v.snapshot ? Json(*v.snapshot) : Json(nullptr);
    e["created_at"] = v.created_at;
    out.push_back(std::move(e));
  }
  return out;
}

// Newest version first. No field key is needed, since the snapshots go out as stored, with
// encrypted columns still as hex of their ciphertext.
Result<Json> get_versions(AppState& state, const std::string& entity_type, const std::string& entity_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT id, version, changed_fields, snapshot, created_at FROM entity_versions "
                                      "WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY version DESC"));
  st.bind_all(entity_type, entity_id);
  return serialize_entity_version(read_entity_version_rows(st));
}

Result<Json> restore_version(AppState& state, const std::string& version_id) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The key was copied before the lock was obtained and may have changed during the wait. Going on
  // with an old copy would test and seal values under the wrong key.
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  db::Connection& conn = db.conn;

  std::string entity_type, entity_id, snapshot_text;
  {
    BRISEL_TRY(auto st, conn.prepare("SELECT entity_type, entity_id, snapshot FROM entity_versions WHERE id = ?1"));
    st.bind(1, version_id);
    BRISEL_TRY(bool row, st.step());
    if (!row) return fail(std::string("Query returned no rows"));
    auto t = st.column_text(0), i = st.column_text(1), s = st.column_text(2);
    if (!t || !i || !s) return fail(std::string("Invalid column type Null at index: 2, name: snapshot"));
    entity_type = std::move(*t);
    entity_id = std::move(*i);
    snapshot_text = std::move(*s);
  }
  BRISEL_TRY(const VersionedTable* vt, versioned_table(entity_type));
  Json snap;
  try {
    snap = Json::parse(snapshot_text);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (!snap.is_object()) return fail(std::string("E_VALIDATION: snapshot is not a JSON object"));

  std::vector<EncryptedValue> encrypted;
  // An absent member leaves its column alone, null or "" clears it, and anything else must be hex
  // that decrypts. All of this happens before the first write, so one bad field refuses the whole
  // restore.
  for (auto col : vt->encrypted_columns) {
    auto it = snap.find(col);
    if (it == snap.end()) continue;
    if (it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) {
      encrypted.push_back({col, std::nullopt});
      continue;
    }
    if (!it->is_string()) return fail(fmt::format("E_VALIDATION: snapshot field '{}' has invalid type", col));
    auto raw = core::hex_decode(it->get_ref<const std::string&>());
    if (!raw) return fail(fmt::format("E_CRYPTO: snapshot field '{}' is not valid hex", col));
    // Only a trial: the plaintext is dropped and the original ciphertext is what gets written
    // back.
    if (!core::decrypt_bytes(*raw, key))
      return fail(fmt::format("E_CRYPTO: snapshot field '{}' cannot be decrypted \u2014 the snapshot likely predates a "
                              "master password change and cannot be restored",
                              col));
    encrypted.push_back({col, std::move(*raw)});
  }

  std::vector<std::string> clauses;
  std::vector<Param> plain;
  // Each "= ?" clause pushed here has exactly one entry in `plain`, in the same order.
  for (auto col : vt->columns) {
    auto it = snap.find(col);
    if (it == snap.end()) continue;
    BRISEL_TRY(auto p, plain_param(*it));
    if (!p) continue;
    clauses.push_back(fmt::format("{} = ?", col));
    plain.push_back(std::move(*p));
  }
  const db::Entity& entity = *db::entity_by_word(vt->entity_type);
  // A snapshot may hold the plain text but no member for the encrypted column that replaces it.
  // Without this clause the row would keep its newer ciphertext beside the restored older text.
  for (const auto& sc : entity.encrypted) {
    const std::string_view p = sc.replaces, e = sc.column;
    if (!p.empty() && contains(vt->columns, p) && snap.contains(p) && snap[p].is_string() && !snap.contains(e))
      clauses.push_back(fmt::format("{} = NULL", e));
  }
  // Plain values that the row keeps only sealed (the tenant's contact fields).
  for (const auto& sc : entity.encrypted) {
    if (!sc.seal_plain) continue;
    const std::string_view p = sc.replaces, e = sc.column;
    // Ciphertext from the snapshot wins. The plain text is sealed only when the encrypted member
    // was absent or empty.
    const auto found = std::find_if(encrypted.begin(), encrypted.end(),
                                    [e](const EncryptedValue& v) { return v.column == e && v.bytes; });
    if (found == encrypted.end() && snap.contains(p) && snap[p].is_string()) {
      BRISEL_TRY(auto sealed, record_support::encrypt_contact_field(snap[p].get<std::string>(), key));
      // Drops a pending NULL entry for this column, so that it is assigned from the sealed value
      // alone.
      std::erase_if(encrypted, [e](const EncryptedValue& v) { return v.column == e; });
      encrypted.push_back({e, std::move(sealed)});
    }
    // Comes after any "= ?" for the same column; SQLite lets the rightmost assignment to a
    // repeated column win, so the plain text is not stored.
    clauses.push_back(fmt::format("{} = NULL", p));
  }
  // Appended after all plain clauses to keep the placeholder order. The "= NULL" clauses in
  // between take no parameter and do not shift it.
  for (const auto& e : encrypted) clauses.push_back(fmt::format("{} = ?", e.column));
  if (clauses.empty()) return fail(std::string("E_NOT_FOUND: no restorable fields in snapshot"));

  {
    // An UPDATE that matches no row still succeeds in SQLite, so without this check restoring a
    // deleted record would be reported as done.
    BRISEL_TRY(auto exists, conn.query_int(fmt::format("SELECT 1 FROM {} WHERE id = ?1", vt->table), entity_id));
    if (!exists) return fail(std::string("E_NOT_FOUND: entity to restore no longer exists"));
  }
  // Added after the emptiness test, which it would otherwise defeat.
  clauses.push_back("updated_at = datetime('now')");
  std::string set;
  for (const auto& c : clauses) set += (set.empty() ? "" : ", ") + c;
  const std::string sql = fmt::format("UPDATE {} SET {} WHERE id = ?", vt->table, set);

  // Ties the "pre_restore" version to the UPDATE: commit is reached only when both succeeded.
  BRISEL_TRY(auto sp, db::Savepoint::begin(conn, "restore_version"));
  BRISEL_CHECK(apply_version_restore(conn, *vt, entity_id, sql, plain, encrypted));
  BRISEL_CHECK(sp.commit());
  // Written after the commit, so a restore that failed leaves no "restored" entry.
  write_audit_entry_conn(conn, "restored", entity_type, entity_id, "", std::nullopt);
  return Json(nullptr);
}

void register_versioning_commands(dispatch::Registry& r) {
  r.sync("get_versions", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto type, a.text("entityType"));
    BRISEL_TRY(auto id, a.text("entityId"));
    return get_versions(ctx.app, type, id);
  });
  r.sync("restore_version", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("versionId"));
    return restore_version(ctx.app, id);
  });
}

}  // namespace brisel::commands
