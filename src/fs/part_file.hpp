#pragma once
// A download's "<name>.part" beside its target: created on demand (mode 0600,
// a symbolic link at its name refused), written as the bytes arrive, flushed
// to disk and renamed over the target only when the transfer ended well.
// Destroyed unfinished, it is removed, so a broken transfer never leaves a
// file under the target's name nor a part file behind.
#include <filesystem>
#include <string_view>

#include "result.hpp"

namespace brisel::files {

class PartFile {
 public:
  explicit PartFile(std::filesystem::path path);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Creates (or truncates) the part file; errors are the system's text.
  Status open();
  bool is_open() const { return fd_ >= 0; }
  Status write(std::string_view chunk);
  // fsync, close, rename over `target`.
  Status finish(const std::filesystem::path& target);
  // Closes and removes the part file (also done on destruction).
  void discard();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace brisel::files
