// The ZIP layer: libzip reads the end-of-central-directory record, the
// central directory and each entry's local header; stored and BZIP2 entries
// are decoded by libzip, every other method is read raw and decoded by
// decoders.cpp. Whoever decodes, this stream counts the output against the
// caller's bound and a compression-ratio bound and checks the CRC-32 and the
// stated size at the end.
//
// Failure texts, as the import shows them:
//   the file has no end-of-central-directory record -> "invalid Zip archive: Could not find EOCD"
//   no entry of that exact name                     -> "specified file not found in archive"
//   entry encrypted                                 -> "unsupported Zip archive: Password required to decrypt file"
//   method neither libzip nor we decode             -> "unsupported Zip archive: Compression method not supported"
//   local header damaged                            -> "invalid Zip archive: Invalid local file header"
//   other damage                                    -> "invalid Zip archive: {detail}"
//   the system failed a read                        -> "i/o error: {system message}"
#include "commands/import/readers/zip/zip_archive.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "commands/import/model.hpp"
#include "commands/import/readers/zip/decoders.hpp"

namespace brisel::imports::zip {

namespace {

constexpr std::string_view kNotFound = "specified file not found in archive";
constexpr std::string_view kNoEocd = "invalid Zip archive: Could not find EOCD";
constexpr std::string_view kEncrypted = "unsupported Zip archive: Password required to decrypt file";
constexpr std::string_view kMethod = "unsupported Zip archive: Compression method not supported";
constexpr std::string_view kLocalHeader = "invalid Zip archive: Invalid local file header";
constexpr std::string_view kChecksum = "invalid Zip archive: Invalid checksum";
constexpr std::string_view kTruncated = "invalid Zip archive: Unexpected end of compressed data";
constexpr std::string_view kSizeMismatch = "invalid Zip archive: Entry size differs from the central directory";

// Output beyond this many times the compressed input read so far (plus the
// slack) is refused: ordinary documents stay far below it, a few kilobytes
// inflating to gigabytes do not.
constexpr std::uint64_t kMaxRatio = 1000;
constexpr std::uint64_t kRatioSlack = 1u << 20;
constexpr std::size_t kInputChunk = 64 * 1024;
constexpr std::size_t kPrimeBytes = 512;

std::string io_text(int sys_errno) { return fmt::format("i/o error: {}", std::strerror(sys_errno)); }

// Where a libzip failure arose, which decides what a vague code means.
enum class Stage : std::uint8_t { Open, Entry, Read };

std::string describe(const zip_error_t* error, Stage stage) {
  const int code = zip_error_code_zip(error);
  const int sys = zip_error_code_system(error);
  switch (code) {
    case ZIP_ER_NOZIP:
      return std::string(stage == Stage::Open ? kNoEocd : kLocalHeader);
    case ZIP_ER_NOENT:
      return stage == Stage::Open ? io_text(ENOENT) : std::string(kNotFound);
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
      return io_text(zip_error_system_type(error) == ZIP_ET_SYS && sys != 0 ? sys : EIO);
    case ZIP_ER_MEMORY:
      return io_text(ENOMEM);
    case ZIP_ER_MULTIDISK:
      return "unsupported Zip archive: Support for multi-disk files is not implemented";
    case ZIP_ER_COMPNOTSUPP:
      return std::string(kMethod);
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return std::string(kEncrypted);
    case ZIP_ER_CRC:
      return std::string(kChecksum);
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return std::string(kDataInvalid);
    case ZIP_ER_EOF:
      return std::string(stage == Stage::Entry ? kLocalHeader : kTruncated);
    case ZIP_ER_INVAL:
      // libzip's answer to an entry whose data, placed after its local
      // header, lie outside the file.
      if (stage != Stage::Open) {
        return std::string(kLocalHeader);
      }
      return "invalid Zip archive: Invalid central directory";
    case ZIP_ER_INCONS:
      return std::string(stage == Stage::Entry ? kLocalHeader : "invalid Zip archive: Invalid central directory");
    default:
      return fmt::format("invalid Zip archive: {}", zip_error_strerror(const_cast<zip_error_t*>(error)));
  }
}

// The archive handle and, for an archive in memory, its bytes; shared with
// the entry streams so a stream stays valid after its archive is moved or
// dropped. libzip reads every entry through the archive's one source, each
// read seeking to where its entry left off, so several entries may be open
// at once on the thread that reads them.
struct Handle {
  zip_t* archive = nullptr;
  std::string bytes;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (archive != nullptr) {
      zip_discard(archive);
    }
  }
};

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using FilePtr = std::unique_ptr<zip_file_t, FileCloser>;

class ZipEntryStream final : public EntryStream {
 public:
  struct Expect {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
  };

