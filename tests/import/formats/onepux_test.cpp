// The 1PUX archive reader on the ZIP layer: the texts of each failure, the
// bound on what export.data inflates to, and every compression method.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "commands/import/loader.hpp"
#include "commands/import/readers/formats/structured.hpp"
#include "import/import_fixture.hpp"
#include "import/zip/zip_writer.hpp"
#include "sheet_text.hpp"
#include "support/build_paths.hpp"

namespace brisel::imports {
namespace {

using test::ImportFiles;
using test::shown_error;
using test::sheet_text;
using test::TextRows;

using zip::testing::build_zip;
using zip::testing::RawEntry;
using zip::testing::stored;

// Raw Deflate of `size` zero bytes, produced a mebibyte at a time.
RawEntry deflated_zeros(std::string name, std::uint64_t size) {
  z_stream z{};
  // Negative window bits select raw Deflate without zlib header and trailer, the form a ZIP entry
  // holds.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::uint32_t crc = 0;
  char buf[1 << 16];
  // The loop has no condition and leaves through the break after Z_FINISH. A size of 0 therefore
  // still makes one pass, which is needed to end the stream; 300 MiB take 300 passes.
  for (std::uint64_t left = size;;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= n;
    // ZIP records the checksum of the uncompressed bytes, so it runs over the input and not over
    // out.
    crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(n)));
    // zlib may declare next_in without const; deflate does not write to its input, so the one
    // block of zeros serves all passes.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    // left is already reduced here, so the pass that feeds the last bytes is also the one that
    // finishes the stream.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    // A completely filled buffer means more output may be pending, so deflate runs again with a
    // fresh one. Space left over means the input of this pass has been taken in.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) {
      EXPECT_EQ(rc, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&z);
  RawEntry e;
  e.name = std::move(name);
  // 8 is the ZIP number for Deflate; the size set below is the uncompressed length.
  e.method = 8;
  e.data = std::move(out);
  e.crc = crc;
  e.size = size;
  return e;
}

// The account carries attrs alone and adds no row, so the item is expected as the single row. Its
// one tag comes out as plain "Kunde" and its category code unchanged.
const char* const kExport = R"({"accounts": [{"attrs": {"name": "Max"}}],
  "items": [{"title": "Mail", "username": "max", "password": "pw", "urls": [{"url": "https://mail.example"}],
             "category": "001", "tags": ["Kunde"]}]})";

struct OnePux : ::testing::Test {
  ImportFiles files;
  // Gives the error text alone, empty if the read succeeded; tests that need rows call the reader
  // themselves.
  std::string read(const std::string& name, const std::string& bytes) {
    return shown_error(read_1pux_archive(files.write(name, bytes), name));
  }
};

TEST_F(OnePux, ReadsExportDataAsA1PasswordDocument) {
  AppState app;
  // Goes through the loader, so the upper-case extension has to be recognised as well. The picture
  // comes first in the archive to show that export.data is found by name and not by position.
  auto r = load_import_file(app, files.write("Tresor.1PUX", build_zip({stored("files/a.png", std::string(5000, 'x')),
                                                                         stored("export.data", kExport)}))
                                     .string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)->format, "1password");
  EXPECT_EQ((*r)->file_name, "Tresor.1PUX");
  ASSERT_EQ((*r)->sheets.size(), 1u);
  EXPECT_EQ((*r)->sheets[0].headers,
            (std::vector<std::string>{"Title", "Username", "Password", "URL", "Notes", "Category", "Tags"}));
  EXPECT_EQ((*r)->sheets[0].rows,
            (std::vector<std::vector<std::string>>{{"Mail", "max", "pw", "https://mail.example", "", "001", "Kunde"}}));
}

