#pragma once
// A tenant's documents: text documents whose body is kept only sealed with
// the field key, and file documents that stand for a stored copy of a file
// the user picked (stored_files.hpp).
//
// Table `documents` (columns this subsystem uses): id, tenant_id, title,
// content (plain legacy body: always written NULL, read only when
// content_encrypted is NULL), content_encrypted (core::encrypt_bytes of the
// body's UTF-8: nonce, ciphertext, tag; NULL without a body), tags, status
// ("draft" by default, "file" for uploads, otherwise free text), sync_id,
// file_path ("attachments/<id>_<safe name>"), file_size, mime_type, checksum
// (lower-case hex SHA-256 of the copy; "" when none), created_at, updated_at.
//
// The `Document` answer: id, tenant_id, title, content, tags, status,
// file_path, file_size, mime_type, created_at, updated_at, classification, in
// this order (checksum, sync_id and the sealed body never appear).
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kDocumentsLog = "brisel_lib::commands::documents";
inline constexpr std::string_view kChecksumMismatch = "E_VALIDATION: file integrity violated: checksum mismatch";

struct NewDocument {
  std::string tenant_id;
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> tags;
  std::optional<std::string> status;
};

// The members an update names; none leaves a column as it is.
struct DocumentChanges {
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> tags;
  std::optional<std::string> status;
};

// Newest-updated first; a body that does not open under the field key is null.
Result<Json> get_documents(AppState& state, const std::string& tenant_id);
Result<Json> create_document(AppState& state, const NewDocument& doc);
// One entity version and the changed columns in one savepoint; no audit entry.
Result<Json> update_document(AppState& state, const std::string& id, const DocumentChanges& changes);
// Into the trash; the stored file of a file document stays until the purge.
Result<Json> delete_document(AppState& state, const std::string& id);

// A copy of the file at `source_path` as a document of status "file".
Result<Json> upload_document(AppState& state, const std::string& tenant_id, const std::string& source_path);
// Checks the copy against its checksum, opens it with the default application
// and answers the joined path.
Result<Json> open_document_file(AppState& state, const std::string& id);

void register_documents_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