  ZipEntryStream(std::shared_ptr<Handle> handle, FilePtr file, std::unique_ptr<Decoder> decoder, Expect expect,
                 std::uint64_t max_bytes)
      : handle_(std::move(handle)),
        file_(std::move(file)),
        decoder_(std::move(decoder)),
        expect_(expect),
        max_bytes_(max_bytes) {
    if (decoder_) {
      input_.resize(kInputChunk);
    }
  }

  // Reads the first bytes, which makes libzip read the local header: a
  // damaged header or a failing read fails the opening of the entry; damage
  // found in the data is left for the first read.
  Status prime() {
    Result<std::size_t> r = 0;
    if (decoder_) {
      r = fill().map([] { return std::size_t{0}; });
    } else {
      pending_.resize(kPrimeBytes);
      r = read_libzip(pending_.data(), pending_.size());
      pending_.resize(r ? *r : 0);
    }
    if (!r) {
      error_ = r.error();
      file_.reset();
      if (error_ == kLocalHeader || error_.rfind("i/o error", 0) == 0) {
        return fail(error_);
      }
    }
    return {};
  }

  Result<std::size_t> read(char* out, std::size_t n) override {
    if (!pending_.empty() && n > 0) {
      const std::size_t k = std::min(n, pending_.size() - pending_pos_);
      std::copy_n(pending_.data() + pending_pos_, k, out);
      pending_pos_ += k;
      if (pending_pos_ == pending_.size()) {
        pending_.clear();
        pending_pos_ = 0;
      }
      return k;
    }
    if (!error_.empty()) {
      return fail(error_);
    }
    if (done_ || n == 0) {
      return std::size_t{0};
    }
    auto r = decoder_ ? read_decoded(reinterpret_cast<std::uint8_t*>(out), n) : read_libzip(out, n);
    if (!r) {
      error_ = r.error();
      file_.reset();
    }
    return r;
  }

  std::uint64_t stated_size() const override { return expect_.size; }

 private:
  Result<std::size_t> read_libzip(char* out, std::size_t n) {
    const zip_int64_t got = zip_fread(file_.get(), out, n);
    if (got < 0) {
      return fail(describe(zip_file_get_error(file_.get()), Stage::Read));
    }
    // libzip decodes these whole; the ratio is judged on the entry's size.
    consumed_ = expect_.compressed;
    return account(reinterpret_cast<const std::uint8_t*>(out), static_cast<std::size_t>(got));
  }

  Result<std::size_t> read_decoded(std::uint8_t* out, std::size_t n) {
    for (;;) {
      if (in_pos_ == in_len_ && !in_end_) {
        BRISEL_CHECK(fill());
      }
      BRISEL_TRY(auto step, decoder_->run(input_.data() + in_pos_, in_len_ - in_pos_, in_end_, out, n));
      in_pos_ += step.consumed;
      if (step.produced > 0 || step.finished) {
        return account(out, step.produced, step.finished);
      }
      if (step.consumed == 0 && in_end_) {
        return fail(std::string(kTruncated));
      }
    }
  }

  Status fill() {
    const zip_int64_t got = zip_fread(file_.get(), input_.data(), input_.size());
    if (got < 0) {
      return fail(describe(zip_file_get_error(file_.get()), Stage::Read));
    }
    in_pos_ = 0;
    in_len_ = static_cast<std::size_t>(got);
    consumed_ += in_len_;
    in_end_ = got == 0 || consumed_ >= expect_.compressed;
    return {};
  }

  Result<std::size_t> account(const std::uint8_t* out, std::size_t got, bool finished = false) {
    produced_ += got;
    if (produced_ > max_bytes_) {
      return fail(fmt::format("entry exceeds the limit of {} bytes", max_bytes_));
    }
    if (produced_ > consumed_ * kMaxRatio + kRatioSlack) {
      return fail(fmt::format("entry exceeds the compression ratio limit of {}:1", kMaxRatio));
    }
    if (produced_ > expect_.size) {
      return fail(std::string(kSizeMismatch));
    }
    crc_ = crc32_z(crc_, out, got);
    if (got == 0 || finished) {
      BRISEL_CHECK(finish());
    }
    return got;
  }

  Status finish() {
    done_ = true;
    file_.reset();
    if (produced_ != expect_.size) {
      return fail(std::string(kSizeMismatch));
    }
    if (crc_ != expect_.crc) {
      return fail(std::string(kChecksum));
    }
    return {};
  }

