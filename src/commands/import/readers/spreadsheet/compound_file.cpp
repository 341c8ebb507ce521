/*
 * Opens a compound file, a small file system packed into one file and held in memory, and hands
 * out by name the streams directly below its root. `parse` checks the header, then builds the FAT,
 * the directory and the mini stream in that order, since each step reads through what the one
 * before has filled. Chains of sectors go through `walk`, which stops on damaged links. Later
 * reads are const and use only what `parse` stored.
 */
#include "commands/import/readers/spreadsheet/compound_file.hpp"

#include <algorithm>
#include <cstring>

#include <brisel/core/unicode.hpp>
#include <fmt/format.h>

namespace brisel::imports::spreadsheet {

namespace {

constexpr std::string_view kSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
// Same value as `kFreeSector`, but found in the links between directory entries, where it means no
// neighbour.
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
// The slots end exactly with a 512-byte header: 0x4C + 109 * 4 = 512.
constexpr std::size_t kHeaderDifatSlots = 109;
constexpr std::size_t kDirEntrySize = 128;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;

// Little-endian whatever the host. The casts to unsigned char keep bytes from 0x80 up from being
// sign-extended into the upper half. No bounds check: the caller makes sure that `at + 1` lies
// inside `b`.
std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}
std::uint64_t u64_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32_at(b, at)) | (static_cast<std::uint64_t>(u32_at(b, at + 4)) << 32);
}

std::string damaged(std::string_view what) { return fmt::format("damaged compound file: {}", what); }

// The sector numbers of a chain in `table` from `start`: `want` of them, or
// all up to the end mark when `want` is nothing. A number outside the
// table or the `count` sectors, a sector met twice and a chain ending early
// are errors.
Result<std::vector<std::uint32_t>> walk(const std::vector<std::uint32_t>& table, std::uint32_t count,
                                        std::uint32_t start, std::optional<std::size_t> want) {
  std::vector<std::uint32_t> out;
  std::vector<bool> seen(count, false);
  std::uint32_t cur = start;
  // With `want` 0 the loop never looks at `start`, so an empty stream may carry any start number.
  // Once `want` sectors are found, the rest of the chain is not followed.
  while (!want || out.size() < *want) {
    if (cur == kEndOfChain) {
      if (want) return fail(damaged("a stream is larger than its sector chain"));
      break;
    }
    // Both bounds are needed: a FAT fills whole sectors, so its 128 entries may describe a file of
    // only 10 sectors, and a short FAT may cover fewer than `count`. A free mark inside a chain is
    // caught here too, being larger than any count.
    if (cur >= count || cur >= table.size()) return fail(damaged(fmt::format("sector {} is out of range", cur)));
    if (seen[cur]) return fail(damaged("a sector chain loops"));
    seen[cur] = true;
    out.push_back(cur);
    cur = table[cur];
  }
  return out;
}

std::string utf16_name(std::string_view raw, std::uint16_t byte_len) {
  std::u16string units;
  // The name field is 64 bytes long, so a larger stated length is cut to it. The length may
  // include the closing zero, where the loop stops: "Workbook" stated as 18 bytes gives 9 units,
  // of which 8 are kept.
  const std::size_t count = std::min<std::size_t>(byte_len, 64) / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t u = u16_at(raw, i * 2);
    if (u == 0) break;
    units.push_back(u);
  }
  std::string out;
  core::append_utf16(out, units);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}

}  // namespace

bool CompoundFile::has_signature(std::string_view bytes) { return bytes.substr(0, kSignature.size()) == kSignature; }

// The header takes up the space of one whole sector, hence the + 1: with 512-byte sectors, sector
// 0 starts at 512 and sector 3 at 2048. `n` must be below `sector_count_`.
std::string_view CompoundFile::sector(std::uint32_t n) const {
  return std::string_view(bytes_).substr((static_cast<std::size_t>(n) + 1) * sector_size_, sector_size_);
}

