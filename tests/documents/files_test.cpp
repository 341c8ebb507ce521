// File documents: uploads into the attachments folder and opening them after
// the checksum check, with the recording opener of test builds.
#include "commands/stored_files/stored_files.hpp"
#include "support/files_vault.hpp"

namespace brisel::test {
namespace {

// Puts source files through the upload command and follows the returned file_path, which is
// relative to data_dir(), to the stored copy. The tests then compare the command's answer with the
// database row, the audit entry and the bytes on disk. Opening is checked through opened(), which
// yields the hand-overs recorded since its previous call, so the order of those reads matters. The
// later tests edit file_path, checksum or expires_at directly in the database to reach states that
// the commands used here do not produce.
class DocumentFiles : public FilesVaultTest {
 protected:
  Json upload(const fs::path& p, const std::string& tenant = "t1") {
    return ok("upload_document", args({{"tenantId", tenant}, {"sourcePath", p.string()}}));
  }
};

TEST_F(DocumentFiles, UploadStoresACopyAsADocumentOfStatusFile) {
  const fs::path src = source("Angebot: Q3?.pdf", "%PDF-1.7 Angebot");
  const Json d = upload(src);
  const std::string id = d["id"];
  EXPECT_EQ(d["title"], "Angebot: Q3?.pdf");
  EXPECT_EQ(d["status"], "file");
  EXPECT_EQ(d["content"], nullptr);
  EXPECT_EQ(d["tags"], nullptr);
  // The colon and the question mark each become an underscore while the space stays, and the id
  // goes in front. The title keeps the name as it was given.
  EXPECT_EQ(d["file_path"], "attachments/" + id + "_Angebot_ Q3_.pdf");
  // Eight bytes for "%PDF-1.7", one space and seven for "Angebot" make 16.
  EXPECT_EQ(d["file_size"], 16);
  EXPECT_EQ(d["mime_type"], "application/pdf");
  EXPECT_TRUE(is_rfc3339_utc(d["created_at"]));
  EXPECT_EQ(read_file(data_dir() / d["file_path"].get<std::string>()), "%PDF-1.7 Angebot");
  EXPECT_TRUE(fs::exists(src));

  const auto row = q("SELECT status, checksum, content IS NULL, tags IS NULL, content_encrypted IS NULL, "
                     "sync_id IS NOT NULL FROM documents WHERE id = '" + id + "'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][1], *commands::sha256_file_hex(src));
  EXPECT_TRUE(std::regex_match(row[0][1], std::regex("[0-9a-f]{64}")));
  // The checksum is compared with itself here because it was checked against the source above. The
  // four "1" values say that both contents and the tags are NULL and that sync_id is set.
  EXPECT_EQ(row[0], (std::vector<std::string>{"file", row[0][1], "1", "1", "1", "1"}));
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'uploaded' AND entity_type = 'document' AND entity_id = '" +
              id + "' AND entity_name = 'Angebot: Q3?.pdf'"),
            1);

