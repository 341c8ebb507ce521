// Attachments through the dispatcher against a real vault and real files.
#include "brisel/core/codec.hpp"
#include "commands/stored_files/stored_files.hpp"
#include "support/files_vault.hpp"

namespace brisel::test {
namespace {

// Runs each command through the dispatcher and compares the answer with the row in the vault and
// the copy on disk. The two helpers default to the same owner, credential c1, so a plain list()
// shows what a plain attach() stored.
class Attachments : public FilesVaultTest {
 protected:
  Json attach(const fs::path& p, const std::string& type = "credential", const std::string& id = "c1") {
    return ok("upload_attachment", args({{"entityType", type}, {"entityId", id}, {"sourcePath", p.string()}}));
  }
  Json list(const std::string& type = "credential", const std::string& id = "c1") {
    return ok("get_attachments", args({{"entityType", type}, {"entityId", id}}));
  }
};

TEST_F(Attachments, UploadRecordsACopyOfAnyRecordsFile) {
  // The type and id name no record, and the upload succeeds all the same. The content is the
  // 8-byte PNG signature and four dots, which gives the file_size of 12 checked below.
  const Json a = attach(source("Foto:1.png", "\x89PNG\r\n\x1A\n...."), "whatever", "exists-nowhere");
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  // Vectors compare in order, so this fixes the order of the members as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "entity_type", "entity_id", "file_name", "file_path", "file_size",
                                            "mime_type", "checksum", "created_at"}));
  const std::string id = a["id"];
  EXPECT_EQ(a["file_name"], "Foto:1.png");
  // Only the name on disk has the colon replaced by an underscore; file_name keeps the original.
  // The id in front keeps two uploads of the same name apart.
  EXPECT_EQ(a["file_path"], "attachments/" + id + "_Foto_1.png");
  EXPECT_EQ(stored(), (std::vector<std::string>{id + "_Foto_1.png"}));
  EXPECT_EQ(a["file_size"], 12);
  EXPECT_EQ(a["mime_type"], "image/png");
  // Hashed from the source file, so the recorded checksum has to describe what the user picked.
  EXPECT_EQ(a["checksum"], *commands::sha256_file_hex(src_ / "Foto:1.png"));
  EXPECT_TRUE(is_rfc3339_utc(a["created_at"]));

  // The upload answers an RFC 3339 time, while the listing returns the date and time in SQLite's
  // form; the two created_at values are therefore checked by format and not against each other.
  const Json listed = list("whatever", "exists-nowhere");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["checksum"], a["checksum"]);
  EXPECT_TRUE(is_sqlite_datetime(listed[0]["created_at"]));
  // Type and id must both match: each of these two calls changes just one of them.
  EXPECT_EQ(list("whatever", "other"), Json::array());
  EXPECT_EQ(list("credential", "exists-nowhere"), Json::array());
}

TEST_F(Attachments, ListingIsOldestFirstAndSkipsUnreadableRows) {
  // The newer row b goes in before a, so a listing in insertion order would fail. The rows leave
  // out file_size, mime_type and checksum, which must come back as null.
  exec_ok(conn(), "INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path, created_at) VALUES "
                  "('b', 'credential', 'c1', 'b.txt', 'attachments/b_b.txt', '2025-02-01 00:00:00'), "
                  "('a', 'credential', 'c1', 'a.txt', 'attachments/a_a.txt', '2025-01-01 00:00:00'), "
                  "('bad', 'credential', 'c1', 'x', 'attachments/x', '2025-01-15 00:00:00')");
  // SQLite keeps text that is no number as text even in a numeric column, so this row cannot be
  // read as a size. The listing drops it and still answers the other two.
  exec_ok(conn(), "UPDATE attachments SET file_size = 'gross' WHERE id = 'bad'");
  const Json listed = list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "a");
  EXPECT_EQ(listed[1]["id"], "b");
  EXPECT_EQ(listed[0]["file_size"], nullptr);
  EXPECT_EQ(listed[0]["mime_type"], nullptr);
  EXPECT_EQ(listed[0]["checksum"], nullptr);
}

