// The encrypted export file: the known-answer vector, export_data_encrypted
// and decrypt_export_file through the dispatcher, their refusals and audit.
#include <sys/stat.h>

#include <cerrno>

#include "brisel/core/codec.hpp"
#include "commands/export/export.hpp"
#include "export_fixture.hpp"
#include "fs/safe_file.hpp"
#include "support/logged_vault.hpp"

namespace brisel::test {
namespace {

using commands::exports::write_encrypted_export_with;

// The password has 17 characters, so it passes the twelve-character rule. The key and hash pinned
// in KnownAnswerVector depend on its exact bytes.
constexpr const char* kPassword = "Testpasswort-2026";
// The sections stand in the order of the exported document, not in alphabetical order. Tests
// compare dump() with this text byte for byte, so moving a member or adding a space changes the
// ciphertext, the tag and the file hash.
constexpr const char* kTenSections =
    R"({"tenants":[],"credentials":[],"licenses":[],"contracts":[],"infrastructure":[],"documents":[],)"
    R"("time_entries":[],"risk_assessments":[],"backup_solutions":[],"infra_connections":[]})";

// The decoded value is taken without a check, so pass valid hex of even length.
std::vector<std::uint8_t> unhex(std::string_view h) { return *core::hex_decode(h); }

// The vector's file, checked with Debian's argon2 tool and a separate AES-GCM.
std::vector<std::uint8_t> known_answer_file() {
  // Exactly 16 characters, because the spans below take the extent 16 and read that many bytes
  // through the pointer. A shorter text would be read past its end.
  const std::string salt = "0123456789abcdef";
  const auto nonce = unhex("a0a1a2a3a4a5a6a7a8a9aaab");
  // Salt and nonce are handed in here instead of being chosen by the writer. That makes the file
  // the same on each run, so its bytes can be pinned.
  auto file = write_encrypted_export_with(
      core::bytes_of(kTenSections), kPassword,
      std::span<const std::uint8_t, 16>(reinterpret_cast<const std::uint8_t*>(salt.data()), 16),
      std::span<const std::uint8_t, 12>(nonce.data(), 12));
  // ASSERT_TRUE cannot be used in a function that returns a value. On failure the empty vector
  // goes back and the caller's own checks fail as well.
  EXPECT_TRUE(file) << file.error();
  return file ? *file : std::vector<std::uint8_t>{};
}

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

class ExportFileTest : public ExportVault {
 protected:
  fs::path exports_dir() const { return dir_ / "exports"; }
  // The error code form of directory_iterator gives an empty range when the folder does not exist.
  // A vault that has never exported therefore yields an empty list instead of an exception.
  std::vector<fs::path> exported_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(exports_dir(), ec)) out.push_back(e.path());
    return out;
  }
  // Goes through the dispatcher by command name, so the tests also cover how the arguments are
  // parsed and how errors reach the caller as text.
  Result<Json> encrypt(const Json& o, const std::string& password) {
    return call("export_data_encrypted", args({{"options", o}, {"password", password}}));
  }
  Result<Json> decrypt(const fs::path& p, const std::string& password) {
    return call("decrypt_export_file", args({{"path", p.string()}, {"password", password}}));
  }
  std::int64_t decrypted_events() { return n("SELECT COUNT(*) FROM audit_log WHERE event_code = 'EXPORT_DECRYPTED'"); }
};

TEST(ExportFileFormat, KnownAnswerVector) {
  // The file size expected below rests on this length: 10 bytes of magic, 16 of salt, 12 of nonce,
  // 180 of ciphertext and 16 of tag make 234.
  ASSERT_EQ(std::string_view(kTenSections).size(), 180u);
  const std::string salt = "0123456789abcdef";
  // The key is checked by itself first. If this part fails, the fault lies in the key derivation;
  // if it passes and the file differs, it lies in the cipher or the layout.
  auto key = core::derive_key(core::bytes_of(kPassword), std::span<const std::uint8_t, 16>(
                                                             reinterpret_cast<const std::uint8_t*>(salt.data()), 16));
  ASSERT_TRUE(key);
  EXPECT_EQ(core::hex_encode(key->span()), "8648b7f4f444649d30d11a55868835e49ed2076f4239237f4338d9d029627ce3");

  const auto file = known_answer_file();
  ASSERT_EQ(file.size(), 234u);
  // The first 26 bytes are readable: the magic "BRISELEXP1" at 0 to 9, then the salt at 10 to 25.
  // The nonce follows at 26 to 37.
  EXPECT_EQ(as_text(file).substr(0, 26), "BRISELEXP10123456789abcdef");
  EXPECT_EQ(core::hex_encode(std::span<const std::uint8_t>(file).subspan(26, 12)), "a0a1a2a3a4a5a6a7a8a9aaab");
  EXPECT_EQ(core::hex_encode(std::span<const std::uint8_t>(file).last(16)), "e41b5ba7a98c702ad14d021c7c5825b8");
  // The hash covers the whole file, including the 180 bytes of ciphertext that no other line here
  // compares.
  EXPECT_EQ(core::hex_encode(core::sha256(file)), "e7bec050cec11f8ea0fc87a7fddcd34847bd421bf40cab7fa4e65194e0ca5fa9");
}

