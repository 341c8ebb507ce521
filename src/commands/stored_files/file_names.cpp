// Safe names for stored copies, and the source name a caller records.
#include <string>
#include <string_view>

#include "commands/stored_files/stored_files.hpp"
#include "paths.hpp"
#include "text.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSafeNameChars = 100;
constexpr std::string_view kEmptyNameReplacement = "datei";

// Code points of text that is valid UTF-8 (utf8_lossy makes it so).
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    char32_t cp = c;
    if (c >= 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      len = 2;
      cp = c & 0x1F;
    }
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

std::size_t utf8_len(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

bool forbidden(char32_t c) {
  return c < 0x20 || c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' || c == U'?' ||
         c == U'\\' || c == U'|';
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9, judged on the part before the first
// dot with white space trimmed and ASCII letters upper-cased.
bool is_reserved_device_name(std::u32string_view name) {
  std::u32string_view stem = name.substr(0, name.find(U'.'));
  while (!stem.empty() && is_white_space(stem.front())) stem.remove_prefix(1);
  while (!stem.empty() && is_white_space(stem.back())) stem.remove_suffix(1);
  std::u32string up(stem);
  for (auto& c : up) {
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  }
  if (up == U"CON" || up == U"PRN" || up == U"AUX" || up == U"NUL") return true;
  return up.size() == 4 && (up.starts_with(U"COM") || up.starts_with(U"LPT")) && up[3] >= U'0' && up[3] <= U'9';
}

// "." + the text after the last dot, unless that dot is the first character.
std::u32string suffix_of(std::u32string_view name) {
  const auto dot = name.rfind(U'.');
  if (dot == std::u32string_view::npos || dot == 0) return {};
  return std::u32string(name.substr(dot));
}

// The first code points of `s` that fit into `max_bytes` of UTF-8.
std::u32string_view prefix_within_bytes(std::u32string_view s, std::size_t max_bytes) {
  std::size_t bytes = 0;
  std::size_t n = 0;
  while (n < s.size() && bytes + utf8_len(s[n]) <= max_bytes) bytes += utf8_len(s[n++]);
  return s.substr(0, n);
}

std::size_t utf8_size(std::u32string_view s) {
  std::size_t n = 0;
  for (char32_t c : s) n += utf8_len(c);
  return n;
}

}  // namespace

std::string sanitize_file_name(std::string_view input) {
  std::u32string name = decode(utf8_lossy(input));
  for (auto& c : name) {
    if (forbidden(c)) c = U'_';
  }
  std::u32string undotted;
  for (std::size_t i = 0; i < name.size();) {
    if (name[i] == U'.' && i + 1 < name.size() && name[i + 1] == U'.') {
      undotted.push_back(U'_');
      i += 2;
    } else {
      undotted.push_back(name[i++]);
    }
  }
  name = std::move(undotted);
  while (!name.empty() && (name.back() == U'.' || name.back() == U' ')) name.pop_back();
  if (is_reserved_device_name(name)) name.insert(name.begin(), U'_');
  if (name.empty()) return std::string(kEmptyNameReplacement);
  if (name.size() > kMaxSafeNameChars) {
    const std::u32string suffix = suffix_of(name);
    name = suffix.size() >= kMaxSafeNameChars ? suffix
                                               : name.substr(0, kMaxSafeNameChars - suffix.size()) + suffix;
  }
  // A Linux file name has at most 255 bytes, and the stored name puts
  // "<uuid>_" in front: cut on a code-point boundary, keeping the extension.
  if (utf8_size(name) > kMaxSafeNameBytes) {
    const std::u32string suffix = suffix_of(name);
    const std::size_t suffix_bytes = utf8_size(suffix);
    if (suffix_bytes >= kMaxSafeNameBytes) {
      name = std::u32string(prefix_within_bytes(suffix, kMaxSafeNameBytes));
    } else {
      const std::u32string_view stem = std::u32string_view(name).substr(0, name.size() - suffix.size());
      name = std::u32string(prefix_within_bytes(stem, kMaxSafeNameBytes - suffix_bytes)) + suffix;
    }
  }
  return encode(name);
}

std::string source_file_name(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "unknown";
  return paths::path_text(name);
}

}  // namespace brisel::commands