TEST_F(Attachments, WithoutAVaultNothingIsCopied) {
  const fs::path src = source("a.txt", "a");
  close_vault();
  EXPECT_EQ(err("upload_attachment", args({{"entityType", "t"}, {"entityId", "i"}, {"sourcePath", src.string()}})),
            "E_AUTH: database not open");
  // The open vault has to be checked before the copy is made, or a file without a row would stay
  // behind.
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(err("get_attachments", args({{"entityType", "t"}, {"entityId", "i"}})), "E_AUTH: database not open");
}

TEST_F(Attachments, DeleteRemovesRowThenFileAndLeavesATrace) {
  const fs::path src = source("notiz.txt", "n");
  const Json a = attach(src);
  const std::string id = a["id"];
  const fs::path copy = data_dir() / a["file_path"].get<std::string>();
  EXPECT_EQ(ok("delete_attachment", args({{"id", id}})), nullptr);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(list(), Json::array());
  // The audit entry carries the file name, which can no longer be looked up once the row is gone.
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'deleted' AND entity_type = 'attachment' AND entity_id = '" +
              id + "' AND entity_name = 'notiz.txt'"),
            1);
  // The upload leaves no audit entry of its own; otherwise the count would be 2.
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'attachment'"), 1);
  EXPECT_EQ(err("delete_attachment", args({{"id", id}})), "Query returned no rows");

  // A copy removed by hand: a warning, and the row goes all the same.
  const Json b = attach(src);
  const fs::path b_copy = data_dir() / b["file_path"].get<std::string>();
  fs::remove(b_copy);
  {
    // Captures the log of this one delete. The command answers success, so the warning is the only
    // sign that the file was already gone.
    StderrCapture log;
    EXPECT_EQ(ok("delete_attachment", args({{"id", b["id"]}})), nullptr);
    EXPECT_NE(log.text().find("Attachment-Datei loeschen fehlgeschlagen (" + b_copy.string() +
                              "): No such file or directory (os error 2)"),
              std::string::npos)
        << log.text();
  }
  EXPECT_EQ(list(), Json::array());
}

TEST_F(Attachments, DeleteNeverReachesOutsideTheAttachmentsFolder) {
  write_file(data_dir() / "vault.json", "{\"keep\":true}");
  // Three ways out of the folder: climbing with .. behind the right prefix, a plain name in the
  // data directory, and an absolute path, which replaces the left side when std::filesystem joins
  // the two.
  exec_ok(conn(), "INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path) VALUES "
                  "('x1', 'credential', 'c1', 'v', 'attachments/../vault.json'), "
                  "('x2', 'credential', 'c1', 'v', 'vault.json'), "
                  "('x3', 'credential', 'c1', 'v', '" + (data_dir() / "vault.json").string() + "')");
  // Each delete still succeeds and removes its row; just the file outside the folder is left
  // alone.
  for (const char* id : {"x1", "x2", "x3"}) EXPECT_EQ(ok("delete_attachment", args({{"id", id}})), nullptr) << id;
  EXPECT_EQ(n("SELECT COUNT(*) FROM attachments"), 0);
  EXPECT_EQ(read_file(data_dir() / "vault.json"), "{\"keep\":true}");
}

TEST_F(Attachments, AnAttachmentOfAHeldRecordStays) {
  exec_ok(conn(), "INSERT INTO credentials (id, tenant_id, name) VALUES ('c1', 't1', 'Router')");
  // The hold names tenant t1 and not the attachment. It applies because the attachment belongs to
  // credential c1, which is a record of t1.
  exec_ok(conn(), "INSERT INTO legal_holds (id, title, tenant_id, hold_reason) VALUES ('h', 'Fall', 't1', 'Prüfung')");
  const Json a = attach(source("beweis.txt", "b"));
  EXPECT_EQ(err("delete_attachment", args({{"id", a["id"]}})),
            "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted");
  // A refused delete changes nothing: the row, the copy and the audit log are as before.
  EXPECT_EQ(list().size(), 1u);
  EXPECT_TRUE(fs::exists(data_dir() / a["file_path"].get<std::string>()));
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'attachment'"), 0);
}

