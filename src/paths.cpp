// The data directory and its folders.
#include "paths.hpp"
#include "text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

namespace brisel::paths {
namespace {

constexpr std::string_view kDataDirName = "brisel-data";

// Held for every read and write of g_override, since a path must not be copied while another
// thread assigns it.
std::mutex g_override_mutex;
std::optional<std::filesystem::path> g_override;

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  // An unset and an empty HOME both give an empty path, which resolve_data_dir_from reads as "no
  // home".
  if (home == nullptr || *home == '\0') return {};
  return home;
}

// stat follows symbolic links, so a dangling link counts as absent, while a plain file counts as
// present and is turned down later by the write probe.
bool exists_any(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int mkdir_one(const std::filesystem::path& p) { return ::mkdir(p.c_str(), 0700) == 0 ? 0 : errno; }

}  // namespace

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

std::string os_error_text(int errnum) {
  char buf[256];
  // This is the GNU strerror_r, which may return a static string and leave buf untouched, so only
  // the returned pointer is read.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

std::filesystem::path temp_dir() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && *env != '\0' ? env : P_tmpdir;
  // "/tmp/" becomes "/tmp"; the size test keeps a lone "/" whole.
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Tries the folder itself first and climbs only on ENOENT. For /a/b/c with only /a present, the
// first mkdir fails, the recursion makes /a/b, and the second mkdir makes c. An empty path is a
// success, which ends the climb for relative paths such as "x/y".
Status create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  int err = mkdir_one(dir);
  if (err == 0) return {};
  if (err != ENOENT) {
    // An existing folder is a success; a plain file of that name keeps its EEXIST error.
    if (is_dir(dir)) return {};
    return fail(os_error_text(err));
  }
  const auto parent = dir.parent_path();
  // The root is its own parent, so without this test the recursion would not end.
  if (parent == dir) return fail(os_error_text(err));
  BRISEL_CHECK(create_dir_all(parent));
  err = mkdir_one(dir);
  // Another process may have made the folder since the first try, so its presence is enough.
  if (err == 0 || is_dir(dir)) return {};
  return fail(os_error_text(err));
}

bool probe_dir_writable(const std::filesystem::path& dir) {
  const auto probe = dir / (".write-probe-" + std::to_string(::getpid()));
  // Creating a real file also catches read-only mounts, which permission bits don't show.
  // O_NOFOLLOW keeps O_TRUNC from emptying the target of a link at this name.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    // The lock covers only the copy; the file-system probing below runs without it.
    std::lock_guard<std::mutex> lock(g_override_mutex);
    if (g_override) return *g_override;
  }
  return resolve_data_dir_from(executable_path(), home_dir());
}

void set_data_dir_override(std::optional<std::filesystem::path> dir) {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  // An empty optional removes the override, and lookups go back to the executable and the home
  // folder.
  g_override = std::move(dir);
}

bool portable_candidate_selected() { return portable_candidate(executable_path()).has_value(); }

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
    // A signal interrupted the read before any data arrived; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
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
