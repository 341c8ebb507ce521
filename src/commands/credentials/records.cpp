// Credential records: the entry, the listing, create and delete.
#include <fmt/format.h>

#include <algorithm>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/credentials/credentials.hpp"
#include "commands/credentials/row.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"
#include "json/answer_text.hpp"

namespace brisel::commands {
namespace {

constexpr std::size_t kPreviewChars = 100;

// The first 100 characters of the notes opened into `opened` and "..." when
// there are more; the shortened text stays in `opened`, which holds it
// until the listing wipes it.
std::string_view notes_preview(std::string& opened) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < opened.size(); ++i) {
    if ((static_cast<unsigned char>(opened[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == kPreviewChars) {
      // The rest is zeroed before it is cut off: the next row's notes may
      // need a larger buffer, and this one is then freed as it stands.
      core::secure_zero(opened.data() + i, opened.size() - i);
      opened.resize(i);
      reserve_wiping(opened, 3);
      opened.append("...");
      break;
    }
    ++chars;
  }
  return opened;
}

// One credential's entry written as its text, and its two order texts: the
// listing orders as "ORDER BY last_used DESC NULLS LAST, name ASC" would
// (used credentials newest first, then the never-used ones, names in byte
// order). The notes preview is null for no notes, notes that do not decrypt
// or are not UTF-8; a column that is not a blob is the type text.
Result<RecordOrderTexts> write_credential_row(std::string& out, std::string& opened, const db::Statement& row,
                                              core::Decryptor& key) {
  using record_support::ColumnReader;
  const ColumnReader c(row);
  BRISEL_TRY(bool password, c.has_blob("password_encrypted"));
  BRISEL_TRY(auto notes, c.opt_blob_view("notes_encrypted"));
  std::optional<std::string_view> preview;
  if (notes && key.decrypt_into(*notes, opened) && record_support::is_utf8(opened)) preview = notes_preview(opened);
  BRISEL_TRY(bool otp, c.has_blob("otp_secret_encrypted"));
  BRISEL_TRY(auto id, c.text_view("id"));
  BRISEL_TRY(auto tenant, c.text_view("tenant_id"));
  BRISEL_TRY(auto name, c.text_view("name"));
  BRISEL_TRY(auto type, c.opt_text_view("type"));
  BRISEL_TRY(auto url, c.opt_text_view("url"));
  BRISEL_TRY(auto host, c.opt_text_view("host"));
  BRISEL_TRY(Json port, c.opt_i32("port"));
  BRISEL_TRY(auto username, c.opt_text_view("username"));
  BRISEL_TRY(auto tags, c.opt_text_view("tags"));
  BRISEL_TRY(Json strength, c.opt_i32("strength"));
  BRISEL_TRY(auto changed, c.opt_text_view("password_changed_at"));
  BRISEL_TRY(Json rotation, c.opt_i32("rotation_days"));
  BRISEL_TRY(auto last_used, c.opt_text_view("last_used"));
  BRISEL_TRY(auto algorithm, c.opt_text_view("encryption_algorithm"));
  BRISEL_TRY(auto review, c.opt_text_view("last_crypto_review"));
  BRISEL_TRY(auto created, c.text_view("created_at"));
  BRISEL_TRY(auto updated, c.text_view("updated_at"));
  BRISEL_TRY(auto classification, c.opt_text_view("classification"));
  JsonTextWriter w(out);
  w.begin_object();
  w.key("id");
  w.text(id);
  w.key("tenant_id");
  w.text(tenant);
  w.key("name");
  w.text(name);
  w.key("type");
  w.optional_text(type);
  w.key("url");
  w.optional_text(url);
  w.key("host");
  w.optional_text(host);
  w.key("port");
  w.value(port);
  w.key("username");
  w.optional_text(username);
  w.key("has_password");
  w.boolean(password);
  w.key("has_otp");
  w.boolean(otp);
  w.key("notes_preview");
  w.optional_text(preview);
  w.key("tags");
  w.optional_text(tags);
  w.key("strength");
  w.value(strength);
  w.key("password_changed_at");
  w.optional_text(changed);
  w.key("rotation_days");
  w.value(rotation);
  w.key("last_used");
  w.optional_text(last_used);
  w.key("encryption_algorithm");
  w.optional_text(algorithm);
  w.key("last_crypto_review");
  w.optional_text(review);
  w.key("created_at");
  w.text(created);
  w.key("updated_at");
  w.text(updated);
  w.key("classification");
  w.optional_text(classification);
  w.end_object();
  return RecordOrderTexts{last_used ? std::optional<std::string>(*last_used) : std::nullopt, std::string(name)};
}

}  // namespace

const std::string_view kCredentialColumns =
    "id, tenant_id, name, type, url, host, port, username, password_encrypted, notes_encrypted, "
    "otp_secret_encrypted, tags, strength, password_changed_at, rotation_days, last_used, created_at, updated_at, "
    "encryption_algorithm, last_crypto_review, classification";

Result<Json> credential_from_row(const db::Statement& row, core::Decryptor& field_key) {
  return record_written_as_value(
      [&](std::string& out, std::string& opened) { return write_credential_row(out, opened, row, field_key); });
}

Result<Json> read_credential(db::Connection& conn, std::string_view id, const core::Key32& field_key) {
  BRISEL_TRY(auto st, conn.prepare(fmt::format("SELECT {} FROM credentials WHERE id = ?1", kCredentialColumns)));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(record_support::kNoRows));
  core::Decryptor decryptor(field_key);
  return credential_from_row(st, decryptor);
}

Result<Answer> get_credentials(AppState& state, const std::string& tenant_id) {
  static const std::string select = fmt::format("SELECT {} FROM credentials ", kCredentialColumns);
  return list_tenant_records_as_text(state, tenant_id, select, write_credential_row,
                                     record_support::FirstOrder::Descending);
}

Result<Json> create_credential(AppState& state, const Json& in, const AfterKeyFetch& after_key) {
  using record_support::opt_int;
  using record_support::opt_text;
  const std::string id = core::uuid_v4();
  const std::string sync_id = core::uuid_v4();
  BRISEL_TRY(auto key, require_field_key(state));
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
  BRISEL_TRY(auto key, require_field_key(state));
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
