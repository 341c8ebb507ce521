// Stored files: safe names, MIME types, checksums, copies into the
// attachments folder and finding them again, on real files in a data
// directory of each test's own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "commands/stored_files/stored_files.hpp"
#include "db/test_vault.hpp"
#include "paths.hpp"
#include "utf8.hpp"

namespace brisel::test {
namespace {

using commands::detect_mime_type;
using commands::resolve_stored_file;
using commands::sanitize_file_name;
using commands::sha256_file_hex;
using commands::store_uploaded_file;

// Counts copies of s, not bytes: 71 copies of a three-byte character make 213 bytes.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Separators, reserved punctuation and control characters below 0x20 become underscores, while
// 0x7F stays. A pair of dots becomes one underscore, so "a...b" gives "a_.b". Trailing dots and
// spaces are dropped, and "datei" stands in when nothing is left. Device names get an underscore
// in front, compared without case, extension or surrounding spaces; "COM10" and "CONSOLE" are not
// among them. An invalid byte turns into the UTF-8 replacement character.
TEST(SanitizeFileName, Table) {
  // The last rows cover the limit of 100 characters. The stem gives way to the extension: 98
  // letters plus ".pdf" become 96 plus 4. A leading dot alone starts no extension, so that name is
  // cut at its end. An extension that exceeds 100 characters by itself is kept and the stem
  // dropped, which leaves 121 characters, still within the byte limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b:c*?.txt", "a_b_c__.txt"},
      {"..\\evil", "__evil"},
      {"../../evil.sh", "____evil.sh"},
      {"report.pdf. . ", "report.pdf"},
      {" . ", "datei"},
      {"", "datei"},
      {"PRN", "_PRN"},
      {"con.txt", "_con.txt"},
      {"lpt0.txt", "_lpt0.txt"},
      {" aux .log", "_ aux .log"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"COM10", "COM10"},
      {"a...b", "a_.b"},
      {"tab\there\x01.txt", "tab_here_.txt"},
      {"pipe|<quote\">", "pipe__quote__"},
      {"del\x7F und Umlaute \xC3\xA4\xC3\xB6.txt", "del\x7F und Umlaute \xC3\xA4\xC3\xB6.txt"},
      {"\xFF.txt", "\xEF\xBF\xBD.txt"},
      {repeat("a", 98) + ".pdf", repeat("a", 96) + ".pdf"},
      {repeat("b", 150), repeat("b", 100)},
      {"." + repeat("c", 120), "." + repeat("c", 99)},
      {"x." + repeat("e", 120), "." + repeat("e", 120)},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitize_file_name(in), want) << in;
}

TEST(SanitizeFileName, CutsLongUtf8NamesToTheFileNameLimitKeepingTheExtension) {
  const std::string kanji = "\xE6\xBC\xA2";  // 漢, three bytes
  const std::string out = sanitize_file_name(repeat(kanji, 100) + ".txt");
  // Of the 218 bytes allowed, ".txt" takes 4. The remaining 214 hold 71 three-byte characters, 213
  // bytes, because a 72nd would need 216. A stored name puts a 36-character id and an underscore
  // in front, so 218 bytes bring it to 255, the usual Linux limit for a file name.
  EXPECT_EQ(out, repeat(kanji, 71) + ".txt");
  EXPECT_LE(out.size(), commands::kMaxSafeNameBytes);

  // Within 100 characters but 253 bytes: cut to 218 bytes as well.
  EXPECT_EQ(sanitize_file_name(repeat(kanji, 83) + ".txt"), repeat(kanji, 71) + ".txt");
  // 218 bytes exactly stay as they are.
  const std::string fits = repeat(kanji, 71) + "a.txt";
  // 71 times 3 plus the 5 bytes of "a.txt" is 218. Checking the input itself shows that the next
  // line really tests the limit.
  EXPECT_EQ(fits.size(), 218u);
  EXPECT_EQ(sanitize_file_name(fits), fits);

  // An extension longer than the limit is itself cut, on a code-point boundary.
  const std::string long_ext = sanitize_file_name("n." + repeat(kanji, 99));
  EXPECT_LE(long_ext.size(), commands::kMaxSafeNameBytes);
  EXPECT_TRUE(is_valid_utf8(long_ext));
  // The stem "n" is dropped. The dot and 72 characters take 217 bytes; a 73rd would bring them to
  // 220.
  EXPECT_EQ(long_ext, "." + repeat(kanji, 72));
}

// Keeps the data directory and the source files in sibling folders under one temporary root, so a
// test can also place a file that is outside the data directory but still removed at the end.
class StoredFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths::set_data_dir_override(data_);
    ensure_logging();
  }
  void TearDown() override { paths::set_data_dir_override(std::nullopt); }

  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = src_ / name;
    write_file(p, bytes);
    return p;
  }
  // Growing an empty file by resize gives zeros without writing them, so a 50 MB source costs
  // little time or disk space on file systems that support holes.
  fs::path sized_file(const std::string& name, std::uint64_t size) {
    const fs::path p = src_ / name;
    write_file(p, "");
    fs::resize_file(p, size);
    return p;
  }
  std::vector<std::string> stored_entries() {
    std::vector<std::string> names;
    // The fixture does not create the attachments folder, so a refused upload may leave none; that
    // counts as no entries.
    if (!fs::exists(data_ / "attachments")) return names;
    for (const auto& e : fs::directory_iterator(data_ / "attachments")) names.push_back(e.path().filename());
    return names;
  }

  // Must stay the first member: data_ and src_ are initialised from it in declaration order.
  TempDir root_;
  fs::path data_ = root_.path() / "brisel-data";
  // Creates the folder as part of initialisation, so file() and sized_file() can write into it at
  // once.
  fs::path src_ = [this] {
    fs::create_directories(root_ / "src");
    return root_ / "src";
  }();
};

