// Attachments: uploading, listing, deleting, previewing and opening.
#include "commands/attachments/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/records/record_write.hpp"
#include "commands/security/security_support.hpp"
#include "commands/stored_files/stored_files.hpp"
#include "dates/rfc3339.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "platform/opener.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoRows = "Query returned no rows";
constexpr std::string_view kNoMimeType = "application/octet-stream";

// Keeps a NULL, which is a valid answer, apart from a value of the wrong type, which is a failure.
Result<Json> column_opt_i64(const db::Statement& st, int col) {
  if (st.column_type(col) == db::ColumnType::Null) return Json(nullptr);
  BRISEL_TRY(auto v, column_i64(st, col));
  return Json(v);
}

// One listed row, or the type failure of its first unreadable column.
Result<Json> attachment_from_row(const db::Statement& st) {
  Json a = Json::object();
  BRISEL_TRY(a["id"], column_string(st, 0));
  BRISEL_TRY(a["entity_type"], column_string(st, 1));
  BRISEL_TRY(a["entity_id"], column_string(st, 2));
  BRISEL_TRY(a["file_name"], column_string(st, 3));
  BRISEL_TRY(a["file_path"], column_string(st, 4));
  BRISEL_TRY(a["file_size"], column_opt_i64(st, 5));
  BRISEL_TRY(auto mime, column_opt_string(st, 6));
  a["mime_type"] = text_or_null(mime);
  BRISEL_TRY(auto checksum, column_opt_string(st, 7));
  a["checksum"] = text_or_null(checksum);
  BRISEL_TRY(a["created_at"], column_string(st, 8));
  return a;
}

// The text of the first column of the attachment's row, read under the lock.
Result<std::string> attachment_text(AppState& state, const char* sql, const std::string& id) {
  // The lock ends with this function, so a caller can go on to slow file or desktop work without
  // holding up other commands on the vault.
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(sql));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(kNoRows));
  return column_string(st, 0);
}

// The whole stored image, at most kMaxPreviewFileBytes, read from one descriptor.
Result<std::vector<std::uint8_t>> read_preview_bytes(const fs::path& file) {
  // O_NONBLOCK keeps the open from hanging if the path turns out to be a pipe without a writer,
  // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno == ENOENT ? std::string(kFileNotFound) : paths::os_error_text(errno));
  // Every exit after the open must pass through here, or the descriptor leaks. The error text is
  // built as the argument, before close can overwrite errno.
  auto done = [fd](Result<std::vector<std::uint8_t>> r) {
    ::close(fd);
    return r;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return done(fail(std::string(kFileNotFound)));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPreviewFileBytes) return done(fail(std::string(kPreviewTooLarge)));
  // The spare byte lets the end of the file show without growing the buffer: a 100-byte file gets
  // 101 bytes, the first read can fill 100, and the next returns 0.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    // A full buffer has to grow before the next read, because a read of length zero returns 0 and
    // would pass for the end of the file.
    if (have == bytes.size()) {
      // Grown since the size was read: allow up to the limit, no more.
      if (bytes.size() > kMaxPreviewFileBytes) return done(fail(std::string(kPreviewTooLarge)));
      // Doubling stops one byte above the limit. Filling that last byte proves the file too large,
      // so memory stays bounded however fast the file grows.
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxPreviewFileBytes + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return done(fail(paths::os_error_text(errno)));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > kMaxPreviewFileBytes) return done(fail(std::string(kPreviewTooLarge)));
  // Cuts off the unused tail, including the spare byte, which would otherwise be encoded as zeros
  // at the end of the image.
  bytes.resize(have);
  return done(std::move(bytes));
}

}  // namespace

// The copy is made before the row, so a row is not written for a file that failed to copy. If the
// insert then fails, the copy is discarded and the caller gets the insert's error.
Result<Json> upload_attachment(AppState& state, const std::string& entity_type, const std::string& entity_id,
                               const std::string& source_path) {
  BRISEL_TRY(auto file, store_uploaded_file(source_path));
  // A copy that no row names could never be found or deleted again.
  auto discard = [&](std::string error) -> Result<Json> {
    discard_stored_file(file, kAttachmentsLog);
    return fail(std::move(error));
  };
  RecordWrite write{"upload_attachment", kAttachmentsLog, std::nullopt};
  auto inserted = write_record(state, write, [&](db::Connection& conn) {
    return conn.execute(
        "INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path, file_size, mime_type, checksum) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        file.id, entity_type, entity_id, file.source_name, file.relative_path, file.size, file.mime_type,
        file.checksum);
  });
  if (!inserted) return discard(inserted.error());
  // Built from the values just inserted, without reading the row back. created_at is not among the
  // inserted columns: the table fills its own, and the time given here is a separate clock
  // reading.
  return Json{{"id", file.id},
              {"entity_type", entity_type},
              {"entity_id", entity_id},
              {"file_name", file.source_name},
              {"file_path", file.relative_path},
              {"file_size", file.size},
              {"mime_type", file.mime_type},
              {"checksum", text_or_null(file.checksum)},
              {"created_at", dates::rfc3339_utc_now()}};
}

