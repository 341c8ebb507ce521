/*
 * Checks Archive and EntryStream against prepared archives and against ones built in memory with
 * single fields or bytes falsified. Failures are expected at three stages, each with its exact
 * text: opening the archive, opening an entry, and reading it. An entry opens with a byte bound
 * that is enforced during reading, so a bound that is too small still yields a stream. Entries are
 * read whole through read_entry(), or piece by piece until a read returns 0.
 */
#include "commands/import/readers/zip/zip_archive.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/zip/zip_writer.hpp"
#include "support/build_paths.hpp"

namespace brisel::imports::zip {
namespace {

using testing::build_zip;
using testing::crc_of;
using testing::deflated;
using testing::RawEntry;
using testing::stored;

const std::filesystem::path kFixtures = ::brisel::test::tests_dir() / "import/zip/fixtures";
constexpr std::uint64_t kBound = 1u << 20;

// A file that can't be opened yields an empty string, not an error, so callers that depend on the
// content have to check for that.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns a fresh directory and deletes it with its content on destruction. Copying is disabled
// because a second owner would delete the same directory again.
class TempDir {
 public:
  TempDir() {
    // mkdtemp() replaces the X characters in place, so it needs a writable string and not the
    // path's own constant buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "brisel-zip-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    const auto p = path_ / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Turns success into a visible marker, so a comparison with an expected error fails with a
// readable message when no error came.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("<no error>") : r.error();
}

// Reads a whole entry in reads of `chunk` bytes, so decoders are resumed at
// every possible point.
Result<std::string> read_in_chunks(const Archive& a, std::string_view name, std::size_t chunk,
                                   std::uint64_t bound = kBound) {
  BRISEL_TRY(auto stream, a.open_entry(name, bound));
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    BRISEL_TRY(const std::size_t got, stream->read(buf.data(), chunk));
    // Zero bytes mean the end of the entry. A read may also return fewer bytes than asked without
    // being the last, which is why only the first `got` bytes are appended.
    if (got == 0) {
      return out;
    }
    out.append(buf, 0, got);
  }
}

TEST(ZipMethods, EveryMethodReadsTheSameExport) {
  const std::string expected = slurp(kFixtures / "export.json");
  // Guards against a missing fixture, whose empty text would otherwise be the reference for all
  // the methods below.
  ASSERT_FALSE(expected.empty());
  for (const char* method : {"stored", "deflate", "deflate64", "bzip2", "lzma", "xz", "zstd"}) {
    SCOPED_TRACE(method);
    auto archive = Archive::open(kFixtures / (std::string("export-") + method + ".zip"));
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(archive->names(), std::vector<std::string>{"export.data"});
    auto whole = archive->read_entry("export.data", kBound);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, expected);
    // Reads of 1 and 7 bytes make a decoder stop in the middle of its output again and again; 4096
    // is a more usual size.
    for (std::size_t chunk : {1, 7, 4096}) {
      auto pieces = read_in_chunks(*archive, "export.data", chunk);
      ASSERT_TRUE(pieces) << pieces.error();
      EXPECT_EQ(*pieces, expected) << chunk;
    }
    // The same from memory, and a bound one byte short of the entry.
    auto in_memory = Archive::open_memory(slurp(kFixtures / (std::string("export-") + method + ".zip")));
    ASSERT_TRUE(in_memory) << in_memory.error();
    EXPECT_EQ(in_memory->read_entry("export.data", kBound).value_or(""), expected);
    // The bound is inclusive: one byte less than the entry's size fails, and exactly its size, as
    // checked next, passes.
    EXPECT_EQ(error_of(in_memory->read_entry("export.data", expected.size() - 1)),
              "entry exceeds the limit of " + std::to_string(expected.size() - 1) + " bytes");
    EXPECT_TRUE(in_memory->read_entry("export.data", expected.size()));
  }
}

TEST(ZipMethods, Deflate64ReachesBackSixtyFourKilobytes) {
  // 34 KiB of text, a run of 100,000 bytes, the text twice more: matches at
  // distances past 32 KiB and long runs; the CRC-32 and the size vouch for
  // the output.
  auto archive = Archive::open(kFixtures / "long-deflate64.zip");
  ASSERT_TRUE(archive) << archive.error();
  for (std::size_t chunk : {1000, 65536}) {
    auto text = read_in_chunks(*archive, "long.txt", chunk);
    ASSERT_TRUE(text) << text.error();
    // 3 * 34 * 1024 + 100000 is 204,448 bytes, within kBound. The run of x starts right after the
    // first copy of the text, at offset 34,816.
    EXPECT_EQ(text->size(), 3u * 34 * 1024 + 100000);
    EXPECT_EQ(text->substr(34 * 1024, 100000), std::string(100000, 'x'));
  }
}

TEST(ZipErrors, OpeningFailuresCarryTheTableTexts) {
  TempDir dir;
  const std::string eocd = "invalid Zip archive: Could not find EOCD";
  EXPECT_EQ(error_of(Archive::open(dir.write("text.1pux", "just some text\n"))), eocd);
  EXPECT_EQ(error_of(Archive::open(dir.write("empty.1pux", ""))), eocd);
  EXPECT_EQ(error_of(Archive::open_memory("")), eocd);
  // The signature is there, but an end record takes at least 22 bytes and this input has 14.
  EXPECT_EQ(error_of(Archive::open_memory("PK\x05\x06 too short")), eocd);
  // The tail is the operating system's own message for a path that does not exist.
  EXPECT_EQ(error_of(Archive::open(dir.path() / "missing.zip")),
            "i/o error: No such file or directory");
}

TEST(ZipErrors, LookupFailuresCarryTheTableTexts) {
  const std::string not_found = "specified file not found in archive";
  // An archive without entries, and names that differ in case or folder.
  auto empty = Archive::open_memory(build_zip({}));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->names().empty());
  EXPECT_EQ(error_of(empty->open_entry("export.data", kBound)), not_found);
  auto other = Archive::open_memory(build_zip({stored("Export.data", "{}"), stored("dir/export.data", "{}")}));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->names(), (std::vector<std::string>{"Export.data", "dir/export.data"}));
  // Names match byte for byte: a change of case, an added slash at either end, a missing folder
  // and an empty name are all refused.
  for (const char* name : {"export.data", "EXPORT.DATA", "export.data/", "/export.data", ""}) {
    EXPECT_EQ(error_of(other->read_entry(name, kBound)), not_found) << name;
  }
  EXPECT_EQ(other->read_entry("dir/export.data", kBound).value_or(""), "{}");

  auto encrypted = Archive::open(kFixtures / "export-encrypted.zip");
  // Encryption does not stop the archive from opening; the refusal comes with the entry.
  ASSERT_TRUE(encrypted) << encrypted.error();
  EXPECT_EQ(error_of(encrypted->open_entry("export.data", kBound)),
            "unsupported Zip archive: Password required to decrypt file");

  // Methods no one here decodes: Implode, PPMd.
  for (std::uint16_t method : {6, 98}) {
    RawEntry e = stored("export.data", "{}");
    // Only the method number changes while the data stay as stored, so the refusal depends on the
    // number alone and comes before any read.
    e.method = method;
    auto a = Archive::open_memory(build_zip({e}));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(error_of(a->open_entry("export.data", kBound)),
              "unsupported Zip archive: Compression method not supported")
        << method;
  }

  // A local header whose extra-field length sends the data past the end of
  // the file, for a libzip-decoded and a raw entry.
  for (const RawEntry& e : {stored("export.data", "{}"), deflated("export.data", "{}")}) {
    std::string bytes = build_zip({e});
    // Bytes 28 and 29 of a local header hold the extra-field length, low byte first, so this
    // claims 65,535 bytes. The central directory is untouched, which is why the archive itself
    // still opens.
    bytes[28] = '\xff';
    bytes[29] = '\xff';
    auto a = Archive::open_memory(bytes);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(error_of(a->open_entry("export.data", kBound)), "invalid Zip archive: Invalid local file header");
  }
}