Result<CompoundFile> CompoundFile::parse(std::string bytes) {
  // The minimum of 512 bytes keeps every fixed header offset read below in bounds.
  if (bytes.size() < 512 || !has_signature(bytes)) return fail("not a compound file");
  const std::string_view h(bytes);
  if (u16_at(h, 0x1C) != 0xFFFE) return fail(damaged("wrong byte order mark"));
  const std::uint16_t shift = u16_at(h, 0x1E);
  if (shift != 9 && shift != 12) return fail(damaged(fmt::format("sector shift {}", shift)));
  if (u16_at(h, 0x20) != 6) return fail(damaged("mini sector size is not 64"));

  CompoundFile cf;
  cf.sector_size_ = 1u << shift;
  if (bytes.size() <= cf.sector_size_) return fail(damaged("no sectors after the header"));
  const std::size_t body = bytes.size() - cf.sector_size_;
  // Rounded up so a cut last sector counts: 1,300 bytes with 512-byte sectors leave a body of 788,
  // so 2 sectors, and the text is later padded to 1,536.
  const std::size_t count = (body + cf.sector_size_ - 1) / cf.sector_size_;
  // Keeps every valid sector number below the end and free marks.
  if (count >= kEndOfChain) return fail(damaged("too many sectors"));
  cf.sector_count_ = static_cast<std::uint32_t>(count);
  cf.mini_cutoff_ = u32_at(h, 0x38);
  const std::uint32_t fat_sectors = u32_at(h, 0x2C);
  const std::uint32_t dir_start = u32_at(h, 0x30);
  const std::uint32_t minifat_start = u32_at(h, 0x3C);
  const std::uint32_t difat_start = u32_at(h, 0x44);
  // Bounds the list and the FAT built from it: a damaged count cannot ask for more table bytes
  // than the file has sectors to hold.
  if (fat_sectors > cf.sector_count_) return fail(damaged("more FAT sectors than the file holds"));

  // The FAT sector numbers: 109 in the header, then along the DIFAT chain.
  std::vector<std::uint32_t> fat_list;
  for (std::size_t i = 0; i < kHeaderDifatSlots && fat_list.size() < fat_sectors; ++i) {
    fat_list.push_back(u32_at(h, 0x4C + i * 4));
  }
  // A cut last sector reads as zeros; the header was copied out above.
  bytes.resize((static_cast<std::size_t>(cf.sector_count_) + 1) * cf.sector_size_, '\0');
  cf.bytes_ = std::move(bytes);
  const std::size_t per_sector = cf.sector_size_ / 4;
  std::vector<bool> difat_seen(cf.sector_count_, false);
  std::uint32_t dif = difat_start;
  while (fat_list.size() < fat_sectors) {
    if (dif == kEndOfChain || dif == kFreeSector) return fail(damaged("the FAT sector list ends early"));
    if (dif >= cf.sector_count_) return fail(damaged(fmt::format("DIFAT sector {} is out of range", dif)));
    if (difat_seen[dif]) return fail(damaged("the DIFAT chain loops"));
    difat_seen[dif] = true;
    const std::string_view s = cf.sector(dif);
    // The last slot of a DIFAT sector is the link to the next one, so a 512-byte sector yields 127
    // numbers, not 128.
    for (std::size_t i = 0; i + 1 < per_sector && fat_list.size() < fat_sectors; ++i) fat_list.push_back(u32_at(s, i * 4));
    dif = u32_at(s, (per_sector - 1) * 4);
  }
  cf.fat_.reserve(fat_list.size() * per_sector);
  // List order matters: entry 130 of the FAT is slot 2 of the second listed sector when sectors
  // are 512 bytes.
  for (const std::uint32_t f : fat_list) {
    if (f >= cf.sector_count_) return fail(damaged(fmt::format("FAT sector {} is out of range", f)));
    const std::string_view s = cf.sector(f);
    for (std::size_t i = 0; i < per_sector; ++i) cf.fat_.push_back(u32_at(s, i * 4));
  }

  // The directory.
  BRISEL_TRY(const auto dir, walk(cf.fat_, cf.sector_count_, dir_start, std::nullopt));
  for (const std::uint32_t d : dir) {
    const std::string_view s = cf.sector(d);
    for (std::size_t off = 0; off + kDirEntrySize <= s.size(); off += kDirEntrySize) {
      const std::string_view e = s.substr(off, kDirEntrySize);
      Entry entry;
      entry.name = utf16_name(e, u16_at(e, 0x40));
      entry.type = static_cast<std::uint8_t>(e[0x42]);
      entry.left = u32_at(e, 0x44);
      entry.right = u32_at(e, 0x48);
      entry.child = u32_at(e, 0x4C);
      entry.start = u32_at(e, 0x74);
      // With 512-byte sectors the upper half of the size field may hold leftovers, so only the
      // lower half is read.
      entry.size = shift == 9 ? u32_at(e, 0x78) : u64_at(e, 0x78);
      // Unused entries are kept as well: `left`, `right` and `child` are positions in this list.
      cf.entries_.push_back(std::move(entry));
    }
  }
  if (cf.entries_.empty() || cf.entries_[0].type != kTypeRoot) return fail(damaged("no root directory entry"));

  // The mini stream and its table, needed only when a stream lives there.
  const Entry& root = cf.entries_[0];
  // The root entry's own chain holds the mini stream. It is read through full sectors whatever its
  // size, as the mini table cannot describe it.
  if (root.size > 0 && root.start != kEndOfChain) {
    BRISEL_TRY(cf.mini_stream_, cf.read_chain(root.start, root.size));
    if (minifat_start != kEndOfChain && minifat_start != kFreeSector) {
      BRISEL_TRY(const auto mini_sectors, walk(cf.fat_, cf.sector_count_, minifat_start, std::nullopt));
      for (const std::uint32_t m : mini_sectors) {
        const std::string_view s = cf.sector(m);
        for (std::size_t i = 0; i < per_sector; ++i) cf.mini_fat_.push_back(u32_at(s, i * 4));
      }
    }
  }
  return cf;
}

