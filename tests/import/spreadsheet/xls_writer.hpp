#pragma once
// A small writer of legacy binary workbooks for the tests and the benchmark:
// BIFF8 (or BIFF5) records, a workbook stream of globals and sheets, and the
// compound file around it (512- or 4096-byte sectors, the mini stream for
// small streams, DIFAT sectors once the FAT outgrows the header's 109
// slots). It writes only what the reader looks at.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisel::test::xls {

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put_f64(std::string& out, double d) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  put32(out, static_cast<std::uint32_t>(bits));
  put32(out, static_cast<std::uint32_t>(bits >> 32));
}
inline void set32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One record: type, length, body.
inline std::string record(std::uint16_t type, std::string_view body) {
  std::string out;
  put16(out, type);
  put16(out, static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

// A BIFF8 string of Latin-1 characters (compressed) with a 16-bit count.
inline std::string latin1_string(std::string_view latin1) {
  std::string out;
  put16(out, static_cast<std::uint32_t>(latin1.size()));
  out.push_back('\0');
  out.append(latin1);
  return out;
}

inline std::string cell_head(std::uint16_t row, std::uint16_t col, std::uint16_t xf) {
  std::string b;
  put16(b, row);
  put16(b, col);
  put16(b, xf);
  return b;
}
inline std::string number(std::uint16_t row, std::uint16_t col, std::uint16_t xf, double v) {
  std::string b = cell_head(row, col, xf);
  put_f64(b, v);
  return record(0x0203, b);
}
// RK holding a 30-bit integer.
inline std::string rk_int(std::uint16_t row, std::uint16_t col, std::uint16_t xf, std::int32_t v) {
  std::string b = cell_head(row, col, xf);
  put32(b, (static_cast<std::uint32_t>(v) << 2) | 0x02);
  return record(0x027E, b);
}
inline std::string label_sst(std::uint16_t row, std::uint16_t col, std::uint16_t xf, std::uint32_t index) {
  std::string b = cell_head(row, col, xf);
  put32(b, index);
  return record(0x00FD, b);
}
inline std::string boolerr(std::uint16_t row, std::uint16_t col, std::uint8_t value, bool is_error) {
  std::string b = cell_head(row, col, 0);
  b.push_back(static_cast<char>(value));
  b.push_back(is_error ? '\1' : '\0');
  return record(0x0205, b);
}
// FORMULA with a text result, the text in the STRING record that follows.
inline std::string formula_text(std::uint16_t row, std::uint16_t col, std::string_view latin1) {
  std::string b = cell_head(row, col, 0);
  b.append("\0\0\0\0\0\0\xFF\xFF", 8);
  put16(b, 0);
  put32(b, 0);
  b.append("\x03\x00\x00", 3);  // tokens: an empty expression stand-in
  return record(0x0006, b) + record(0x0207, latin1_string(latin1));
}

// BIFF5 LABEL: the text as bytes of the workbook's code page.
inline std::string label_bytes(std::uint16_t row, std::uint16_t col, std::string_view bytes) {
  std::string b = cell_head(row, col, 0);
  put16(b, static_cast<std::uint32_t>(bytes.size()));
  b.append(bytes);
  return record(0x0204, b);
}

struct Sheet {
  std::string name;   // Latin-1
  std::string cells;  // cell records
  std::uint8_t visibility = 0;
};

struct Globals {
  bool biff8 = true;
  bool date1904 = false;
  // FORMAT records (id, code) and the format id of each XF in order.
  std::vector<std::pair<std::uint16_t, std::string>> formats;
  std::vector<std::uint16_t> xf_formats{0};
  std::vector<std::string> sst;  // Latin-1 shared strings
  std::uint16_t code_page = 0;    // 0: 1200 for BIFF8, 1252 for BIFF5
};

inline std::string bof(bool biff8, std::uint16_t kind) {
  std::string b;
  put16(b, biff8 ? 0x0600 : 0x0500);
  put16(b, kind);
  b.append(biff8 ? 12 : 4, '\0');
  return record(0x0809, b);
}

// SST with the strings packed into records of at most `max_body` bytes;
// a string that crosses into a CONTINUE record gets its flag byte there.
inline std::string sst_records(const std::vector<std::string>& strings, std::size_t max_body = 8224) {
  std::string first;
  put32(first, static_cast<std::uint32_t>(strings.size()));
  put32(first, static_cast<std::uint32_t>(strings.size()));
  std::vector<std::string> bodies{first};
  for (const auto& s : strings) {
    if (bodies.back().size() + 3 > max_body) bodies.emplace_back();
    put16(bodies.back(), static_cast<std::uint32_t>(s.size()));
    bodies.back().push_back('\0');
    std::size_t at = 0;
    while (at < s.size()) {
      if (bodies.back().size() >= max_body) {
        bodies.emplace_back();
        bodies.back().push_back('\0');  // the characters go on compressed
      }
      const std::size_t n = std::min(s.size() - at, max_body - bodies.back().size());
      bodies.back().append(s, at, n);
      at += n;
    }
  }
  std::string out = record(0x00FC, bodies[0]);
  for (std::size_t i = 1; i < bodies.size(); ++i) out += record(0x003C, bodies[i]);
  return out;
}

// The whole workbook stream: globals with BOUNDSHEETs pointing at the
// sheets that follow them.
inline std::string workbook_stream(const Globals& g, const std::vector<Sheet>& sheets) {
  std::string out = bof(g.biff8, 0x0005);
  std::string b;
  put16(b, g.code_page != 0 ? g.code_page : g.biff8 ? 1200 : 1252);
  out += record(0x0042, b);
  b.clear();
  put16(b, g.date1904 ? 1 : 0);
  out += record(0x0022, b);
  for (const auto& [id, code] : g.formats) {
    b.clear();
    put16(b, id);
    if (g.biff8) {
      b += latin1_string(code);
    } else {
      b.push_back(static_cast<char>(code.size()));
      b += code;
    }
    out += record(0x041E, b);
  }
  for (const std::uint16_t f : g.xf_formats) {
    b.assign(2, '\0');
    put16(b, f);
    b.append(g.biff8 ? 16 : 12, '\0');
    out += record(0x00E0, b);
  }
  std::vector<std::size_t> offset_at;
  for (const auto& s : sheets) {
    b.clear();
    put32(b, 0);
    b.push_back(static_cast<char>(s.visibility));
    b.push_back('\0');
    b.push_back(static_cast<char>(s.name.size()));
    if (g.biff8) b.push_back('\0');
    b += s.name;
    offset_at.push_back(out.size() + 4);
    out += record(0x0085, b);
  }
  if (g.biff8 && !g.sst.empty()) out += sst_records(g.sst);
  out += record(0x000A, "");
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    set32(out, offset_at[i], static_cast<std::uint32_t>(out.size()));
    out += bof(g.biff8, 0x0010);
    out += sheets[i].cells;
    out += record(0x000A, "");
  }
  return out;
}

// A compound file holding `streams` below the root; streams under 4096
// bytes go to the mini stream.
inline std::string compound_file(const std::vector<std::pair<std::string, std::string>>& streams,
                                 unsigned shift = 9) {
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
  const std::size_t ss = std::size_t{1} << shift;
  const std::size_t per = ss / 4;
  auto sectors_for = [&](std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit; };

  std::string mini;  // the mini stream
  std::vector<std::uint32_t> mini_fat;
  std::vector<std::uint32_t> starts(streams.size(), kEnd);
  std::vector<std::uint32_t> fat;
  std::string body;  // the sectors after the header
  auto add_chain = [&](std::string_view data) -> std::uint32_t {
    if (data.empty()) return kEnd;
    const auto first = static_cast<std::uint32_t>(fat.size());
    const std::size_t n = sectors_for(data.size(), ss);
    for (std::size_t i = 0; i < n; ++i) fat.push_back(i + 1 < n ? first + static_cast<std::uint32_t>(i) + 1 : kEnd);
    body.append(data);
    body.append(n * ss - data.size(), '\0');
    return first;
  };
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string& data = streams[i].second;
    if (data.size() >= 4096) {
      starts[i] = add_chain(data);
    } else if (!data.empty()) {
      const auto first = static_cast<std::uint32_t>(mini_fat.size());
      const std::size_t n = sectors_for(data.size(), 64);
      for (std::size_t k = 0; k < n; ++k) mini_fat.push_back(k + 1 < n ? first + static_cast<std::uint32_t>(k) + 1 : kEnd);
      mini.append(data);
      mini.append(n * 64 - data.size(), '\0');
      starts[i] = first;
    }
  }
  const std::uint32_t mini_start = add_chain(mini);
  std::string mf;
  for (const auto v : mini_fat) put32(mf, v);
  const std::uint32_t minifat_start = add_chain(mf);
  const auto minifat_count = static_cast<std::uint32_t>(sectors_for(mf.size(), ss));

  // Directory: the root, then each stream as the right sibling of the one before.
  std::string dir;
  auto entry = [&](std::string_view name, std::uint8_t type, std::uint32_t right, std::uint32_t child,
                   std::uint32_t start, std::uint64_t size) {
    std::string e(128, '\0');
    for (std::size_t i = 0; i < name.size() && i < 31; ++i) e[i * 2] = name[i];
    e[0x40] = static_cast<char>((std::min<std::size_t>(name.size(), 31) + 1) * 2);
    e[0x42] = static_cast<char>(type);
    e[0x43] = 1;
    set32(e, 0x44, kFree);
    set32(e, 0x48, right);
    set32(e, 0x4C, child);
    set32(e, 0x74, start);
    set32(e, 0x78, static_cast<std::uint32_t>(size));
    set32(e, 0x7C, static_cast<std::uint32_t>(size >> 32));
    dir += e;
  };
  entry("Root Entry", 5, kFree, streams.empty() ? kFree : 1, mini_start, mini.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    entry(streams[i].first, 2, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree, kFree, starts[i],
          streams[i].second.size());
  }
  while (dir.size() % ss != 0) {
    std::string e(128, '\0');
    set32(e, 0x44, kFree);
    set32(e, 0x48, kFree);
    set32(e, 0x4C, kFree);
    dir += e;
  }
  const std::uint32_t dir_start = add_chain(dir);

  // FAT and DIFAT sectors cover themselves: grow until the count settles.
  std::size_t nfat = 0, ndif = 0;
  for (;;) {
    const std::size_t total = fat.size() + nfat + ndif;
    const std::size_t need_fat = sectors_for(total, per);
    const std::size_t need_dif = need_fat > 109 ? sectors_for(need_fat - 109, per - 1) : 0;
    if (need_fat == nfat && need_dif == ndif) break;
    nfat = need_fat;
    ndif = need_dif;
  }
  const auto fat_first = static_cast<std::uint32_t>(fat.size());
  for (std::size_t i = 0; i < nfat; ++i) fat.push_back(kFatSect);
  const auto dif_first = static_cast<std::uint32_t>(fat.size());
  for (std::size_t i = 0; i < ndif; ++i) fat.push_back(kDifSect);
  fat.resize(nfat * per, kFree);
  for (const auto v : fat) put32(body, v);
  std::vector<std::uint32_t> fat_sectors;
  for (std::size_t i = 0; i < nfat; ++i) fat_sectors.push_back(fat_first + static_cast<std::uint32_t>(i));
  for (std::size_t d = 0; d < ndif; ++d) {
    std::string s;
    for (std::size_t k = 0; k < per - 1; ++k) {
      const std::size_t idx = 109 + d * (per - 1) + k;
      put32(s, idx < fat_sectors.size() ? fat_sectors[idx] : kFree);
    }
    put32(s, d + 1 < ndif ? dif_first + static_cast<std::uint32_t>(d) + 1 : kEnd);
    body += s;
  }

  std::string header(ss, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header[0x18] = 0x3E;
  header[0x1A] = shift == 12 ? 4 : 3;
  header[0x1C] = '\xFE';
  header[0x1D] = '\xFF';
  header[0x1E] = static_cast<char>(shift);
  header[0x20] = 6;
  if (shift == 12) set32(header, 0x28, static_cast<std::uint32_t>(dir.size() / ss));
  set32(header, 0x2C, static_cast<std::uint32_t>(nfat));
  set32(header, 0x30, dir_start);
  set32(header, 0x38, 4096);
  set32(header, 0x3C, minifat_start);
  set32(header, 0x40, minifat_count);
  set32(header, 0x44, ndif > 0 ? dif_first : kEnd);
  set32(header, 0x48, static_cast<std::uint32_t>(ndif));
  for (std::size_t i = 0; i < 109; ++i) set32(header, 0x4C + i * 4, i < fat_sectors.size() ? fat_sectors[i] : kFree);
  return header + body;
}

}  // namespace brisel::test::xls