TEST(ZipErrors, DamagedDataFailsTheRead) {
  const std::string text(5000, 'a');
  struct Case {
    const char* what;
    RawEntry entry;
    std::string error;
  };
  RawEntry wrong_crc_stored = stored("e", text);
  // Flipping one bit guarantees a checksum other than the right one, whatever the text is.
  wrong_crc_stored.crc ^= 1;
  RawEntry wrong_crc_deflate = deflated("e", text);
  wrong_crc_deflate.crc ^= 1;
  RawEntry garbage = deflated("e", text);
  // The lowest three bits of the first byte announce a final block of the reserved type 3, so
  // inflating fails at once.
  garbage.data = std::string("\xff\xff\xff\xff\xff\xff", 6);
  RawEntry cut = deflated("e", text);
  cut.data.resize(cut.data.size() / 2);
  RawEntry longer = deflated("e", text);
  // The data and the CRC stay right and only the stated size is off by one, 4999 here and 5001
  // below, so the size comparison is what must fail.
  longer.size = text.size() - 1;
  RawEntry shorter = deflated("e", text);
  shorter.size = text.size() + 1;
  // The literal is split because the 7 would otherwise be read as part of the hex escape. The
  // bytes begin like an xz signature but have a space where its closing zero byte belongs.
  RawEntry xz_garbage{"e", 95, "\xfd" "7zXZ garbage", crc_of(text), text.size(), 0};
  const Case cases[] = {
      {"stored, wrong CRC", wrong_crc_stored, "invalid Zip archive: Invalid checksum"},
      {"deflate, wrong CRC", wrong_crc_deflate, "invalid Zip archive: Invalid checksum"},
      {"deflate, garbage", garbage, "invalid Zip archive: Compressed data invalid"},
      {"deflate, cut short", cut, "invalid Zip archive: Unexpected end of compressed data"},
      {"deflate, longer than stated", longer, "invalid Zip archive: Entry size differs from the central directory"},
      {"deflate, shorter than stated", shorter, "invalid Zip archive: Entry size differs from the central directory"},
      {"xz, garbage", xz_garbage, "invalid Zip archive: Compressed data invalid"},
  };
  for (const auto& c : cases) {
    auto a = Archive::open_memory(build_zip({c.entry}));
    ASSERT_TRUE(a) << c.what << ": " << a.error();
    auto got = a->read_entry("e", kBound);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(error_of(got), c.error) << c.what;
  }
}

