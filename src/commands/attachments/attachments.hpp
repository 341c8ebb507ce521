#pragma once
// File attachments of any record: a row of `attachments` naming its owner by
// entity type and id (free text, not checked) and a stored copy of the file
// (stored_files.hpp). No field key is involved: copies are kept as they are.
//
// Table `attachments`: id (the UUID that begins the stored name), entity_type,
// entity_id, file_name (the unsanitised source name), file_path
// ("attachments/<stored name>"), file_size, mime_type, checksum (lower-case
// hex SHA-256 or NULL), created_at (datetime('now')), thumbnail_path (unused).
//
// The `Attachment` answer: id, entity_type, entity_id, file_name, file_path,
// file_size, mime_type, checksum, created_at, in this order.
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kAttachmentsLog = "brisel_lib::commands::attachments";
inline constexpr std::string_view kPreviewImagesOnly = "E_VALIDATION: preview only available for images";
inline constexpr std::string_view kPreviewTooLarge = "E_VALIDATION: file too large for preview (max 10 MB)";

Result<Json> upload_attachment(AppState& state, const std::string& entity_type, const std::string& entity_id,
                               const std::string& source_path);
// Oldest first.
Result<Json> get_attachments(AppState& state, const std::string& entity_type, const std::string& entity_id);
// Refused while the owning record is held; the row goes, then its file.
Result<Json> delete_attachment(AppState& state, const std::string& id);
// {id, mime_type, data_base64} of an image of at most 10 MiB.
Result<Json> get_attachment_preview(AppState& state, const std::string& id);
// Opens the copy with the default application and answers the joined path.
Result<Json> open_attachment(AppState& state, const std::string& id);

void register_attachments_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
