/*
 * Collects bytes under a temporary path and renames it into place at the end. Calls go open,
 * write, finish; the destructor's discard removes the path unless kept_ says it was renamed or
 * already removed.
 */
#include "fs/part_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "paths.hpp"

namespace brisel::files {

PartFile::PartFile(std::filesystem::path path) : path_(std::move(path)) {}

PartFile::~PartFile() { discard(); }

Status PartFile::open() {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return fail(paths::os_error_text(errno));
  return {};
}

Status PartFile::write(std::string_view chunk) {
  while (!chunk.empty()) {
    const auto n = ::write(fd_, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(paths::os_error_text(errno));
    }
    // A short write, say 3 of 10 bytes, leaves 7 for the next round.
    chunk.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status PartFile::finish(const std::filesystem::path& target) {
  // The flush comes before the rename, so the new name does not reach the disk ahead of its bytes.
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    fd_ = -1;
    return fail(paths::os_error_text(errno));
  }
  fd_ = -1;
  if (::rename(path_.c_str(), target.c_str()) != 0) return fail(paths::os_error_text(errno));
  kept_ = true;
  return {};
}

void PartFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!kept_) ::unlink(path_.c_str());
  kept_ = true;
}

}  // namespace brisel::files
