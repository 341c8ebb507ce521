// Listing, creating, updating and deleting documents.
#include <filesystem>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/documents/document_row.hpp"
#include "commands/documents/documents.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/security/security_support.hpp"
#include "commands/trash/trash.hpp"
#include "commands/trash/versioning.hpp"
#include "dates/rfc3339.hpp"
#include "db/blob_reader.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "text.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultStatus = "draft";

Result<std::vector<std::uint8_t>> seal_body(const std::string& body, const core::Key32& key) {
  auto sealed = core::encrypt_bytes(core::bytes_of(body), key);
  if (!sealed) return fail(sealed.error().text());
  return std::move(*sealed);
}

// The listing. The sealed body is read apart from the row (db::BlobReader by
// the row id, the last column): the row carries only its kind, which
// typeof() gives without reading the value, so the sorter copies no bodies
// and the engine gathers none into memory of its own.
constexpr std::string_view kListingSql =
    "SELECT id, tenant_id, title, content, tags, status, COALESCE(file_path, '') AS file_path, "
    "COALESCE(file_size, 0) AS file_size, COALESCE(mime_type, '') AS mime_type, created_at, updated_at, "
    "typeof(content_encrypted), rowid, classification FROM documents WHERE tenant_id = ?1 ORDER BY updated_at DESC";

// The opened body as text, moved when it is valid UTF-8 (the rule for almost
// every body), else with each invalid sequence replaced by U+FFFD.
std::string body_text(std::string&& opened) {
  if (is_valid_utf8(opened)) return std::move(opened);
  std::string text = utf8_lossy(opened);
  core::secure_zero(opened.data(), opened.size());
  return text;
}

// One listed row; the sealed body decides over the plain column whenever it
// is there, and a body that does not open is null (never an error).
Result<Json> listed_document(const db::Statement& st, db::BlobReader& bodies, core::Decryptor& key) {
  DocumentRow d;
  BRISEL_TRY(d.id, column_string(st, 0));
  BRISEL_TRY(d.tenant_id, column_string(st, 1));
  BRISEL_TRY(d.title, column_string(st, 2));
  BRISEL_TRY(auto plain, column_opt_string(st, 3));
  BRISEL_TRY(d.tags, column_opt_string(st, 4));
  BRISEL_TRY(d.status, column_string(st, 5));
  BRISEL_TRY(auto file_path, column_string(st, 6));
  BRISEL_TRY(auto file_size, column_i64(st, 7));
  BRISEL_TRY(auto mime_type, column_string(st, 8));
  BRISEL_TRY(d.created_at, column_string(st, 9));
  BRISEL_TRY(d.updated_at, column_string(st, 10));
  BRISEL_TRY(auto classification, column_opt_string(st, 13));
  d.classification = text_or_null(classification);
  d.set_file_columns(file_path, file_size, mime_type);
  const std::string_view stored = st.column_text_view(11).value_or("null");
  if (stored == "null") {
    d.content = std::move(plain);
  } else if (stored == "blob" || stored == "text") {
    BRISEL_TRY(auto sealed, bodies.read(st.column_int(12)));
    if (std::string opened; key.decrypt_into(sealed, opened)) d.content = body_text(std::move(opened));
  }
  // A number's stored bytes are its text, shorter than any sealed value, so
  // it never opens: the body stays null.
  return d.take_json();
}

// A document write through the record frame: with the key check when a body
// was sealed under `key`, without one otherwise.
Status write_document(AppState& state, const std::optional<core::Key32>& key, RecordWrite& write,
                      const RecordBody& body) {
  return key ? write_record(state, *key, write, body) : write_record(state, write, body);
}

}  // namespace

Result<Json> get_documents(AppState& state, const std::string& tenant_id) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(kListingSql));
  st.bind(1, tenant_id);
  db::BlobReader bodies(db.conn, "documents", "content_encrypted");
  core::Decryptor decryptor(key);
  Json out = Json::array();
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    BRISEL_TRY(auto doc, listed_document(st, bodies, decryptor));
    out.push_back(std::move(doc));
  }
  return out;
}

Result<Json> create_document(AppState& state, const NewDocument& doc) {
  DocumentRow d;
  d.id = core::uuid_v4();
  d.tenant_id = doc.tenant_id;
  d.title = doc.title;
  d.content = doc.content;
  d.tags = doc.tags;
  d.status = doc.status.value_or(std::string(kDefaultStatus));
  // Only a body needs the key: a document without one is written keyless.
  std::optional<core::Key32> key;
  std::optional<std::vector<std::uint8_t>> sealed;
  if (doc.content) {
    BRISEL_TRY(key, require_field_key(state));
    BRISEL_TRY(sealed, seal_body(*doc.content, *key));
  }
  RecordWrite write{"create_document", kDocumentsLog, RecordAudit{"created", "document", d.id, d.title, {}}};
  BRISEL_CHECK(write_document(state, key, write, [&](db::Connection& conn) -> Status {
    BRISEL_CHECK(
        conn.execute("INSERT INTO documents (id, tenant_id, title, content, content_encrypted, tags, status, sync_id) "
                     "VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7)",
                     d.id, d.tenant_id, d.title, sealed, d.tags, d.status, core::uuid_v4()));
    BRISEL_TRY(d.classification, record_support::stored_classification(conn, "documents", d.id));
    return {};
  }));
  d.created_at = dates::rfc3339_utc_now();
  d.updated_at = dates::rfc3339_utc_now();
  return d.to_json();
}

Result<Json> update_document(AppState& state, const std::string& id, const DocumentChanges& changes) {
  std::optional<core::Key32> key;
  std::optional<std::vector<std::uint8_t>> sealed;
  if (changes.content) {
    BRISEL_TRY(key, require_field_key(state));
    BRISEL_TRY(sealed, seal_body(*changes.content, *key));
  }
  std::vector<std::string_view> named;
  if (changes.title) named.push_back("title");
  if (changes.content) named.push_back("content");
  if (changes.tags) named.push_back("tags");
  if (changes.status) named.push_back("status");
  // The version and every column change land together or not at all.
  RecordWrite write{"update_document", kDocumentsLog, std::nullopt};
  BRISEL_CHECK(write_document(state, key, write, [&](db::Connection& conn) -> Status {
    if (named.empty()) return {};
    std::string fields;
    for (auto n : named) fields += (fields.empty() ? "" : ",") + std::string(n);
    BRISEL_CHECK(record_entity_version(conn, "document", id, fields));
    if (changes.title) {
      BRISEL_CHECK(conn.execute("UPDATE documents SET title = ?1, updated_at = datetime('now') WHERE id = ?2",
                                *changes.title, id));
    }
    if (sealed) {
      BRISEL_CHECK(conn.execute(
          "UPDATE documents SET content = NULL, content_encrypted = ?1, updated_at = datetime('now') WHERE id = ?2",
          *sealed, id));
    }
    if (changes.tags) {
      BRISEL_CHECK(conn.execute("UPDATE documents SET tags = ?1, updated_at = datetime('now') WHERE id = ?2",
                                *changes.tags, id));
    }
    if (changes.status) {
      BRISEL_CHECK(conn.execute("UPDATE documents SET status = ?1, updated_at = datetime('now') WHERE id = ?2",
                                *changes.status, id));
    }
    return {};
  }));
  BRISEL_TRY(auto db, lock_vault_db(state));
  return read_document(db.conn, id);
}

Result<Json> delete_document(AppState& state, const std::string& id) {
  return delete_to_trash_command(state, TrashDelete{"document", id, std::nullopt, "title", true});
}

}  // namespace brisel::commands