  // Update changes title and the like, never the file.
  const Json u = ok("update_document", args({{"id", id}, {"title", "Angebot"}}));
  EXPECT_EQ(u["file_path"], d["file_path"]);
  EXPECT_EQ(u["file_size"], 16);
}

TEST_F(DocumentFiles, EmptyFilesTwoUploadsAndLongNames) {
  const Json empty = upload(source("leer.txt", ""));
  EXPECT_EQ(empty["file_size"], 0);
  // The upload's own answer reports size 0, but the listing gives null for the same document.
  EXPECT_EQ(ok("get_documents", args({{"tenantId", "t1"}}))[0]["file_size"], nullptr);

  const fs::path twice = source("zweimal.txt", "x");
  // One source uploaded twice gives two documents with separate copies, since the path contains
  // the new id.
  EXPECT_NE(upload(twice)["file_path"], upload(twice)["file_path"]);
  EXPECT_EQ(stored().size(), 3u);

  // 253 bytes: a valid file name, but not with "<uuid>_" in front.
  std::string name;
  // 83 characters of three bytes are 249 bytes, and ".txt" makes 253. A 36-character uuid and the
  // underscore would bring the stored name to 290.
  for (int i = 0; i < 83; ++i) name += "\xE6\xBC\xA2";
  name += ".txt";
  const Json d = upload(source(name, "lang"));
  EXPECT_EQ(d["title"], name);
  const std::string path = d["file_path"];
  EXPECT_TRUE(path.ends_with(".txt"));
  // The name is shortened to fit 255 bytes, and the cut must spare the extension checked above.
  EXPECT_LE(fs::path(path).filename().string().size(), 255u);
  EXPECT_EQ(read_file(data_dir() / path), "lang");
}

TEST_F(DocumentFiles, FailedUploadsLeaveNoCopy) {
  EXPECT_EQ(err("upload_document", args({{"tenantId", "t1"}, {"sourcePath", (src_ / "fehlt.txt").string()}})),
            "E_NOT_FOUND: file not found");
  // A device exists but has no end to read to, so existence alone is not enough to accept a path.
  EXPECT_EQ(err("upload_document", args({{"tenantId", "t1"}, {"sourcePath", "/dev/zero"}})),
            "E_VALIDATION: not a regular file");
  // 50 * 1024 * 1024 is 52,428,800, so this source is one byte over the limit.
  EXPECT_EQ(err("upload_document",
                args({{"tenantId", "t1"}, {"sourcePath", sized_source("gross.bin", 52'428'801).string()}})),
            "E_VALIDATION: file too large (max 50 MB)");
  const fs::path src = source("a.txt", "a");
  // The source is fine here and the database refuses the row, so this case shows that a failed
  // insert leaves no copy behind either. It has to run before close_vault().
  EXPECT_EQ(err("upload_document", args({{"tenantId", "nobody"}, {"sourcePath", src.string()}})),
            "FOREIGN KEY constraint failed");
  close_vault();
  EXPECT_EQ(err("upload_document", args({{"tenantId", "t1"}, {"sourcePath", src.string()}})),
            "E_AUTH: database not open");
  EXPECT_TRUE(stored().empty());
}

TEST_F(DocumentFiles, OpenChecksTheCopyBeforeHandingItOver) {
#ifndef BRISEL_AUTOMATION
  GTEST_SKIP() << "needs the recording opener of test builds";
#endif
  const Json d = upload(source("plan.txt", "Plan A"));
  const std::string id = d["id"];
  const fs::path joined = data_dir() / d["file_path"].get<std::string>();
  EXPECT_EQ(ok("open_document_file", args({{"id", id}})), joined.string());
  // Reading the record also empties it, which is why the later checks count from zero again.
  const Json o = opened();
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0]["uri"], "file://" + joined.string());

  // The new text has the same length as the old one, so only the checksum can reveal the change.
  write_file(joined, "Plan B");
  const std::string stored_sum = q("SELECT checksum FROM documents WHERE id = '" + id + "'")[0][0];
  {
    StderrCapture log;
    EXPECT_EQ(err("open_document_file", args({{"id", id}})),
              "E_VALIDATION: file integrity violated: checksum mismatch");
    EXPECT_NE(log.text().find("Checksum-Mismatch für Dokument " + id + ": erwartet=" + stored_sum +
                              ", ist=" + *commands::sha256_file_hex(joined)),
              std::string::npos)
        << log.text();
  }
  EXPECT_EQ(opened(), Json::array());

  // Without a checksum the file is opened unchecked.
  exec_ok(conn(), "UPDATE documents SET checksum = '' WHERE id = '" + id + "'");
  // The copy still holds "Plan B", which failed the check a moment ago. Success now shows that an
  // empty checksum, and NULL below, skips the comparison.
  EXPECT_EQ(ok("open_document_file", args({{"id", id}})), joined.string());
  exec_ok(conn(), "UPDATE documents SET checksum = NULL WHERE id = '" + id + "'");
  EXPECT_EQ(ok("open_document_file", args({{"id", id}})), joined.string());
  EXPECT_EQ(opened().size(), 2u);

  fs::remove(joined);
  // The checksum is still NULL at this point, so the error comes from the missing file and not
  // from a comparison.
  EXPECT_EQ(err("open_document_file", args({{"id", id}})), "E_NOT_FOUND: file not found");
  EXPECT_EQ(opened(), Json::array());
}

TEST_F(DocumentFiles, OpenRefusesTextDocumentsUnknownIdsAndPathsOutsideTheFolder) {
  const std::string text = ok("create_document", args({{"input", {{"tenant_id", "t1"}, {"title", "Text"}}}}))["id"];
  // A text document has no file_path, and reading the NULL column as text gives this message.
  EXPECT_EQ(err("open_document_file", args({{"id", text}})), "Invalid column type Null at index: 0, name: file_path");
  EXPECT_EQ(err("open_document_file", args({{"id", "missing"}})), "Query returned no rows");

  write_file(data_dir() / "vault.json", "{}");
  // The first path starts inside the attachments folder and climbs out again, so a plain prefix
  // test would accept it. vault.json was written above, so its refusal is not due to a missing
  // file.
  for (const char* bad : {"attachments/../vault.json", "../vault.json", "vault.json", "lockout.json"}) {
    exec_ok(conn(), "UPDATE documents SET file_path = '" + std::string(bad) + "' WHERE id = '" + text + "'");
    EXPECT_EQ(err("open_document_file", args({{"id", text}})), "E_VALIDATION: invalid file path") << bad;
  }
  EXPECT_EQ(opened(), Json::array());
}

TEST_F(DocumentFiles, DeletingAFileDocumentKeepsItsCopyUntilThePurge) {
  const Json d = upload(source("vertrag.pdf", "%PDF vertrag"));
  const fs::path copy = data_dir() / d["file_path"].get<std::string>();
  ASSERT_TRUE(call("delete_document", args({{"id", d["id"]}})));
  EXPECT_TRUE(fs::exists(copy));
  exec_ok(conn(), "UPDATE trash SET expires_at = datetime('now', '-1 day')");
  // Listing the trash also purges expired entries, and the purge removes the copy. The expiry
  // therefore has to be moved into the past first.
  ASSERT_TRUE(call("get_trash"));
  EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace brisel::test