TEST_F(Attachments, PreviewAnswersImagesUpToTenMegabytes) {
  const Json png = attach(source("bild.png", "\x89PNG\r\n\x1A\nabc"));
  const Json p = ok("get_attachment_preview", args({{"id", png["id"]}}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "mime_type", "data_base64"}));
  EXPECT_EQ(p["mime_type"], "image/png");
  // 11 bytes make four Base64 groups, the last one padded with a single equals sign.
  EXPECT_EQ(p["data_base64"], "iVBORw0KGgphYmM=");

  const Json big = attach(sized_source("gross.png", commands::kMaxPreviewFileBytes));
  // Sets the type by hand, so the size check is reached whatever type the upload gave the filler
  // content.
  exec_ok(conn(), "UPDATE attachments SET mime_type = 'image/png' WHERE id = '" + big["id"].get<std::string>() + "'");
  const Json bp = ok("get_attachment_preview", args({{"id", big["id"]}}));
  // The limit itself is still allowed: 10,485,760 bytes make 3,495,254 groups of three, the last
  // one padded, and four characters each give 13,981,016.
  EXPECT_EQ(bp["data_base64"].get<std::string>().size(), 13'981'016u);
  const fs::path big_copy = data_dir() / big["file_path"].get<std::string>();
  // Grows the copy by one byte without touching the row, so the limit has to be measured on the
  // file and not on the recorded file_size.
  fs::resize_file(big_copy, commands::kMaxPreviewFileBytes + 1);
  EXPECT_EQ(err("get_attachment_preview", args({{"id", big["id"]}})),
            "E_VALIDATION: file too large for preview (max 10 MB)");

  const Json other = attach(source("x.pdf", "%PDF-1.4"));
  const std::string oid = other["id"];
  EXPECT_EQ(err("get_attachment_preview", args({{"id", oid}})), "E_VALIDATION: preview only available for images");
  // The values are pasted in as SQL, so the first is a real NULL. The second shows that the type
  // is compared with regard to case.
  for (const char* type : {"NULL", "'IMAGE/PNG'"}) {
    exec_ok(conn(), std::string("UPDATE attachments SET mime_type = ") + type + " WHERE id = '" + oid + "'");
    EXPECT_EQ(err("get_attachment_preview", args({{"id", oid}})), "E_VALIDATION: preview only available for images");
  }
  EXPECT_EQ(err("get_attachment_preview", args({{"id", "missing"}})), "Query returned no rows");
}

TEST_F(Attachments, PreviewAndOpenFindOnlyCopiesInsideTheFolder) {
  const Json a = attach(source("plan.jpg", "\xFF\xD8\xFF\xE0 jpeg"));
  const std::string id = a["id"];
  const fs::path joined = data_dir() / a["file_path"].get<std::string>();
#ifdef BRISEL_AUTOMATION
  EXPECT_EQ(ok("open_attachment", args({{"id", id}})), joined.string());
  const Json o = opened();
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0]["uri"], "file://" + joined.string());
#endif
  write_file(data_dir() / "lockout.json", "{}");
  // The link has an image name and lies inside the folder, but its target does not. The target
  // exists, so the refusal cannot come from a missing file.
  fs::create_symlink(data_dir() / "lockout.json", data_dir() / "attachments" / "link.jpg");
  for (const std::string& bad : {std::string("attachments/../lockout.json"), std::string("../lockout.json"),
                                std::string("attachments/link.jpg"),
                                (data_dir() / "lockout.json").string()}) {
    exec_ok(conn(), "UPDATE attachments SET file_path = '" + bad + "' WHERE id = '" + id + "'");
    EXPECT_EQ(err("get_attachment_preview", args({{"id", id}})), "E_VALIDATION: invalid file path") << bad;
    EXPECT_EQ(err("open_attachment", args({{"id", id}})), "E_VALIDATION: invalid file path") << bad;
  }
  // With the valid path back in the row, removing the copy gives the not-found error instead of
  // the path error.
  exec_ok(conn(), "UPDATE attachments SET file_path = '" + a["file_path"].get<std::string>() + "' WHERE id = '" + id +
                      "'");
  fs::remove(joined);
  EXPECT_EQ(err("get_attachment_preview", args({{"id", id}})), "E_NOT_FOUND: file not found");
  EXPECT_EQ(err("open_attachment", args({{"id", id}})), "E_NOT_FOUND: file not found");
  EXPECT_EQ(err("open_attachment", args({{"id", "missing"}})), "Query returned no rows");
  // No refused call may reach the opener. In an automation build this relies on the opened() call
  // above having taken the one successful entry.
  EXPECT_EQ(opened(), Json::array());
}

}  // namespace
}  // namespace brisel::test