TEST_F(ExportFileTest, KnownAnswerFileDecryptsAndRecordsOneChainedEvent) {
  const fs::path p = dir_ / "kat.briselexp";
  write_file(p, as_text(known_answer_file()));
  auto doc = decrypt(p, kPassword);
  ASSERT_TRUE(doc) << doc.error();
  // Comparing the dumped text, not the parsed value, also proves that the members keep their order
  // through parsing.
  EXPECT_EQ(doc->dump(), kTenSections);
  // The expected list holds one row, so a second event would fail the comparison too. The entity
  // name is the file name without its folder.
  EXPECT_EQ(q("SELECT action, security_severity, entity_type, entity_id, entity_name, details FROM audit_log "
              "WHERE event_code = 'EXPORT_DECRYPTED'"),
            (std::vector<std::vector<std::string>>{{"EXPORT_DECRYPTED", "medium", "export", "", "kat.briselexp",
                                                    "Encrypted export file decrypted (bulk cleartext access)"}}));
  EXPECT_EQ(ok("verify_audit_chain")["valid"], true);
}

TEST_F(ExportFileTest, PasswordNeedsTwelveCharactersCountedAsScalarValues) {
  struct Case {
    const char* password;
    bool accepted;
  };
  // The umlaut literal is split after \xbc because a hex escape runs on as long as hex digits
  // follow, and "abcdef" would be swallowed by it. The last two cases tell the units apart: 15
  // bytes with 12 characters pass, 12 bytes with 6 characters do not.
  const Case cases[] = {
      {"elf-zeichen", false},  // 11
      {"zwoelf-zchn!", true},  // 12 ASCII
      {"\xc3\xa4\xc3\xb6\xc3\xbc"
       "abcdefghi",
       true},                                                       // 12 with umlauts, 15 bytes
      {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", false},  // six two-byte characters, 12 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    auto r = encrypt(options(), c.password);
    if (c.accepted) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // A wrongly accepted password turns into an empty string here, which fails the comparison
      // without calling error() on a success.
      EXPECT_EQ(r ? std::string() : r.error(), "E_VALIDATION: export password must have at least 12 characters");
    }
  }
  // The rule comes before the vault check.
  lock_vault();
  EXPECT_EQ(encrypt(options(), "kurz").error(), "E_VALIDATION: export password must have at least 12 characters");
  // With 14 characters the password passes the length rule and meets the locked vault. This shows
  // that the vault was really locked when the short one was refused above.
  EXPECT_EQ(encrypt(options(), "lang-genug-123").error(), "E_AUTH: vault locked");
}

