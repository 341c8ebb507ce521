// Copies into the attachments folder, their checksums, and finding them again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/stored_files/stored_files.hpp"
#include "fs/safe_file.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "brisel_lib::commands::stored_files";
constexpr std::string_view kFolder = "attachments";
constexpr std::size_t kHashBlock = 8192;
constexpr std::size_t kCopyBlock = 128 * 1024;
constexpr std::size_t kStoreHeadBytes = 8;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string os_error(int err) { return paths::os_error_text(err); }

// read(2) retried on EINTR; -1 with errno on failure.
ssize_t read_some(int fd, std::uint8_t* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

struct CopyOutcome {
  std::uint64_t size = 0;
  std::string checksum;
  std::array<std::uint8_t, kStoreHeadBytes> head{};
  std::size_t head_len = 0;
};

// Streams `source_fd` into `target` through the safe writer (temporary
// file created 0600 without following a link, fsync'ed and renamed). The
// checksum and the first bytes come from the blocks as they are written, so
// the source is read once; more than `limit` bytes end the copy with
// kFileTooLarge, a failing read with its own text. After any failure nothing
// of the copy remains.
Result<CopyOutcome> stream_copy(int source_fd, const fs::path& target, std::uint64_t limit) {
  CopyOutcome r;
  core::Sha256Stream hash;
  std::vector<std::uint8_t> buf(kCopyBlock);
  // A refusal of the copy itself, answered in place of the writer's text.
  std::optional<std::string> refused;
  auto produce = [&](const files::ByteWriter& write) -> int {
    for (;;) {
      const ssize_t got = read_some(source_fd, buf.data(), buf.size());
      if (got < 0) {
        const int err = errno;
        refused = os_error(err);
        return err;
      }
      if (got == 0) return 0;
      const auto n = static_cast<std::size_t>(got);
      r.size += n;
      if (r.size > limit) {
        refused = std::string(kFileTooLarge);
        return EFBIG;
      }
      if (r.head_len < kStoreHeadBytes) {
        const std::size_t take = std::min(kStoreHeadBytes - r.head_len, n);
        std::copy_n(buf.begin(), take, r.head.begin() + static_cast<std::ptrdiff_t>(r.head_len));
        r.head_len += take;
      }
      hash.update({buf.data(), n});
      if (const int err = write({buf.data(), n}); err != 0) return err;
    }
  };
  if (auto written = files::write_file_streamed(target, produce); !written) {
    return fail(refused ? std::move(*refused) : std::move(written.error()));
  }
  r.checksum = core::hex_encode(hash.finish());
  return r;
}

}  // namespace

Result<std::string> sha256_file_hex(const fs::path& path) {
  // Non-blocking, so a FIFO in place of a stored file fails instead of hanging.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) return fail(os_error(errno));
  core::Sha256Stream hash;
  std::array<std::uint8_t, kHashBlock> buf{};
  for (;;) {
    const ssize_t got = read_some(fd.get(), buf.data(), buf.size());
    if (got < 0) return fail(os_error(errno));
    if (got == 0) break;
    hash.update({buf.data(), static_cast<std::size_t>(got)});
  }
  return core::hex_encode(hash.finish());
}

Result<StoredFile> store_uploaded_file(const fs::path& source, std::uint64_t max_bytes) {
  // Only a regular file is copied: a FIFO would block for ever, and a device
  // such as /dev/zero would never end.
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(std::string(kFileNotFound));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFile));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(std::string(kFileTooLarge));

  // Everything below reads the one descriptor, so a path swapped after the
  // checks cannot change what is stored.
  const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in.ok()) return fail(errno == ENOENT ? std::string(kFileNotFound) : os_error(errno));
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0) return fail(os_error(errno));
  if (!S_ISREG(opened.st_mode)) return fail(std::string(kNotRegularFile));

  const fs::path folder = paths::resolve_data_dir() / kFolder;
  BRISEL_CHECK(paths::create_dir_all(folder));

  StoredFile f;
  f.id = core::uuid_v4();
  f.source_name = source_file_name(source);
  f.stored_name = f.id + "_" + sanitize_file_name(f.source_name);
  BRISEL_TRY(auto copy, stream_copy(in.get(), folder / f.stored_name, max_bytes));
  f.size = static_cast<std::int64_t>(copy.size);
  f.mime_type = detect_mime_type_of({copy.head.data(), copy.head_len}, source);
  f.relative_path = std::string(kFolder) + "/" + f.stored_name;
  f.checksum = std::move(copy.checksum);
  return f;
}

void discard_stored_file(const StoredFile& file, std::string_view log_target) {
  fs::path full;
  if (!path_is_confined(file.relative_path, paths::resolve_data_dir(), full)) return;
  std::error_code ec;
  if (!fs::remove(full, ec) || ec) {
    logging::warn(log_target, "Kopie der hochgeladenen Datei nicht entfernt ({}): {}", paths::path_text(full),
                  ec ? paths::os_error_text(ec.value()) : std::string("not found"));
  }
}

bool path_is_confined(const std::string& rel, const fs::path& data_dir, fs::path& out) {
  const fs::path p(rel);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(data_dir / kFolder, ec);
  if (ec) return false;
  const fs::path full = fs::weakly_canonical(data_dir / p, ec);
  if (ec) return false;
  auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  if (b != base.end() || f == full.end()) return false;
  out = full;
  return true;
}

Result<ResolvedFile> resolve_stored_file_paths(const std::string& rel) {
  const fs::path data_dir = paths::resolve_data_dir();
  fs::path confined;
  if (!path_is_confined(rel, data_dir, confined)) return fail(std::string(kInvalidFilePath));
  ResolvedFile r{data_dir / rel, {}};
  std::error_code ec;
  r.canonical = fs::canonical(r.joined, ec);
  if (ec) return fail(std::string(kFileNotFound));
  // A link put in place between the two looks would resolve elsewhere.
  if (r.canonical != confined) return fail(std::string(kInvalidFilePath));
  return r;
}

Result<fs::path> resolve_stored_file(const std::string& rel) {
  BRISEL_TRY(auto r, resolve_stored_file_paths(rel));
  return r.canonical;
}

}  // namespace brisel::commands