Result<Json> get_attachments(AppState& state, const std::string& entity_type, const std::string& entity_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT id, entity_type, entity_id, file_name, file_path, file_size, mime_type, "
                                      "checksum, created_at FROM attachments WHERE entity_type = ?1 AND entity_id = ?2 "
                                      "ORDER BY created_at ASC"));
  st.bind_all(entity_type, entity_id);
  // A record without attachments answers an empty array, not an error.
  Json out = Json::array();
  for (;;) {
    auto row = st.step();
    if (!row) {
      // A bind failure surfaces on the first step; a later failure ends the list.
      if (out.empty()) return fail(row.error());
      break;
    }
    if (!*row) break;
    // A row with an unreadable column is left out and the listing goes on, so one bad row does not
    // hide the others.
    if (auto a = attachment_from_row(st)) out.push_back(std::move(*a));
  }
  return out;
}

// The hold checks, the row's deletion and the audit entry share one hold of the database lock, so
// no other command using that lock can place a hold between check and deletion. The file is
// removed only after the lock is released.
Result<Json> delete_attachment(AppState& state, const std::string& id) {
  std::string file_path;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_TRY(auto st, db.conn.prepare(
                            "SELECT file_path, entity_type, entity_id, file_name FROM attachments WHERE id = ?1"));
    st.bind(1, id);
    BRISEL_TRY(bool row, st.step());
    if (!row) return fail(std::string(kNoRows));
    // These columns are read before the DELETE because the hold checks, the audit entry and the
    // unlink need them once the row is gone.
    BRISEL_TRY(file_path, column_string(st, 0));
    BRISEL_TRY(auto entity_type, column_string(st, 1));
    BRISEL_TRY(auto entity_id, column_string(st, 2));
    BRISEL_TRY(auto file_name, column_string(st, 3));
    // A held attachment keeps its file, and so does a held record its
    // attachments: a message's are the ticket's too.
    BRISEL_CHECK(ensure_not_under_legal_hold(db.conn, "attachment", id));
    // The attachment's row names only the message, so HoldOwner supplies the message table, its
    // column for the ticket and the ticket's entity type.
    if (entity_type == "ticket_message") {
      BRISEL_CHECK(ensure_part_not_under_legal_hold(db.conn, entity_type, entity_id,
                                                    HoldOwner{"ticket_messages", "ticket_id", "ticket"}));
    } else {
      BRISEL_CHECK(ensure_not_under_legal_hold(db.conn, entity_type, entity_id));
    }
    BRISEL_CHECK(db.conn.execute("DELETE FROM attachments WHERE id = ?1", id));
    write_audit_entry_conn(db.conn, "deleted", "attachment", id, file_name, std::nullopt);
  }
  const fs::path data_dir = paths::resolve_data_dir();
  // Joining does not confine anything: if file_path were absolute, the result would be that path
  // and data_dir would drop out. Hence the check before the unlink.
  const fs::path joined = data_dir / file_path;
  fs::path confined;
  // From here on failures are only logged. The row is already gone, so the command still answers
  // null, and a file that could not be removed stays on disk.
  if (!path_is_confined(file_path, data_dir, confined)) {
    logging::warn(kAttachmentsLog, "Attachment-Datei ausserhalb des Anhang-Ordners nicht geloescht: {}", file_path);
  } else if (::unlink(joined.c_str()) != 0) {
    logging::warn(kAttachmentsLog, "Attachment-Datei loeschen fehlgeschlagen ({}): {}", paths::path_text(joined),
                  paths::os_error_text(errno));
  }
  return Json(nullptr);
}

Result<Json> get_attachment_preview(AppState& state, const std::string& id) {
  std::string file_path;
  std::string mime_type;
  {
    // The block ends the database lock before the file is read and encoded.
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_TRY(auto st, db.conn.prepare("SELECT file_path, COALESCE(mime_type, ?2) FROM attachments WHERE id = ?1"));
    // A NULL type becomes kNoMimeType, which is not an image type, so such a row is refused below
    // instead of failing as an unreadable column.
    st.bind_all(id, kNoMimeType);
    BRISEL_TRY(bool row, st.step());
    if (!row) return fail(std::string(kNoRows));
    BRISEL_TRY(file_path, column_string(st, 0));
    BRISEL_TRY(mime_type, column_string(st, 1));
  }
  // Goes by the type stored in the row, not by the file's content, and refuses before the file is
  // touched: "image/png" passes, "application/pdf" does not.
  if (!mime_type.starts_with("image/")) return fail(std::string(kPreviewImagesOnly));
  BRISEL_TRY(auto file, resolve_stored_file(file_path));
  BRISEL_TRY(auto bytes, read_preview_bytes(file));
  // Base64 turns three bytes into four characters, so an image at the size limit answers with
  // about 14 million characters.
  return Json{{"id", id}, {"mime_type", mime_type}, {"data_base64", core::base64_encode(bytes)}};
}

// The path is looked up under the lock, but the application is started after its release. The
// answer is the same joined path that was handed to the opener, and it is given only if the opener
// reported success.
Result<Json> open_attachment(AppState& state, const std::string& id) {
  BRISEL_TRY(auto file_path, attachment_text(state, "SELECT file_path FROM attachments WHERE id = ?1", id));
  BRISEL_TRY(auto file, resolve_stored_file_paths(file_path));
  BRISEL_CHECK(platform::opener::open_with_default_application(file.joined));
  return Json(paths::path_text(file.joined));
}

}  // namespace brisel::commands