Result<std::string> CompoundFile::read_chain(std::uint32_t start, std::uint64_t size) const {
  // Checked before anything is reserved, so a damaged size costs no memory and the rounding below
  // cannot overflow.
  if (size > bytes_.size()) return fail(damaged("a stream is larger than the file"));
  const std::size_t want = static_cast<std::size_t>((size + sector_size_ - 1) / sector_size_);
  BRISEL_TRY(const auto sectors, walk(fat_, sector_count_, start, want));
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  for (const std::uint32_t s : sectors) out.append(sector(s));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

Result<std::string> CompoundFile::read_mini(std::uint32_t start, std::uint64_t size) const {
  if (size > mini_stream_.size()) return fail(damaged("a stream is larger than the mini stream"));
  const std::size_t want = static_cast<std::size_t>((size + kMiniSectorSize - 1) / kMiniSectorSize);
  // Rounded down, so every number `walk` accepts has its full 64 bytes in the mini stream.
  const auto count = static_cast<std::uint32_t>(mini_stream_.size() / kMiniSectorSize);
  BRISEL_TRY(const auto sectors, walk(mini_fat_, count, start, want));
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  // No header precedes the mini stream, so mini sector 3 starts at 192, without the + 1 of
  // `sector`.
  for (const std::uint32_t s : sectors) out.append(mini_stream_, static_cast<std::size_t>(s) * kMiniSectorSize, kMiniSectorSize);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::vector<std::uint32_t> CompoundFile::root_children() const {
  // The children of a storage form a tree through left and right; walked
  // with a visited mark so a damaged tree cannot cycle.
  std::vector<std::uint32_t> out;
  std::vector<bool> seen(entries_.size(), false);
  std::vector<std::uint32_t> todo{entries_[0].child};
  while (!todo.empty()) {
    const std::uint32_t id = todo.back();
    todo.pop_back();
    // Links that lead nowhere, back to the root or to an entry already met are dropped without an
    // error; the rest of the tree is still listed.
    if (id == kNoEntry || id >= entries_.size() || id == 0 || seen[id]) continue;
    seen[id] = true;
    out.push_back(id);
    // Only siblings are followed, not an entry's own `child`, so what lies inside nested storages
    // stays out.
    todo.push_back(entries_[id].right);
    todo.push_back(entries_[id].left);
  }
  // Directory order, independent of the tree's shape; it decides which entry wins when two names
  // match.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> CompoundFile::root_streams() const {
  std::vector<std::string> names;
  for (const std::uint32_t id : root_children()) {
    if (entries_[id].type == kTypeStream) names.push_back(entries_[id].name);
  }
  return names;
}

// Nothing means no stream of that name; an error inside the result means it was found but could
// not be read. Names match without regard to ASCII case.
std::optional<Result<std::string>> CompoundFile::read_root_stream(std::string_view name) const {
  for (const std::uint32_t id : root_children()) {
    const Entry& e = entries_[id];
    if (e.type != kTypeStream || !ascii_iequal(e.name, name)) continue;
    // The cutoff comes from the header: at 4,096, a stream of 4,095 bytes lies in the mini stream
    // and one of 4,096 in full sectors. Each has its own table, so the wrong choice would follow
    // unrelated sectors.
    if (e.size < mini_cutoff_) return read_mini(e.start, e.size);
    return read_chain(e.start, e.size);
  }
  return std::nullopt;
}

}  // namespace brisel::imports::spreadsheet