// An export as 1Password writes it: accounts -> vaults -> items, each item
// with its overview and details (tests/import/formats/fixtures/make_1pux.py).
TEST_F(OnePux, ReadsTheNestedAccountsVaultsAndItems) {
  const auto path = ::brisel::test::tests_dir() / "import" / "formats" / "fixtures" / "nested.1pux";
  auto r = read_1pux_archive(path, "nested.1pux");
  ASSERT_TRUE(r) << shown_error(r);
  EXPECT_EQ(r->format, "1password");
  const TextRows rows = sheet_text(*r);
  // The first row is the header; rows[0] and begin() + 1 below need it to exist.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Title", "Username", "Password", "URL", "Notes", "Category", "Tags"}));
  // Several tags are joined with a comma and a blank. The literal for the second title is split
  // because a hex escape takes in all hex digits that follow: an unsplit "\xBCd" would swallow the
  // d.
  const TextRows want = {
      {"Router Kunde Nord", "admin", "Nord-Passwort-2024!", "https://router.nord.example", "Keller links", "001",
       "netz, kunde"},
      {"Fileserver S\xC3\xBC"
       "d",
       "svc-backup", "Sued-Server-99", "smb://fs.sued.example", "", "110", "server"},
      {"Datenbank Warenwirtschaft", "erp", "Erp-Db-2025", "db.nord.example", "", "102", ""},
      {"Altes Portal", "alt", "alt-pw", "https://portal.alt.example", "", "001", ""},
      {"Notfallplan", "", "", "", "Erst Strom, dann Netz.", "003", ""},
      {"WLAN B\xC3\xBCro", "", "Wlan-Buero-7", "", "", "005", ""},
      {"Mail", "max@privat.example", "Mail-Pw-1", "https://mail.privat.example", "", "001", "privat"},
      {"Firmenkarte", "", "", "", "", "002", ""},
  };
  EXPECT_EQ(TextRows(rows.begin() + 1, rows.end()), want);

  // The flat form beside nested accounts: an element without `vaults` is
  // still an entry of its own.
  auto mixed = read_1password_json(R"({"accounts": [{"title": "Flach", "username": "f"},
      {"attrs": {"name": "A"}, "vaults": [{"items": [{"overview": {"title": "Tief"}, "categoryUuid": "003"}]}]}]})",
                                   "x.json");
  ASSERT_TRUE(mixed) << shown_error(mixed);
  // The flat element names no category and gets "login"; the nested item keeps the code from its
  // categoryUuid.
  EXPECT_EQ(sheet_text(*mixed),
            (TextRows{rows[0], {"Flach", "f", "", "", "", "login", ""}, {"Tief", "", "", "", "", "003", ""}}));
}

TEST_F(OnePux, FailureTexts) {
  std::string empty_archive;
  // Signature plus 18 zero bytes make the 22-byte end record of an archive without entries. It
  // opens as a ZIP, so the failure is the missing entry and not the archive.
  zip::testing::put32(empty_archive, 0x06054b50);
  empty_archive += std::string(18, '\0');
  std::string bad_crc = build_zip({stored("export.data", kExport)});
  // Index 46 is the o of "accounts", and flipping its lowest bit makes it an n. The data stays
  // valid UTF-8 and valid JSON, so the checksum is what can give the change away.
  bad_crc[30 + 11 + 5] ^= 0x01;  // a byte of the data, after the local header and name
  RawEntry unsupported = stored("export.data", kExport);
  unsupported.method = 98;  // PPMd
  // Failures to find or open the entry read "nicht gefunden", failures while taking its bytes read
  // "lesen". The entry name must match exactly: another case, a directory in front or a longer
  // name do not count.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "Parser-Fehler: 1PUX ZIP: invalid Zip archive: Could not find EOCD"},
      {empty_archive, "Parser-Fehler: export.data nicht gefunden: specified file not found in archive"},
      {build_zip({stored("Export.data", kExport)}),
       "Parser-Fehler: export.data nicht gefunden: specified file not found in archive"},
      {build_zip({stored("dir/export.data", kExport), stored("export.data.bak", kExport)}),
       "Parser-Fehler: export.data nicht gefunden: specified file not found in archive"},
      {build_zip({unsupported}),
       "Parser-Fehler: export.data nicht gefunden: unsupported Zip archive: Compression method not supported"},
      {build_zip({stored("export.data", "{\"items\": [{\"title\": \"\xFF\"}]}")}),
       "Parser-Fehler: export.data lesen: stream did not contain valid UTF-8"},
      {build_zip({stored("export.data", "not json")}),
       "Parser-Fehler: 1Password JSON: parse error at line 1, column 2: syntax error while parsing value - invalid literal"},
      {build_zip({stored("export.data", R"({"accounts": [{"attrs": {"name": "Max"}, "vaults": []}]})")}),
       "Parser-Fehler: 1Password-Export enthält keine Einträge"},
  };
  for (const auto& [bytes, error] : cases) EXPECT_EQ(read("export.1pux", bytes), error) << bytes.substr(0, 30);
  // Only the front of the message is fixed here; the rest is the ZIP layer's wording.
  EXPECT_EQ(read("crc.1pux", bad_crc).rfind("Parser-Fehler: export.data lesen: ", 0), 0u) << read("crc.1pux", bad_crc);
  EXPECT_EQ(shown_error(read_1pux_archive(files.dir / "missing.1pux", "missing.1pux")),
            "Datei konnte nicht gelesen werden: No such file or directory (os error 2)");
}

