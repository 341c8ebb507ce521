#include "fs/safe_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "brisel/core/codec.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::files {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "brisel_lib::fs";
constexpr std::array<int, 4> kRenameRetryDelaysMs = {50, 100, 150, 200};

#ifdef BRISEL_AUTOMATION
std::mutex g_fault_mutex;
std::function<int(std::string_view)> g_fault;
#endif

// The errno a test seam injects before `step`, 0 for none.
int injected(std::string_view step) {
#ifdef BRISEL_AUTOMATION
  std::function<int(std::string_view)> fault;
  {
    std::lock_guard<std::mutex> g(g_fault_mutex);
    fault = g_fault;
  }
  if (fault) return fault(step);
#else
  (void)step;
#endif
  return 0;
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now; the errno of a failed close, else 0.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string io(std::string text) { return "E_IO: " + std::move(text); }

// The target's path below the root, or nullopt when it does not lie below it
// (a ".." anywhere, another prefix, the root itself).
std::optional<fs::path> below(const fs::path& root, const fs::path& target) {
  const fs::path r = root.lexically_normal();
  const fs::path t = target.lexically_normal();
  if (t.is_absolute() != r.is_absolute()) return std::nullopt;
  fs::path rel = t.lexically_relative(r);
  if (rel.empty() || rel == ".") return std::nullopt;
  for (const auto& part : rel) {
    if (part == ".." || part == "." || part.empty()) return std::nullopt;
  }
  return rel;
}

// The folder `rel.parent_path()` below the open root, each step opened
// without following a link.
Result<Fd> open_folder(Fd root, const fs::path& root_path, const fs::path& rel, const fs::path& target) {
  Fd cur = std::move(root);
  fs::path walked = root_path;
  for (const auto& part : rel.parent_path()) {
    walked /= part;
    Fd next(::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) {
      const int err = errno;
      struct stat st{};
      if (::fstatat(cur.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return fail(io("write to " + paths::path_text(target) + " refused: folder " + paths::path_text(walked) +
                       " is a symbolic link"));
      }
      return fail(io("write to " + paths::path_text(target) + " failed: folder " + paths::path_text(walked) + ": " +
                     paths::os_error_text(err)));
    }
    cur = std::move(next);
  }
  return cur;
}

}  // namespace

#ifdef BRISEL_AUTOMATION
void set_write_fault_for_tests(std::function<int(std::string_view step)> fault) {
  std::lock_guard<std::mutex> g(g_fault_mutex);
  g_fault = std::move(fault);
}
#endif

namespace {

// The whole write: `fill` puts the content into the open temporary file and
// answers 0 or an errno.
Status write_file_with(const fs::path& target, const std::function<int(int fd)>& fill, const fs::path& root_in) {
  if (target.empty() || !target.has_relative_path() || target.filename().empty()) {
    return fail(io("target has no parent directory"));
  }
  const fs::path root = root_in.empty() ? paths::resolve_data_dir() : root_in;
  const auto rel = below(root, target);
  if (!rel) return fail("E_FORBIDDEN: path not allowed: " + paths::path_text(target));

  // The root itself may be a link (a data directory moved elsewhere, the
  // folder a save dialog resolved); below it nothing is followed.
  Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.ok()) {
    return fail(io("write to " + paths::path_text(target) + " failed: folder " + paths::path_text(root) + ": " +
                   paths::os_error_text(errno)));
  }
  BRISEL_TRY(Fd dir, open_folder(std::move(root_fd), root, *rel, target));
  const std::string name = rel->filename().string();

  struct stat st{};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return fail(io("write to " + paths::path_text(target) + " refused: it is a symbolic link"));
  }

  const std::string tmp_name = ".tmp-" + core::uuid_v4();
  const fs::path tmp = target.parent_path() / tmp_name;
  bool created = false;
  auto failed = [&](std::string text) -> Status {
    if (created && ::unlinkat(dir.get(), tmp_name.c_str(), 0) != 0) {
      logging::debug(kLogTarget, "tmp-Datei aufraeumen fehlgeschlagen: {}", paths::os_error_text(errno));
    }
    return fail(io(std::move(text)));
  };
  auto write_failed = [&](int err) { return failed("write to " + paths::path_text(tmp) + " failed: " + paths::os_error_text(err)); };

  if (const int err = injected("open"); err != 0) return write_failed(err);
  // O_EXCL|O_NOFOLLOW: a name planted in the meantime is never opened.
  Fd out(::openat(dir.get(), tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok()) return write_failed(errno);
  created = true;
  // The umask may have taken bits away; the file is 0600 whatever it is.
  if (::fchmod(out.get(), 0600) != 0) return write_failed(errno);
  if (const int err = injected("write"); err != 0) return write_failed(err);
  if (const int err = fill(out.get()); err != 0) return write_failed(err);
  if (const int err = injected("fsync"); err != 0 || ::fsync(out.get()) != 0) {
    const int e = err != 0 ? err : errno;
    return failed("fsync " + paths::path_text(tmp) + " failed: " + paths::os_error_text(e));
  }
  if (const int err = out.close(); err != 0) return write_failed(err);

  int err = 0;
  for (std::size_t attempt = 0; attempt <= kRenameRetryDelaysMs.size(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kRenameRetryDelaysMs[attempt - 1]));
    err = injected("rename");
    // renameat replaces whatever name stands there (a link included) and
    // never writes through it.
    if (err == 0 && ::renameat(dir.get(), tmp_name.c_str(), dir.get(), name.c_str()) == 0) {
      if (::fsync(dir.get()) != 0) {
        logging::debug(kLogTarget, "fsync des Ordners fehlgeschlagen: {}", paths::os_error_text(errno));
      }
      return {};
    }
    if (err == 0) err = errno;
  }
  return failed("rename to " + paths::path_text(target) + " failed: " + paths::os_error_text(err));
}

}  // namespace

Status write_file(const fs::path& target, std::span<const std::uint8_t> bytes, const fs::path& root) {
  return write_file_with(target, [&](int fd) { return write_all(fd, bytes); }, root);
}

Status write_file_streamed(const fs::path& target, const std::function<int(const ByteWriter&)>& produce,
                           const fs::path& root) {
  return write_file_with(
      target, [&](int fd) { return produce([fd](std::span<const std::uint8_t> piece) { return write_all(fd, piece); }); },
      root);
}

Status write_file(const fs::path& target, std::string_view bytes, const fs::path& root) {
  return write_file(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), root);
}

Status write_json_file(const fs::path& target, const nlohmann::json& value, const fs::path& root) {
  std::string text;
  try {
    text = value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("E_IO: JSON serialization failed: ") + e.what());
  }
  return write_file(target, std::string_view(text), root);
}

Status write_json_file(const fs::path& target, const Json& value, const fs::path& root) {
  // nlohmann::json keeps its members in a std::map: converting sorts every
  // object by key in byte order, at every level.
  return write_json_file(target, nlohmann::json(value), root);
}

Result<std::string> read_source_file(const fs::path& source, std::uint64_t max_bytes, std::string_view too_large) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the open.
  Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok()) return fail(io(paths::os_error_text(errno)));
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return fail(io(paths::os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) return fail(io(paths::path_text(source) + " is not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(std::string(too_large));
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io(paths::os_error_text(errno)));
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (bytes.size() > max_bytes) return fail(std::string(too_large));
  }
  return bytes;
}

}  // namespace brisel::files