TEST_F(StoredFilesTest, MimeTypesFromLeadingBytesThenExtension) {
  // The length is given explicitly because the literal contains NUL bytes, at which a plain
  // conversion would stop.
  const std::string zip("PK\x03\x04\x14\x00\x06\x00", 8);
  const std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const std::string png("\x89PNG\r\n\x1A\n", 8);
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // none: no such file
    std::string want;
  };
  // Recognised leading bytes win over the extension, so "x.txt" with a PDF header is a PDF. For
  // the two Office containers the extension then picks the exact type, in either letter case.
  // Without a recognised start the extension decides: three bytes of a PDF header are too few, and
  // half a PNG header in a .gif counts as GIF. Just the last extension matters, and a name like
  // ".pdf" or "trailing." has none. A missing .docx gets the older Word type, since there is no
  // content to examine.
  const std::vector<Case> cases = {
      {"x.txt", "%PDF-1.7\n", "application/pdf"},
      {"x.docx", zip, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"y.XLSX", zip, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"z.pptx", zip, "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"plain.zip", zip, "application/zip"},
      {"missing.docx", std::nullopt, "application/msword"},
      {"missing.xlsx", std::nullopt, "application/vnd.ms-excel"},
      {"x.PNG", "", "image/png"},
      {"archive.tar.gz", "hello world", "application/octet-stream"},
      {".pdf", "hello world", "application/octet-stream"},
      {"short.json", "%PD", "application/json"},
      {"photo.dat", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"sheet.xls", ole, "application/vnd.ms-excel"},
      {"slides.ppt", ole, "application/vnd.ms-powerpoint"},
      {"legacy.bin", ole, "application/msword"},
      {"image.dat", png, "image/png"},
      {"half-png.gif", "\x89PNG", "image/gif"},
      {"pack", "Rar!\x1A\x07", "application/x-rar-compressed"},
      {"anim.txt", "GIF89a", "image/gif"},
      {"a.7z.bak", std::string("7z\xBC\xAF\x27\x1C", 6), "application/x-7z-compressed"},
      {"page.HTM", "<html>", "text/html"},
      {"data.csv", "a;b", "text/csv"},
      {"trailing.", "plain text", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    const fs::path p = src_ / c.name;
    if (c.bytes) write_file(p, *c.bytes);
    EXPECT_EQ(detect_mime_type(p), c.want) << c.name;
  }
  // A FIFO answers at once, by its extension.
  const fs::path fifo = src_ / "pipe.log";
  // No process opens the other end, so an ordinary blocking open for reading would hang the test
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(detect_mime_type(fifo), "text/plain");
}

// Gets a second opinion from the sha256sum program, whose output starts with the 64 hex digits. If
// the command cannot run, the result is shorter and the comparison fails. The path goes into
// single quotes, so it must not contain one.
std::string sha256sum_of(const fs::path& p) {
  const std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[65] = {};
  const std::size_t n = f ? std::fread(buf, 1, 64, f) : 0;
  if (f) ::pclose(f);
  return std::string(buf, n);
}

TEST_F(StoredFilesTest, Sha256OfFilesAroundTheBlockSize) {
  EXPECT_EQ(*sha256_file_hex(file("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // One full block, one byte more, and twelve blocks plus 1696 bytes, so that full and partial
  // last reads are both covered.
  for (std::size_t n : {8192u, 8193u, 100000u}) {
    std::string bytes(n, '\0');
    // The pattern repeats after 251 bytes, which does not divide 8192. Neighbouring blocks
    // therefore differ, and a block hashed twice or out of order would change the digest.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 251);
    const fs::path p = file("block-" + std::to_string(n), bytes);
    auto got = sha256_file_hex(p);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, sha256sum_of(p)) << n;
  }
  EXPECT_EQ(sha256_file_hex(src_ / "nothing").error(), "No such file or directory (os error 2)");
}

TEST_F(StoredFilesTest, StoresACopyUnderAUniqueSafeName) {
  const fs::path source = file("Bericht: März?.txt", "Inhalt des Berichts\n");
  ::chmod(source.c_str(), 0755);
  auto stored = store_uploaded_file(source);
  ASSERT_TRUE(stored) << stored.error();
  // The form of a random UUID: the third group starts with 4, the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(stored->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(stored->source_name, "Bericht: März?.txt");
  // The colon and the question mark become underscores here, while source_name above keeps them.
  // The id in front is what makes the name unique.
  EXPECT_EQ(stored->stored_name, stored->id + "_Bericht_ März_.txt");
  EXPECT_EQ(stored->relative_path, "attachments/" + stored->stored_name);
  EXPECT_EQ(stored->size, 20);
  EXPECT_EQ(stored->mime_type, "text/plain");
  const fs::path copy = data_ / stored->relative_path;
  EXPECT_EQ(read_file(copy), "Inhalt des Berichts\n");
  // Hashing the copy again shows that the recorded checksum describes the stored bytes.
  EXPECT_EQ(stored->checksum, *sha256_file_hex(copy));
  EXPECT_EQ(read_file(source), "Inhalt des Berichts\n");

  // Mode 0600 whatever the source's bits, in a 0700 folder.
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((data_ / "attachments").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A second upload of the same file is a second copy; only copies remain.
  auto again = store_uploaded_file(source);
  ASSERT_TRUE(again);
  EXPECT_NE(again->stored_name, stored->stored_name);
  // Exactly two entries also means that no temporary file is left behind.
  EXPECT_EQ(stored_entries().size(), 2u);
}

TEST_F(StoredFilesTest, MimeTypeComesFromTheContentAndLinksAreFollowed) {
  const fs::path target = file("scan.bin", "%PDF-1.4 rest");
  const fs::path link = src_ / "Rechnung.txt";
  // Three sources disagree here: the link says .txt, its target .bin, and the content is a PDF.
  // The name comes from the link, the type from the content, and the copy is a file of its own.
  fs::create_symlink(target, link);
  auto stored = store_uploaded_file(link);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->source_name, "Rechnung.txt");
  EXPECT_EQ(stored->mime_type, "application/pdf");
  EXPECT_FALSE(fs::is_symlink(data_ / stored->relative_path));

  // An empty file has no leading bytes to recognise, so its extension decides.
  auto empty = store_uploaded_file(file("leer.PNG", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0);
  EXPECT_EQ(empty->mime_type, "image/png");
  EXPECT_EQ(empty->checksum, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(StoredFilesTest, FileOfExactlyTheLimitIsStoredOneByteMoreIsRefusedBeforeCopying) {
  auto stored = store_uploaded_file(sized_file("limit.bin", commands::kMaxStoredFileBytes));
  ASSERT_TRUE(stored) << stored.error();
  // 50 times 1024 times 1024 bytes.
  EXPECT_EQ(stored->size, 52'428'800);
  EXPECT_EQ(fs::file_size(data_ / stored->relative_path), 52'428'800u);
  // Removed so that the final check shows that the refused file left nothing.
  fs::remove(data_ / stored->relative_path);

  EXPECT_EQ(store_uploaded_file(sized_file("over.bin", commands::kMaxStoredFileBytes + 1)).error(),
            "E_VALIDATION: file too large (max 50 MB)");
  EXPECT_TRUE(stored_entries().empty());
}

TEST_F(StoredFilesTest, ASourceLongerThanItsSizeSaidStopsAtTheLimitAndLeavesNothing) {
  // /proc files are regular files of size 0 with content: the copy ends at
  // the limit, not at the size the check saw.
  auto whole = store_uploaded_file("/proc/self/maps");
  ASSERT_TRUE(whole) << whole.error();
  // Also ensures that the source is longer than the limit of 100 passed below. The error text
  // names 50 MB whatever limit is passed.
  EXPECT_GT(whole->size, 100);
  fs::remove(data_ / whole->relative_path);
  EXPECT_EQ(store_uploaded_file("/proc/self/maps", 100).error(), "E_VALIDATION: file too large (max 50 MB)");
  EXPECT_TRUE(stored_entries().empty());
}

TEST_F(StoredFilesTest, RefusesWhatIsNotARegularFileAtOnce) {
  const fs::path fifo = src_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(store_uploaded_file(fifo).error(), "E_VALIDATION: not a regular file");
  // This device can be read without end, so it has to be refused by its type, not by running into
  // the size limit.
  EXPECT_EQ(store_uploaded_file("/dev/zero").error(), "E_VALIDATION: not a regular file");
  EXPECT_EQ(store_uploaded_file(src_).error(), "E_VALIDATION: not a regular file");
  EXPECT_EQ(store_uploaded_file(src_ / "missing.txt").error(), "E_NOT_FOUND: file not found");
  EXPECT_TRUE(stored_entries().empty());
}

TEST_F(StoredFilesTest, StoredFilesAreFoundOnlyInsideTheAttachmentsFolder) {
  auto stored = store_uploaded_file(file("ok.txt", "ok"));
  ASSERT_TRUE(stored);
  auto found = resolve_stored_file(stored->relative_path);
  ASSERT_TRUE(found) << found.error();
  // The result is the absolute path with links resolved, not the relative one passed in.
  EXPECT_EQ(*found, fs::canonical(data_ / stored->relative_path));

  // These targets exist, apart from what the host provides, so a refusal below is about where a
  // path leads and not about a missing file.
  write_file(data_ / "vault.json", "{}");
  write_file(root_ / "x", "outside");
  fs::create_symlink("/etc/hostname", data_ / "attachments" / "link-out");
  fs::create_symlink(data_ / "vault.json", data_ / "attachments" / "link-vault");
  // Covers climbing out with "..", a file beside the attachments folder, an absolute path, links
  // leading out of the folder and the folder itself. The link to vault.json is refused although
  // its target lies within the data directory.
  for (const std::string& rel : {std::string("../x"), std::string("attachments/../vault.json"), std::string("vault.json"),
                                (root_ / "x").string(),
                                std::string("attachments/link-out"), std::string("attachments/link-vault"),
                                std::string("attachments"), std::string("")}) {
    EXPECT_EQ(resolve_stored_file(rel).error(), "E_VALIDATION: invalid file path") << rel;
  }
  fs::remove(data_ / stored->relative_path);
  // The path is still well formed and inside the folder, so the answer changes from invalid to not
  // found.
  EXPECT_EQ(resolve_stored_file(stored->relative_path).error(), "E_NOT_FOUND: file not found");
}

TEST_F(StoredFilesTest, TheRuleOfConfinementIsLexicalAndResolved) {
  fs::create_directories(data_ / "attachments");
  fs::path out;
  // The path need not exist yet; out receives its resolved form.
  EXPECT_TRUE(commands::path_is_confined("attachments/not-yet-there", data_, out));
  EXPECT_EQ(out, fs::weakly_canonical(data_ / "attachments" / "not-yet-there"));
  // This would resolve to a place inside attachments, yet the ".." in the text is enough to refuse
  // it.
  EXPECT_FALSE(commands::path_is_confined("attachments/a/../b", data_, out));
  EXPECT_FALSE(commands::path_is_confined("/abs/attachments/x", data_, out));
  EXPECT_FALSE(commands::path_is_confined("logs/brisel.log", data_, out));
}

}  // namespace
}  // namespace brisel::test