TEST_F(OnePux, ExportDataInflatesOnlyUpToItsBound) {
  // 300 MiB of zeros from a few hundred kilobytes: the ZIP layer's ratio check.
  const std::string bomb = build_zip({deflated_zeros("export.data", 300ull << 20)});
  // Under 2 MiB for 300 MiB shows that the zeros really were compressed. Deflate cannot pass about
  // 1032:1, so zeros exceed the limit of 1000:1 by little. The entry is also larger than 256 MiB,
  // and the expected text shows that the ratio is reported first.
  ASSERT_LT(bomb.size(), 2u << 20);
  EXPECT_EQ(read("bomb.1pux", bomb), "Parser-Fehler: export.data lesen: entry exceeds the compression ratio limit of 1000:1");

  // A stored entry one byte past 256 MiB: no ratio to judge, the reader's own
  // bound. The zeros are a hole of a sparse file.
  constexpr std::uint64_t kOver = (256ull << 20) + 1;
  RawEntry big;
  big.name = "export.data";
  big.size = kOver;
  const std::string zeros(1 << 20, '\0');
  uLong crc = 0;
  // 256 full blocks and a last one of a single byte, giving the entry the checksum its zeros
  // really have.
  for (std::uint64_t left = kOver; left > 0;) {
    const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), n);
    left -= n;
  }
  big.crc = static_cast<std::uint32_t>(crc);
  // The archive built with an empty data field; its sizes and the central
  // directory's offset then set for the data, which is written as a hole.
  std::string shell = build_zip({big});
  // 30 bytes of fixed local header and 11 of name give 41. With no data in the shell, the central
  // directory starts there too.
  const std::size_t data_at = 30 + big.name.size();
  // Overwrites four bytes in place, so the length of shell and the offsets used after it stay
  // valid. The values must fit 32 bits; the largest, 41 + 268,435,457 = 268,435,498, does.
  auto set32 = [&shell](std::size_t at, std::uint64_t v) {
    std::string le;
    zip::testing::put32(le, static_cast<std::uint32_t>(v));
    shell.replace(at, 4, le);
  };
  set32(18, kOver);                        // local header: compressed size
  set32(data_at + 20, kOver);              // central directory: compressed size
  set32(shell.size() - 22 + 16, data_at + kOver);  // end record: directory offset
  const auto path = files.dir / "big.1pux";
  {
    // The inner block ends the stream's life, so everything is flushed and closed before the
    // reader opens the file.
    std::ofstream out(path, std::ios::binary);
    out.write(shell.data(), static_cast<std::streamsize>(data_at));
    // Seeking past the end and writing there leaves a gap that reads as zeros, which becomes the
    // entry's data.
    out.seekp(static_cast<std::streamoff>(data_at + kOver));
    out.write(shell.data() + data_at, static_cast<std::streamsize>(shell.size() - data_at));
  }
  EXPECT_EQ(shown_error(read_1pux_archive(path, "big.1pux")),
            "Parser-Fehler: export.data lesen: entry exceeds the limit of 268435456 bytes");
}

TEST_F(OnePux, EveryMethodReadsTheSameExport) {
  const auto dir = ::brisel::test::tests_dir() / "import" / "zip" / "fixtures";
  // Holds the rows of the stored archive, the first in the list; the compressed ones are measured
  // against it.
  std::optional<TextRows> first;
  std::size_t methods = 0;
  for (const char* name : {"stored", "deflate", "deflate64", "bzip2", "lzma", "xz", "zstd"}) {
    const auto path = dir / ("export-" + std::string(name) + ".zip");
    // Checked separately so that an absent fixture is reported by its path and not as a reader
    // error.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto r = read_1pux_archive(path, "x.1pux");
    ASSERT_TRUE(r) << name << ": " << shown_error(r);
    if (!first) first = sheet_text(*r);
    EXPECT_EQ(sheet_text(*r), *first) << name;
    ++methods;
  }
  EXPECT_EQ(methods, 7u);
  // Encryption is refused when the entry is opened, hence the "nicht gefunden" prefix.
  EXPECT_EQ(shown_error(read_1pux_archive(dir / "export-encrypted.zip", "x.1pux")),
            "Parser-Fehler: export.data nicht gefunden: unsupported Zip archive: Password required to decrypt file");
}

}  // namespace
}  // namespace brisel::imports
