#pragma once
// A ZIP archive read through its central directory: entries looked up by
// exact name and read, decompressed and CRC-checked, up to a bound. The
// failure texts are the ones the import shows ("invalid Zip archive: Could
// not find EOCD", "specified file not found in archive", ...).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace brisel::imports::zip {

// Reads one entry's decompressed bytes in order; the CRC-32 is checked when
// the end is reached.
class EntryStream {
 public:
  virtual ~EntryStream() = default;
  // Up to `n` bytes into `out`; 0 at the end; the failure text on damaged
  // data, a CRC mismatch or an entry growing past its bound.
  virtual Result<std::size_t> read(char* out, std::size_t n) = 0;
  // The size the archive states the entry decompresses to (0: unknown): a
  // hint for sizing buffers, never a bound, as the entry may not keep it.
  virtual std::uint64_t stated_size() const { return 0; }
};

class Archive {
 public:
  ~Archive();
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;

  // Reads the end-of-central-directory record and the central directory.
  static Result<Archive> open(const std::filesystem::path& path);
  // The same on bytes in memory (fuzz targets, tests).
  static Result<Archive> open_memory(std::string bytes);

  // Every entry's full name, in directory order.
  std::vector<std::string> names() const;
  // The entry of exactly this name, decompressing to at most `max_bytes`.
  Result<std::unique_ptr<EntryStream>> open_entry(std::string_view name, std::uint64_t max_bytes) const;
  // The entry's whole content, at most `max_bytes`.
  Result<std::string> read_entry(std::string_view name, std::uint64_t max_bytes) const;

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisel::imports::zip