TEST_F(ExportFileTest, ExportedFileDecryptsToTheDocumentOfTheSameOptions) {
  put("UPDATE tenants SET notes_encrypted = ?1 WHERE id = 't1'", seal("Notiz \xc3\xa4"));
  put("INSERT INTO credentials (id, tenant_id, name, password_encrypted) VALUES ('c1', 't1', 'Router', ?1)",
      seal("geheim"));
  put("INSERT INTO kb_articles (id, title, content_encrypted) VALUES ('k1', 'Artikel', ?1)", seal("Inhalt"));
  // Both changes are needed: options() leaves the credentials out and sets the mode to "masked",
  // and then "geheim" would not appear in the document.
  const Json o = options({{"include_credentials", true}, {"passwords_mode", "cleartext"}});
  auto path = encrypt(o, "ein-gutes-passwort");
  ASSERT_TRUE(path) << path.error();
  // 13 December 23:30 UTC is 01:30 on the 14th in the test's zone.
  const fs::path file = exports_dir() / "brisel-export-2026-12-14_01-30-00.briselexp";
  EXPECT_EQ(path->get<std::string>(), paths::path_text(file));

  // This builds the document a second time, which writes an audit entry of its own. It is the
  // third row expected further down, so moving this call changes the order of the rows.
  const Json direct = export_doc(o);
  const std::string text = commands::exports::export_document_text(direct);
  // 54 is what the format adds to the text: magic 10, salt 16, nonce 12 and tag 16. The ciphertext
  // is as long as the plaintext.
  EXPECT_EQ(fs::file_size(file), 54 + text.size());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = decrypt(file, "ein-gutes-passwort");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, direct);
  EXPECT_EQ((*back)["credentials"][0]["password"], "geheim");

  // The builder's entry and the file's, named by the file name alone.
  EXPECT_EQ(q("SELECT entity_name, details FROM audit_log WHERE action = 'exported' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"", "mode: cleartext, tenant: None"},
                                                   {file.filename().string(), "encrypted export file"},
                                                   {"", "mode: cleartext, tenant: None"}}));

  // A second export in the same second gets a name of its own; the first stays.
  auto second = encrypt(options(), "ein-gutes-passwort");
  ASSERT_TRUE(second) << second.error();
  const fs::path second_file = second->get<std::string>();
  EXPECT_EQ(second_file.filename(), file.stem().string() + "-2.briselexp");
  // The two exports differ in their options, so the content tells them apart: the first still has
  // its credential, the second has an empty list.
  EXPECT_EQ(decrypt(file, "ein-gutes-passwort")->at("credentials")[0]["password"], "geheim");
  EXPECT_EQ(decrypt(second_file, "ein-gutes-passwort")->at("credentials"), Json::array());
}

TEST_F(ExportFileTest, DamagedFilesAreRefusedWithTheirTexts) {
  const auto good = as_text(known_answer_file());
  const std::string not_export = "E_VALIDATION: not a BRISEL encrypted export file";
  const std::string wrong = "E_CRYPTO: wrong password or corrupt export file";
  // Works on a copy and changes one bit, so the length stays at 234 and the cases do not affect
  // each other.
  const auto flipped = [&](std::size_t at) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string password;
    std::string answer;
  };
  // The offsets follow the layout: 3 lies in the magic, 12 in the salt, 30 in the nonce, 100 in
  // the ciphertext and the last byte in the tag. Damage to the magic or a file under 54 bytes is
  // named as not an export. From the salt on, damage looks the same as a wrong password. A file of
  // 54 bytes has an empty ciphertext, and its last 16 bytes are taken as the tag.
  const Case cases[] = {
      {"53 bytes", good.substr(0, 53), kPassword, not_export},
      {"magic", flipped(3), kPassword, not_export},
      {"salt", flipped(12), kPassword, wrong},
      {"nonce", flipped(30), kPassword, wrong},
      {"ciphertext", flipped(100), kPassword, wrong},
      {"tag", flipped(good.size() - 1), kPassword, wrong},
      {"54 bytes reach decryption", good.substr(0, 54), kPassword, wrong},
      {"wrong password", good, "Testpasswort-2027", wrong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir_ / "damaged.briselexp";
    write_file(p, c.bytes);
    auto r = decrypt(p, c.password);
    EXPECT_EQ(r ? std::string("<ok>") : r.error(), c.answer);
  }
  auto missing = decrypt(dir_ / "fehlt.briselexp", kPassword);
  EXPECT_EQ(missing ? std::string() : missing.error(),
            "E_IO: cannot read file: No such file or directory (os error 2)");
  // Counted once after all the cases, so a single refusal that was recorded as a decryption would
  // show here.
  EXPECT_EQ(decrypted_events(), 0);
}

