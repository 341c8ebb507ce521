/*
 * Decides whether a download may be kept, reduces its suggested name to a plain one and copies the
 * finished file into the user's folder. The functions hold no state: the host asks
 * download_admitted first, lets WebKit write a temporary file, then passes the results of
 * user_download_dir and plain_download_name to store_download. File errors come back as "E_IO: "
 * texts.
 */
#include "downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "host.hpp"
#include "paths.hpp"

namespace fs = std::filesystem;

namespace brisel::app {
namespace {

constexpr int kMaxNumbered = 10000;

std::string io_error(int err) { return "E_IO: " + paths::os_error_text(err); }

// "x.txt" → "x (n).txt"; a name whose only dot leads it has no extension.
std::string numbered(const std::string& name, int n) {
  // Splits at the last dot, so "a.tar.gz" with 2 becomes "a.tar (2).gz".
  const auto dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(n) + ")";
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// Writes to the caller's descriptor and leaves closing it, and removing a partial file, to the
// caller.
Status copy_into(int fd, const fs::path& source) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return fail(io_error(errno));
  char buf[64 * 1024];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually falls short and ends the loop, yet its bytes count here and are still
    // written.
    const std::streamsize got = in.gcount();
    // write may take fewer bytes than offered; the loop goes on from where it stopped.
    for (std::streamsize done = 0; done < got;) {
      const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(got - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(io_error(errno));
      }
      done += w;
    }
  }
  if (in.bad()) return fail(io_error(EIO));
  // Forces the data out before success is reported, since the host deletes the temporary source
  // afterwards.
  if (::fsync(fd) != 0) return fail(io_error(errno));
  return {};
}

}  // namespace

bool download_admitted(std::string_view uri, bool page_is_own) {
  constexpr std::string_view kBlob = "blob:";
  if (uri.starts_with(kBlob)) {
    // A blob address names the origin that made it: only our own counts.
    return is_app_uri(uri.substr(kBlob.size()));
  }
  // A data: address carries no origin; it is the page's own while that is shown.
  return uri.starts_with("data:") && page_is_own;
}

std::string plain_download_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  std::string name;
  for (char c : last) {
    // Control characters have no place in a file name.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name.push_back(c);
  }
  // Runs after control characters are gone, so none can shield a leading dot: "a/..b.txt" gives
  // "b.txt", while "..." gives "download".
  const auto first = name.find_first_not_of('.');
  name = first == std::string::npos ? std::string() : name.substr(first);
  return name.empty() ? std::string("download") : name;
}

fs::path user_download_dir() {
  const char* env = std::getenv("XDG_DOWNLOAD_DIR");
  // A relative value is ignored.
  if (env && *env == '/') return fs::path(env);
  const char* home = g_get_home_dir();
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // Without a configured folder GLib may answer the home folder itself.
  if (xdg && *xdg && (!home || fs::path(xdg) != fs::path(home))) return fs::path(xdg);
  return fs::path(home ? home : ".") / "Downloads";
}

// Tries the plain name first, then "(2)" up to "(10000)", and fails with the text of EEXIST when
// all are taken.
Result<fs::path> store_download(const fs::path& dir, const std::string& name, const fs::path& source) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    if (auto made = paths::create_dir_all(dir); !made) return fail("E_IO: " + made.error());
  }
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const fs::path target = dir / (n == 1 ? name : numbered(name, n));
    // O_EXCL makes the check for a free name and the creation one step, so a file that appears
    // meanwhile is not overwritten; a link at that name counts as taken.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(io_error(errno));
    }
    // The mode is 0600 whatever the process's umask says.
    ::fchmod(fd, 0600);
    Status copied = copy_into(fd, source);
    ::close(fd);
    if (!copied) {
      // Removes the partial copy, so a failed download leaves no file that looks complete.
      fs::remove(target, ec);
      return fail(copied.error());
    }
    return target;
  }
  return fail(io_error(EEXIST));
}

std::string download_source_for_log(std::string_view uri) {
  if (uri.starts_with("data:")) {
    // Keeps the media type alone: "data:text/plain;base64,AAAA" is logged as "data:text/plain".
    const auto end = uri.find_first_of(";,");
    return std::string(uri.substr(0, std::min<std::size_t>(end == std::string_view::npos ? uri.size() : end, 64)));
  }
  const auto end = uri.find_first_of("?#");
  return std::string(uri.substr(0, std::min<std::size_t>(end == std::string_view::npos ? uri.size() : end, 200)));
}

}  // namespace brisel::app
