// Credential records: the entry, the listing, create and delete.
#include <fmt/format.h>

#include <algorithm>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/credentials/credentials.hpp"
#include "commands/credentials/row.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/tenants/tenants.hpp"
#include "commands/trash/trash.hpp"

namespace brisel::commands {
namespace {

constexpr std::size_t kPreviewChars = 100;

// The first 100 characters of the decrypted notes and "..." when there are
// more; null for no notes, notes that do not decrypt or are not UTF-8. A
// column that is not a blob is the type text.
Result<Json> notes_preview(const record_support::ColumnReader& row, core::Decryptor& key) {
  BRISEL_TRY(auto blob, row.opt_blob("notes_encrypted"));
  if (!blob) return Json(nullptr);
  auto text = record_support::open_text(*blob, key);
  if (!text) return Json(nullptr);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((static_cast<unsigned char>((*text)[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == kPreviewChars) {
      // A text of its own, so the answer holds no buffer the size of the
      // notes; the opened notes are wiped.
      std::string preview = text->substr(0, i) + "...";
      core::secure_zero(text->data(), text->size());
      return Json(std::move(preview));
    }
    ++chars;
  }
  return Json(std::move(*text));
}

// Orders the listing as "ORDER BY last_used DESC NULLS LAST, name ASC" would:
// used credentials newest first, then the never-used ones, names in byte
// order (SQLite's BINARY collation), equal keys in their read order. Sorting
// here rather than in SQLite keeps its sorter from copying every whole row,
// the sealed notes included, into its sort records.
void used_newest_first(Json& records) {
  record_support::sort_records(records, "last_used", "name", record_support::FirstOrder::Descending);
}

}  // namespace

const std::string_view kCredentialColumns =
    "id, tenant_id, name, type, url, host, port, username, password_encrypted, notes_encrypted, "
    "otp_secret_encrypted, tags, strength, password_changed_at, rotation_days, last_used, created_at, updated_at, "
    "encryption_algorithm, last_crypto_review";

Result<Json> credential_from_row(const db::Statement& row, core::Decryptor& field_key) {
  using namespace record_support;
  const ColumnReader c(row);
  BRISEL_TRY(bool password, c.has_blob("password_encrypted"));
  BRISEL_TRY(Json preview, notes_preview(c, field_key));
  BRISEL_TRY(bool otp, c.has_blob("otp_secret_encrypted"));

  AnswerMembers e(20);
  BRISEL_TRY(auto id, c.text("id"));
  e.put("id", std::move(id));
  BRISEL_TRY(auto tenant, c.text("tenant_id"));
  e.put("tenant_id", std::move(tenant));
  BRISEL_TRY(auto name, c.text("name"));
  e.put("name", std::move(name));
  for (const char* m : {"type", "url", "host"}) {
    BRISEL_TRY(auto v, c.opt_text(m));
    e.put(m, std::move(v));
  }
  BRISEL_TRY(auto port, c.opt_i32("port"));
  e.put("port", std::move(port));
  BRISEL_TRY(auto username, c.opt_text("username"));
  e.put("username", std::move(username));
  e.put("has_password", password);
  e.put("has_otp", otp);
  e.put("notes_preview", std::move(preview));
  BRISEL_TRY(auto tags, c.opt_text("tags"));
  e.put("tags", std::move(tags));
  BRISEL_TRY(auto strength, c.opt_i32("strength"));
  e.put("strength", std::move(strength));
  BRISEL_TRY(auto changed, c.opt_text("password_changed_at"));
  e.put("password_changed_at", std::move(changed));
  BRISEL_TRY(auto rotation, c.opt_i32("rotation_days"));
  e.put("rotation_days", std::move(rotation));
  for (const char* m : {"last_used", "encryption_algorithm", "last_crypto_review"}) {
    BRISEL_TRY(auto v, c.opt_text(m));
    e.put(m, std::move(v));
  }
  BRISEL_TRY(auto created, c.text("created_at"));
  e.put("created_at", std::move(created));
  BRISEL_TRY(auto updated, c.text("updated_at"));
  e.put("updated_at", std::move(updated));
  return e.take();
}

Result<Json> read_credential(db::Connection& conn, std::string_view id, const core::Key32& field_key) {
  BRISEL_TRY(auto st, conn.prepare(fmt::format("SELECT {} FROM credentials WHERE id = ?1", kCredentialColumns)));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(record_support::kNoRows));
  core::Decryptor decryptor(field_key);
  return credential_from_row(st, decryptor);
}

Result<Json> get_credentials(AppState& state, const std::string& tenant_id) {
  static const std::string select = fmt::format("SELECT {} FROM credentials ", kCredentialColumns);
  return list_tenant_records(state, tenant_id, {select, "last_used", "name", used_newest_first}, credential_from_row);
}

Result<Json> create_credential(AppState& state, const Json& in, const AfterKeyFetch& after_key) {
  using record_support::opt_int;
  using record_support::opt_text;
  const std::string id = core::uuid_v4();
  const std::string sync_id = core::uuid_v4();
  BRISEL_TRY(auto key, record_field_key(state));
  if (after_key) after_key();

  const std::optional<std::string> name = opt_text(in, "name");
  const auto notes = opt_text(in, "notes");
  const auto url = opt_text(in, "url");
  BRISEL_CHECK(record_support::check_field_lengths({{"name", &name}, {"notes", &notes}, {"url", &url}}));

  CredentialInput c;
  c.id = id;
  c.tenant_id = opt_text(in, "tenant_id");
  c.name = name;
  c.type = opt_text(in, "type");
  c.url = url;
  c.host = opt_text(in, "host");
  c.port = opt_int(in, "port");
  c.username = opt_text(in, "username");
  c.password = opt_text(in, "password");
  c.notes = notes;
  c.otp_secret = opt_text(in, "otp_secret");
  c.tags = opt_text(in, "tags");
  c.rotation_days = opt_int(in, "rotation_days").value_or(0);
  c.sync_id = sync_id;
  BRISEL_TRY(const CredentialRow row, seal_credential(std::move(c), key));

  RecordWrite write{"create_credential", kCredentialsLog, RecordAudit{"created", "credential", id, *name, {}}};
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) {
    return insert_credential_row(row, [&](std::string_view sql, const auto&... a) { return conn.execute(sql, a...); });
  }));

  BRISEL_TRY(auto db, lock_vault_db(state));
  return read_credential(db.conn, id, key);
}

Result<Json> delete_credential(AppState& state, const std::string& id) {
  BRISEL_TRY(auto key, record_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  // The trash's own snapshot of the row, with the tenant's name and the
  // category the trash view shows; written with sorted keys like every
  // rebuilt payload.
  BRISEL_TRY(auto text, fetch_entity_snapshot(db.conn, "credentials", id));
  nlohmann::json snapshot;
  try {
    snapshot = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("E_DB: credential trash JSON invalid: {}", e.what()));
  }
  std::string tenant_name;
  if (snapshot.contains("tenant_id") && snapshot["tenant_id"].is_string()) {
    if (auto st = db.conn.prepare("SELECT name FROM tenants WHERE id = ?1")) {
      st->bind(1, snapshot["tenant_id"].get<std::string>());
      if (auto row = st->step(); row && *row) tenant_name = st->column_text(0).value_or("");
    }
  }
  snapshot["tenant_name"] = tenant_name;
  snapshot["category"] = "credential";
  TrashDelete del{"credential", id, snapshot.dump(), {}, true};
  BRISEL_CHECK(move_to_trash(db.conn, key, del));
  return Json(nullptr);
}

}  // namespace brisel::commands
