// File documents: uploading a copy and opening it after its checksum check.
#include <system_error>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/documents/document_row.hpp"
#include "commands/documents/documents.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/security/security_support.hpp"
#include "commands/stored_files/stored_files.hpp"
#include "dates/rfc3339.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "platform/opener.hpp"

namespace brisel::commands {

Result<Json> upload_document(AppState& state, const std::string& tenant_id, const std::string& source_path) {
  BRISEL_TRY(auto file, store_uploaded_file(source_path));
  // From here on a failure takes the copy away again: nothing could ever
  // find or delete a copy that no row names.
  auto discard = [&](std::string error) -> Result<Json> {
    discard_stored_file(file, kDocumentsLog);
    return fail(std::move(error));
  };
  RecordWrite write{"upload_document", kDocumentsLog,
                    RecordAudit{"uploaded", "document", file.id, file.source_name, {}}};
  DocumentRow d;
  auto inserted = write_record(state, write, [&](db::Connection& conn) -> Status {
    BRISEL_CHECK(conn.execute(
        "INSERT INTO documents (id, tenant_id, title, content, tags, status, file_path, file_size, mime_type, "
        "checksum, sync_id) VALUES (?1, ?2, ?3, NULL, NULL, 'file', ?4, ?5, ?6, ?7, ?8)",
        file.id, tenant_id, file.source_name, file.relative_path, file.size, file.mime_type, file.checksum.value_or(""),
        core::uuid_v4()));
    BRISEL_TRY(d.classification, record_support::stored_classification(conn, "documents", file.id));
    return {};
  });
  if (!inserted) return discard(inserted.error());
  d.id = file.id;
  d.tenant_id = tenant_id;
  d.title = file.source_name;
  d.status = "file";
  d.file_path = file.relative_path;
  d.file_size = file.size;
  d.mime_type = file.mime_type;
  d.created_at = dates::rfc3339_utc_now();
  d.updated_at = dates::rfc3339_utc_now();
  return d.to_json();
}

Result<Json> open_document_file(AppState& state, const std::string& id) {
  // Held to the end, so the row cannot change while its file is checked.
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT file_path, checksum FROM documents WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string("Query returned no rows"));
  BRISEL_TRY(auto file_path, column_string(st, 0));
  BRISEL_TRY(auto checksum, column_opt_string(st, 1));

  BRISEL_TRY(auto file, resolve_stored_file_paths(file_path));
  std::error_code ec;
  (void)std::filesystem::status(file.canonical, ec);
  if (ec) return fail(std::string(kFileNotFound));
  // A checksum that cannot be computed does not hold the file back.
  if (checksum && !checksum->empty()) {
    if (auto actual = sha256_file_hex(file.canonical); actual && *actual != *checksum) {
      logging::warn(kDocumentsLog, "Checksum-Mismatch für Dokument {}: erwartet={}, ist={}", id, *checksum, *actual);
      return fail(std::string(kChecksumMismatch));
    }
  }
  BRISEL_CHECK(platform::opener::open_with_default_application(file.joined));
  return Json(paths::path_text(file.joined));
}

}  // namespace brisel::commands
