/*
 * Appends little-endian fields to strings to lay out local records, a central directory and its
 * end record in memory. Plain text goes through stored or deflated, which pair it with its
 * checksum and size in a RawEntry, and on to build_zip, which writes those fields as given. In
 * between, a test can change a field, since build_zip checks none of them against the data. xz_of
 * returns just the compressed bytes, so its caller fills the RawEntry itself.
 */
#pragma once
// Assembles ZIP archives byte by byte, so tests can state every field: the
// method, the CRC, the sizes, the flags, a damaged header, ZIP64 sizes for an
// entry larger than 4 GiB.
#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brisel::imports::zip::testing {

struct RawEntry {
  std::string name;
  std::uint16_t method = 0;
  std::string data;  // as stored in the archive (compressed)
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint16_t flags = 0;
};

// Writes the low byte first and drops the bits above 15. put32 and put64 build on it, so put32 of
// 0x04034b50 appends the bytes 50 4b 03 04.
inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

inline std::string build_zip(const std::vector<RawEntry>& entries) {
  std::string out;
  std::string central;
  for (const auto& e : entries) {
    // 0xFFFFFFFF itself marks a size kept in the extra field, so an entry of exactly that size
    // takes the ZIP64 form too.
    const bool zip64 = e.size >= 0xFFFFFFFFu;
    std::string extra;
    if (zip64) {
      put16(extra, 0x0001);
      put16(extra, 8);
      put64(extra, e.size);
    }
    // Taken before this entry is appended, so it is the position of its local header, which the
    // central record repeats.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t size32 = zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.size);
    const std::uint16_t version = zip64 ? 45 : 20;
    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);  // time, date
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, size32);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(extra.size()));
    out += e.name;
    out += extra;
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, version);
    put16(central, version);
    put16(central, e.flags);
    put16(central, e.method);
    put32(central, 0);
    put32(central, e.crc);
    put32(central, static_cast<std::uint32_t>(e.data.size()));
    put32(central, size32);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, static_cast<std::uint32_t>(extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += e.name;
    central += extra;
  }
  // Has to be read before the directory is appended. One stored entry named "a" with 3 bytes of
  // data takes 30 + 1 + 3 bytes, so the directory starts at 34.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

inline std::uint32_t crc_of(const std::string& s) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

// A raw Deflate stream (no zlib header), as ZIP method 8 stores it.
inline std::string deflate_raw(const std::string& in, int level = 9) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // Leaves room for the whole stream, so that a single Z_FINISH call can complete it; total_out
  // then gives the length to keep.
  std::string out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline RawEntry stored(std::string name, std::string text) {
  // The text is copied, not moved, because the initialisers after it still read it for the
  // checksum and the size.
  RawEntry e{std::move(name), 0, text, crc_of(text), text.size(), 0};
  return e;
}

inline RawEntry deflated(std::string name, const std::string& text) {
  return RawEntry{std::move(name), 8, deflate_raw(text), crc_of(text), text.size(), 0};
}

// An XZ stream (ZIP method 95).
inline std::string xz_of(const std::string& in) {
  // Sized for the worst case; the encoder advances pos by what it writes, and the string is cut to
  // that.
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  std::size_t pos = 0;
  lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                          reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return out;
}

}  // namespace brisel::imports::zip::testing
