#pragma once
// A reader of compound files (the OLE2 container of legacy binary
// workbooks): the header, the sector allocation table with its DIFAT, the
// directory, and the streams read through their sector chains, the small
// ones through the mini stream.
//
// Layout (all integers little-endian):
//   header, 512 bytes at offset 0:
//     0x00  8  signature D0 CF 11 E0 A1 B1 1A E1
//     0x1A  2  major version (3: 512-byte sectors, 4: 4096-byte sectors)
//     0x1C  2  byte order mark FFFE
//     0x1E  2  sector shift (9 or 12), 0x20 mini sector shift (6)
//     0x2C  4  number of FAT sectors
//     0x30  4  first directory sector
//     0x38  4  mini stream cutoff (4096): smaller streams live in the mini stream
//     0x3C  4  first mini FAT sector, 0x40 number of mini FAT sectors
//     0x44  4  first DIFAT sector, 0x48 number of DIFAT sectors
//     0x4C 436 the first 109 FAT sector numbers
//   sector n starts at (n + 1) << sector shift; a DIFAT sector holds further
//   FAT sector numbers and, in its last slot, the next DIFAT sector.
//   FAT entry: the next sector of a chain, FFFFFFFE at its end, FFFFFFFF
//   free, FFFFFFFD/FFFFFFFC for FAT and DIFAT sectors themselves.
//   directory entry, 128 bytes: UTF-16 name (64 bytes) and its byte length
//   with the terminator (0x40), type (0x42: 1 storage, 2 stream, 5 root),
//   left, right and child entry ids (0x44, 0x48, 0x4C), start sector (0x74)
//   and stream size (0x78, 8 bytes; only the low 4 count in version 3).
//   The root entry's chain is the mini stream; the mini FAT chains its
//   64-byte sectors.
//
// Damage never crashes and never loops: every sector number is checked
// against the file, every chain walk is bounded by the number of sectors
// (a longer walk is a loop), and a stream larger than its chain or than the
// file is an error text. A last sector cut short is read as zero-padded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace brisel::imports::spreadsheet {


class CompoundFile {
 public:
  // Parses header, FAT, directory and mini FAT of `bytes`; an error text
  // when the bytes are no compound file or its tables are damaged.
  static Result<CompoundFile> parse(std::string bytes);
  // Whether `bytes` start with the compound-file signature.
  static bool has_signature(std::string_view bytes);

  // The names of the streams directly below the root storage.
  std::vector<std::string> root_streams() const;
  // The stream of that name below the root (ASCII case ignored), read whole.
  // Nothing when no such stream exists; an error text when its chain is
  // damaged.
  std::optional<Result<std::string>> read_root_stream(std::string_view name) const;

 private:
  struct Entry {
    std::string name;  // UTF-8
    std::uint8_t type = 0;
    std::uint32_t left = 0, right = 0, child = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };
  CompoundFile() = default;
  Result<std::vector<std::uint32_t>> chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                           std::uint64_t limit) const;
  Result<std::string> read_chain(std::uint32_t start, std::uint64_t size) const;
  Result<std::string> read_mini(std::uint32_t start, std::uint64_t size) const;
  std::string_view sector(std::uint32_t n) const;
  std::vector<std::uint32_t> root_children() const;

  std::string bytes_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t sector_count_ = 0;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<Entry> entries_;
  std::string mini_stream_;
};

}  // namespace brisel::imports::spreadsheet