TEST(ZipBounds, TenGigabytesOfZerosAreRefusedEarly) {
  // Deflate blocks ended by a full flush do not reach back across it, so one
  // block of 1 MiB of zeros repeated 10,240 times is a valid stream of
  // 10 GiB; built in memory at about 10 MB.
  const std::string zeros(1u << 20, '\0');
  z_stream z{};
  // Negative window bits give raw deflate without the zlib header and trailer, the form a ZIP
  // entry holds.
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string block(1u << 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  // Z_OK, not Z_STREAM_END, is expected: a full flush completes the block on a byte boundary but
  // leaves the stream open, so copies can be joined end to end.
  ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  // avail_out is the unused rest of the buffer, so this keeps just the bytes deflate produced.
  block.resize(block.size() - z.avail_out);
  deflateEnd(&z);
  constexpr std::uint64_t kCopies = 10240;
  std::string stream;
  stream.reserve(block.size() * kCopies + 2);
  for (std::uint64_t i = 0; i < kCopies; ++i) {
    stream += block;
  }
  stream += std::string("\x03\x00", 2);  // a final empty block with fixed codes
  // The stated size is the true 10 GiB, kCopies << 20. The CRC can stay 0 because the read has to
  // fail before the end, where a checksum could be compared.
  RawEntry bomb{"sheet.xml", 8, std::move(stream), 0, kCopies << 20, 0};
  auto a = Archive::open_memory(build_zip({bomb}));
  ASSERT_TRUE(a) << a.error();
  // The bound is 1 GiB, a tenth of the stated size, and opening is still expected to succeed.
  auto s = a->open_entry("sheet.xml", std::uint64_t{1} << 30);
  ASSERT_TRUE(s) << s.error();
  std::string buf(1u << 16, '\0');
  std::uint64_t total = 0;
  for (;;) {
    auto got = (*s)->read(buf.data(), buf.size());
    if (!got) {
      // The prefix fits both the size limit and the compression ratio limit, so either of them may
      // stop the read first.
      EXPECT_EQ(got.error().rfind("entry exceeds the", 0), 0u) << got.error();
      break;
    }
    // A result of 0 would mean that the end was reached without a refusal.
    ASSERT_NE(*got, 0u) << "the bomb was read to its end";
    total += *got;
  }
  // Whatever was handed out before the refusal must itself stay within the bound.
  EXPECT_LE(total, std::uint64_t{1} << 30);
}

TEST(ZipBounds, TheRatioBoundRefusesWhatTheSizeBoundWouldLetThrough) {
  const std::string zeros(8u << 20, '\0');
  // CRC and size are correct and 8 MiB is far below the 1 GiB bound, so only the ratio can refuse
  // this entry. For that the packed data must be smaller than about 8,389 bytes, which a run of
  // zeros easily allows.
  RawEntry e{"e", 95, testing::xz_of(zeros), crc_of(zeros), zeros.size(), 0};
  auto a = Archive::open_memory(build_zip({e}));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(error_of(a->read_entry("e", std::uint64_t{1} << 30)), "entry exceeds the compression ratio limit of 1000:1");
}

TEST(ZipStreams, AnEntryStreamOutlivesItsArchiveAndFailsForGood) {
  const std::string text = "hello, archive";
  std::unique_ptr<EntryStream> s;
  {
    auto a = Archive::open_memory(build_zip({deflated("a", text)}));
    ASSERT_TRUE(a) << a.error();
    auto opened = a->open_entry("a", kBound);
    ASSERT_TRUE(opened) << opened.error();
    // The stream moves out of the block while the archive is destroyed at its end, so the reads
    // below work without the archive.
    s = std::move(*opened);
  }
  std::string buf(64, '\0');
  auto got = s->read(buf.data(), buf.size());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(buf.substr(0, *got), text);
  // An error would turn into 99, so a 0 shows a regular end and not a failure.
  EXPECT_EQ(s->read(buf.data(), buf.size()).value_or(99), 0u);

  auto small = Archive::open_memory(build_zip({stored("a", text)}));
  ASSERT_TRUE(small);
  // The text has 14 bytes, so the bound of 4 must fail the read. The second read checks that the
  // error persists and does not turn into an end of data.
  auto bounded = small->open_entry("a", 4);
  ASSERT_TRUE(bounded);
  EXPECT_FALSE((*bounded)->read(buf.data(), buf.size()));
  EXPECT_FALSE((*bounded)->read(buf.data(), buf.size())) << "a failed stream stays failed";
}

}  // namespace
}  // namespace brisel::imports::zip