  std::shared_ptr<Handle> handle_;
  FilePtr file_;
  std::unique_ptr<Decoder> decoder_;
  Expect expect_;
  std::uint64_t max_bytes_;
  std::vector<std::uint8_t> input_;
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  bool in_end_ = false;
  std::uint64_t consumed_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
  std::string error_;
  std::string pending_;
  std::size_t pending_pos_ = 0;
};

Result<std::unique_ptr<EntryStream>> open_at(const std::shared_ptr<Handle>& handle, zip_uint64_t at,
                                             std::uint64_t max_bytes) {
  zip_t* za = handle->archive;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, at, ZIP_FL_ENC_RAW, &st) != 0) {
    return fail(describe(zip_get_error(za), Stage::Entry));
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    return fail(std::string(kEncrypted));
  }
  const auto method = static_cast<std::uint16_t>(st.comp_method);
  std::unique_ptr<Decoder> decoder;
  zip_flags_t flags = 0;
  if (method != kMethodStored && method != kMethodBzip2) {
    auto made = make_decoder(method, st.size);
    if (!made) {
      return fail(std::string(kMethod));
    }
    decoder = std::move(*made);
    flags = ZIP_FL_COMPRESSED;
  } else if (zip_compression_method_supported(st.comp_method, 0) == 0) {
    return fail(std::string(kMethod));
  }
  zip_file_t* file = zip_fopen_index(za, at, flags);
  if (file == nullptr) {
    return fail(describe(zip_get_error(za), Stage::Entry));
  }
  const ZipEntryStream::Expect expect{st.size, static_cast<std::uint32_t>(st.crc), st.comp_size};
  auto stream = std::make_unique<ZipEntryStream>(handle, FilePtr(file), std::move(decoder), expect, max_bytes);
  BRISEL_CHECK(stream->prime());
  return std::unique_ptr<EntryStream>(std::move(stream));
}

}  // namespace

struct Archive::Impl {
  std::shared_ptr<Handle> handle;
  std::vector<std::string> names;
  // Exact byte names; the first of duplicate names wins, as a directory
  // scan in order would find it.
  std::unordered_map<std::string, zip_uint64_t> index;

  static Result<std::unique_ptr<Impl>> open(std::shared_ptr<Handle> handle, zip_source_t* source) {
    zip_error_t error;
    zip_error_init(&error);
    handle->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (handle->archive == nullptr) {
      zip_source_free(source);
      std::string text = describe(&error, Stage::Open);
      zip_error_fini(&error);
      return fail(std::move(text));
    }
    zip_error_fini(&error);
    auto impl = std::make_unique<Impl>();
    const zip_int64_t count = zip_get_num_entries(handle->archive, 0);
    impl->names.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* name = zip_get_name(handle->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      impl->names.emplace_back(name == nullptr ? "" : name);
      impl->index.emplace(impl->names.back(), static_cast<zip_uint64_t>(i));
    }
    impl->handle = std::move(handle);
    return impl;
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

Result<Archive> Archive::open(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    return fail(io_text(ec.value()));
  }
  // libzip takes an empty file for an empty archive; it has no directory.
  if (size == 0) {
    return fail(std::string(kNoEocd));
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
  if (source == nullptr) {
    std::string text = describe(&error, Stage::Open);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  zip_error_fini(&error);
  BRISEL_TRY(auto impl, Impl::open(std::make_shared<Handle>(), source));
  return Archive(std::move(impl));
}

Result<Archive> Archive::open_memory(std::string bytes) {
  if (bytes.empty()) {
    return fail(std::string(kNoEocd));
  }
  auto handle = std::make_shared<Handle>();
  handle->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(handle->bytes.data(), handle->bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = describe(&error, Stage::Open);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  zip_error_fini(&error);
  BRISEL_TRY(auto impl, Impl::open(std::move(handle), source));
  return Archive(std::move(impl));
}

std::vector<std::string> Archive::names() const { return impl_->names; }

Result<std::unique_ptr<EntryStream>> Archive::open_entry(std::string_view name, std::uint64_t max_bytes) const {
  const auto found = impl_->index.find(std::string(name));
  if (found == impl_->index.end()) {
    return fail(std::string(kNotFound));
  }
  return open_at(impl_->handle, found->second, max_bytes);
}

Result<std::string> Archive::read_entry(std::string_view name, std::uint64_t max_bytes) const {
  BRISEL_TRY(auto stream, open_entry(name, max_bytes));
  std::string out;
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + kChunk);
    BRISEL_TRY(const std::size_t got, stream->read(out.data() + at, kChunk));
    out.resize(at + got);
    if (got == 0) {
      return out;
    }
  }
}

}  // namespace brisel::imports::zip
