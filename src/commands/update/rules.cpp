// The pure rules of the update commands: version parts, the origin rule and
// the download's file name.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>

#include "commands/update/update.hpp"

namespace brisel::commands {
namespace {

// False for a piece that is empty, holds a non-digit or exceeds 32 bits: 4294967295 is accepted,
// 4294967296 is not. Only one leading "+" is removed, so "++1" fails.
bool version_part(std::string_view piece, std::uint32_t& out) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return false;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out);
  return ec == std::errc() && end == piece.data() + piece.size();
}

// Besides the three marks, it keeps alphabetic characters and the three Unicode number categories.
// A "%" goes, so "Setup%202.exe" becomes "Setup202.exe".
bool keeps(UChar32 c) {
  if (c == '-' || c == '.' || c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string_view app_version() { return BRISEL_VERSION; }

// "1..2-rc.3" splits into "1", "", "2-rc" and "3" and gives 1, 3: the dropped pieces let the 3
// move up to second place.
std::vector<std::uint32_t> parse_version_parts(std::string_view version) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = version.find('.', start);
    std::uint32_t n = 0;
    if (version_part(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start), n)) {
      parts.push_back(n);
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool is_newer_version(std::string_view latest, std::string_view current) {
  const auto l = parse_version_parts(latest);
  const auto c = parse_version_parts(current);
  // The first differing position decides, by number and not by text: 2610.10 is newer than 2610.9.
  // 2610.1 against 2610.1.0 runs through without a difference and is not newer.
  for (std::size_t i = 0; i < std::max(l.size(), c.size()); ++i) {
    const std::uint32_t a = i < l.size() ? l[i] : 0;
    const std::uint32_t b = i < c.size() ? c[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

bool download_origin_allowed(std::string_view url, const std::vector<std::string>& hosts) {
  constexpr std::string_view kPrefix = "https://";
  if (!url.starts_with(kPrefix)) return false;
  const auto rest = url.substr(kPrefix.size());
  const auto host = rest.substr(0, rest.find_first_of("/?#"));
  for (const auto& allowed : hosts) {
    if (host == allowed) return true;
  }
  return false;
}

std::string download_file_name(std::string_view url) {
  const auto slash = url.rfind('/');
  const auto last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  std::string out;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(last.size());
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past one character and gives a negative c for malformed UTF-8, whose bytes
    // are dropped. Kept characters are copied as their original bytes. The result may be empty or
    // only dots, which download_update refuses.
    U8_NEXT(last.data(), i, length, c);
    if (c >= 0 && keeps(c)) out.append(last.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

}  // namespace brisel::commands
