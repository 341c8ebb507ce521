// The data directory and atomic file replacement.
//
// A file is replaced through ".tmp-<uuid v4>" in the target's own folder:
// written whole, fsync'ed, then renamed over the target (five attempts, 50,
// 100, 150 and 200 ms apart). After any failure the temporary file is
// removed, so the target holds either its old bytes or none, never a part.
#include "paths.hpp"
#include "text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "brisel/core/codec.hpp"
#include "logging.hpp"

namespace brisel::paths {
namespace {

constexpr std::string_view kDataDirName = "brisel-data";
constexpr std::string_view kLogTarget = "brisel_lib::paths";
constexpr std::array<int, 4> kRenameRetryDelaysMs = {50, 100, 150, 200};

std::mutex g_override_mutex;
std::optional<std::filesystem::path> g_override;

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return home;
}

bool exists_any(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int mkdir_one(const std::filesystem::path& p) { return ::mkdir(p.c_str(), 0700) == 0 ? 0 : errno; }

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

void remove_temp_file(const std::filesystem::path& tmp) {
  if (::unlink(tmp.c_str()) != 0) {
    logging::debug(kLogTarget, "tmp-Datei aufraeumen fehlgeschlagen: {}", os_error_text(errno));
  }
}

}  // namespace

std::string os_error_text(int errnum) {
  char buf[256];
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

Status create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  int err = mkdir_one(dir);
  if (err == 0) return {};
  if (err != ENOENT) {
    if (is_dir(dir)) return {};
    return fail(os_error_text(err));
  }
  const auto parent = dir.parent_path();
  if (parent == dir) return fail(os_error_text(err));
  BRISEL_CHECK(create_dir_all(parent));
  err = mkdir_one(dir);
  if (err == 0 || is_dir(dir)) return {};
  return fail(os_error_text(err));
}

bool probe_dir_writable(const std::filesystem::path& dir) {
  const auto probe = dir / (".write-probe-" + std::to_string(::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  (void)::unlink(probe.c_str());
  return true;
}

std::optional<std::filesystem::path> portable_candidate(const std::filesystem::path& executable) {
  if (executable.empty() || !executable.has_parent_path()) return std::nullopt;
  auto candidate = executable.parent_path() / kDataDirName;
  if (exists_any(candidate) && probe_dir_writable(candidate)) return candidate;
  return std::nullopt;
}

std::filesystem::path resolve_data_dir_from(const std::filesystem::path& executable, const std::filesystem::path& home) {
  if (auto portable = portable_candidate(executable)) return *portable;
  if (!home.empty()) return home / kDataDirName;
  return std::filesystem::path(kDataDirName);
}

std::filesystem::path resolve_data_dir() {
  {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    if (g_override) return *g_override;
  }
  return resolve_data_dir_from(executable_path(), home_dir());
}

void set_data_dir_override(std::optional<std::filesystem::path> dir) {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_override = std::move(dir);
}

bool portable_candidate_selected() { return portable_candidate(executable_path()).has_value(); }

Status write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  if (target.empty() || !target.has_relative_path()) return fail("E_IO: target has no parent directory");
  const auto tmp = target.parent_path() / (".tmp-" + core::uuid_v4());

  auto failed = [&](std::string text) -> Status {
    remove_temp_file(tmp);
    return fail(std::move(text));
  };

  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failed("E_IO: write to " + path_text(tmp) + " failed: " + os_error_text(errno));
  if (const int err = write_all(fd, bytes); err != 0) {
    ::close(fd);
    return failed("E_IO: write to " + path_text(tmp) + " failed: " + os_error_text(err));
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return failed("E_IO: fsync " + path_text(tmp) + " failed: " + os_error_text(err));
  }
  ::close(fd);

  int err = 0;
  for (std::size_t attempt = 0; attempt <= kRenameRetryDelaysMs.size(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kRenameRetryDelaysMs[attempt - 1]));
    if (::rename(tmp.c_str(), target.c_str()) == 0) return {};
    err = errno;
  }
  return failed("E_IO: rename to " + path_text(target) + " failed: " + os_error_text(err));
}

Status write_json_file_atomic(const std::filesystem::path& target, const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("E_IO: JSON serialization failed: ") + e.what());
  }
  return write_file_atomic(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Status write_json_file_atomic(const std::filesystem::path& target, const Json& value) {
  // nlohmann::json keeps its members in a std::map: converting sorts every
  // object by key in byte order, at every level.
  return write_json_file_atomic(target, nlohmann::json(value));
}

Json get_app_mode() {
  const std::string data_path = path_text(resolve_data_dir());
  Json answer = Json::object();
  answer["mode"] = portable_candidate_selected() ? "portable" : "installed";
  answer["data_path"] = data_path;
  return answer;
}

Result<std::string> read_text_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace brisel::paths