// Only a regular file is read, and one of at most 2 GiB: a FIFO, a device or
// a folder is refused at once (a FIFO without a writer would block the open
// and every read), a larger file before any of it is read.
TEST_F(ExportFileTest, OnlyARegularFileOfAtMost2GiBIsRead) {
  const fs::path fifo = dir_ / "pipe.briselexp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_ / "ordner.briselexp";
  fs::create_directories(folder);
  const fs::path huge = dir_ / "riesig.briselexp";
  // The large file begins with a valid export, so its header gives no reason to refuse it and the
  // size alone decides.
  write_file(huge, as_text(known_answer_file()));
  // One byte over the limit: 2147483648 + 1. The shift is done in uintmax_t because 2 << 30 does
  // not fit a 32-bit int.
  fs::resize_file(huge, (std::uintmax_t{2} << 30) + 1);  // sparse: nothing is written
  const std::string not_regular = " is not a regular file";
  const std::pair<fs::path, std::string> cases[] = {
      {fifo, "E_IO: cannot read file: " + fifo.string() + not_regular},
      {folder, "E_IO: cannot read file: " + folder.string() + not_regular},
      {"/dev/zero", "E_IO: cannot read file: /dev/zero" + not_regular},
      {huge, "E_IO: cannot read file: the export file is larger than 2 GiB"},
  };
  for (const auto& [path, answer] : cases) {
    SCOPED_TRACE(path.string());
    auto r = decrypt(path, kPassword);
    EXPECT_EQ(r ? std::string("<ok>") : r.error(), answer);
  }
  EXPECT_EQ(decrypted_events(), 0);
}

TEST_F(ExportFileTest, PlaintextMustBeJsonNestingAtMost127Levels) {
  // Encrypts the text properly under the right password. Decryption then succeeds, and a refusal
  // can come only from the check of the content.
  const auto file_of = [&](const std::string& plain) {
    auto f = commands::exports::write_encrypted_export(core::bytes_of(plain), kPassword);
    EXPECT_TRUE(f);
    const fs::path p = dir_ / "inhalt.briselexp";
    write_file(p, as_text(*f));
    return p;
  };
  const std::string corrupt = "E_VALIDATION: corrupt export content";
  EXPECT_EQ(decrypt(file_of("kein json"), kPassword).error(), corrupt);
  // A complete JSON value followed by a second one is refused, so the parser has to reach the end
  // of the text.
  EXPECT_EQ(decrypt(file_of("{} []"), kPassword).error(), corrupt);
  EXPECT_EQ(decrypt(file_of(std::string(128, '[') + std::string(128, ']')), kPassword).error(), corrupt);
  EXPECT_EQ(decrypted_events(), 0);
  // 127 open arrays are the deepest nesting that passes; the 128 above are one too many.
  auto deep = decrypt(file_of(std::string(127, '[') + std::string(127, ']')), kPassword);
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(decrypt(file_of("42"), kPassword).value(), Json(42));  // any JSON value comes back
}

TEST_F(ExportFileTest, FailedWriteLeavesNoFile) {
  // The hook is asked at each step by name. A returned errno makes that step fail, and 0 lets it
  // go on.
  files::set_write_fault_for_tests([](std::string_view step) { return step == "write" ? ENOSPC : 0; });
  auto r = encrypt(options(), "ein-gutes-passwort");
  // Taken out before the first ASSERT, which would leave the test at once and let the fault reach
  // later writes in the process.
  files::set_write_fault_for_tests({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("E_IO: ", 0), 0u) << r.error();
  EXPECT_TRUE(exported_files().empty());
  // Filters on the details text of the file's entry, so an entry by the document builder does not
  // count here.
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE details = 'encrypted export file'"), 0);

  // A build that fails writes neither file nor entry.
  sql("ALTER TABLE credentials RENAME COLUMN tags TO tags_old");
  // The credentials must be included, or the build would not touch the renamed column. The
  // database's message comes back as it is, without an E_ prefix.
  EXPECT_EQ(encrypt(options({{"include_credentials", true}}), "ein-gutes-passwort").error(), "no such column: tags");
  EXPECT_TRUE(exported_files().empty());
}

// A fixture of its own, because the test reads the log and not just the vault.
class LockedDecryptTest : public LoggedVaultTest {};

TEST_F(LockedDecryptTest, DecryptsWhileLockedAndOnlyLogsIt) {
  const fs::path p = dir_ / "unterwegs.briselexp";
  write_file(p, as_text(known_answer_file()));
  lock_vault();
  auto doc = call("decrypt_export_file", args({{"path", p.string()}, {"password", kPassword}}));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->dump(), kTenSections);
  EXPECT_NE(log_text().find("SECURITY: encrypted export decrypted while vault locked: unterwegs.briselexp"),
            std::string::npos);
  // The app's vault stays locked, so the audit table is read through a separate connection. It
  // holds no event, which leaves the log line as the record of this decryption.
  auto reopened = open_vault(db_path(), shared_key());
  EXPECT_EQ(count(reopened, "SELECT COUNT(*) FROM audit_log WHERE event_code IS NOT NULL"), 0);
}

}  // namespace
}  // namespace brisel::test
