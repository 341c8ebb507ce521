/*
 * Turns URL text into a `Url` record and writes such records back as text. parse_url decodes the
 * input to code points and runs one state machine over them, percent-encoding user name, password,
 * path, query and fragment as it stores them. Host text goes to parse_host_cps, which sorts it
 * into IPv6, IPv4, domain or opaque and normalises it. Because the stored parts are already
 * encoded, href, origin and pathname only join them. Errors come back as short reason texts, and
 * the first one ends the parse.
 */
#include "net/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "utf8.hpp"

namespace brisel::net {
namespace {

// Lies above U+10FFFF, the highest value decode_utf8 lets through, so no character of the input
// can be mistaken for the end.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// ---- code points ----------------------------------------------------------

// UTF-8 to code points; every byte of an ill-formed sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    int len = 0;
    char32_t cp = 0;
    // The smallest value that needs this many bytes. C0 80 would decode to 0, below 0x80, so it is
    // refused as overlong.
    char32_t min = 0;
    if (b0 < 0x80) {
      out += b0;
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    // A stray continuation byte or a lead byte from F8 up leaves len at 0 and fails here, as does
    // a sequence cut off by the end of the input.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= in.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (b & 0x3F);
      }
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out += cp;
      i += static_cast<std::size_t>(len);
    } else {
      out += kReplacement;
      // Only one byte is skipped, so the rest of a broken sequence is looked at again: E2 82 at
      // the end of the input gives two U+FFFD.
      ++i;
    }
  }
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(lower(c) - 'a' + 10);
}

// ---- percent-encoding -----------------------------------------------------

bool in_set(unsigned char b, EncodeSet set) {
  // Bytes above 0x7E are caught here too, so each byte of a non-ASCII character is escaped:
  // U+00E9, the bytes C3 A9, becomes "%C3%A9".
  if (b <= 0x1F || b > 0x7E) return true;  // the C0 control set, in every set
  const auto any = [b](std::string_view chars) { return chars.find(static_cast<char>(b)) != std::string_view::npos; };
  // Only Component lists '%'. Under the other sets an escape already in the input, such as "%20",
  // passes unchanged and is not escaped twice.
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return any(" \"<>`");
    case EncodeSet::Query: return any(" \"#<>");
    case EncodeSet::SpecialQuery: return any(" \"#<>'");
    case EncodeSet::Path: return any(" \"#<>?`{}");
    case EncodeSet::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
    case EncodeSet::Component: return any(" \"#<>?`{}/:;=@[\\]^|$%&+,");
  }
  return false;
}

void encode_byte(std::string& out, unsigned char b, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(b, set)) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  } else {
    out += static_cast<char>(b);
  }
}

void encode_code_point(std::string& out, char32_t cp, EncodeSet set) {
  std::string bytes;
  append_utf8(bytes, cp);
  for (char b : bytes) encode_byte(out, static_cast<unsigned char>(b), set);
}

// ---- hosts ----------------------------------------------------------------

bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Gives at least one part, so callers may use back() unchecked; "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser: decimal, "0x" hexadecimal or leading-zero octal.
// Values are capped just above 2^32; anything that large fails later anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
  // An empty part is no number, which makes "1..2" fail in parse_ipv4, while a bare "0x" loses its
  // prefix and reads as 0.
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : in) {
    const auto c = static_cast<char32_t>(static_cast<unsigned char>(ch));
    const bool ok = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : (c >= '0' && c <= '7');
    if (!ok) return std::nullopt;
    // The cap of 2^40 is applied after each digit, so the product stays far below 64 bits and a
    // long run of digits cannot wrap around to a small, acceptable value.
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(hex_value(c)), std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return ipv4_number(last).has_value();
}

Result<Host> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return tl::unexpected(std::string("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return tl::unexpected(std::string("invalid IPv4 address"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return tl::unexpected(std::string("invalid IPv4 address"));
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return tl::unexpected(std::string("invalid IPv4 address"));
  }
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  Host h;
  h.type = HostType::Ipv4;
  h.ipv4 = static_cast<std::uint32_t>(ipv4);
  return h;
}

// Reads the groups left to right: `piece` is the next free slot of `address`, and `compress` the
// slot after the "::", or -1 while none was seen. A second "::" is refused, and without one
// exactly eight pieces must be present. The brackets must already be gone.
Result<Host> parse_ipv6(std::u32string_view in) {
  const auto fail = [] { return tl::unexpected(std::string("invalid IPv6 address")); };
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return fail();
    if (at(p) == ':') {
      if (compress != -1) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail();
      // The digits just read as hexadecimal begin a dotted IPv4 tail, so step back and read them
      // again as decimal. The tail fills two pieces and can therefore start at slot 6 at the
      // latest.
      p -= length;
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail();
          }
        }
        if (!is_digit(at(p))) return fail();
        while (is_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A value of zero followed by another digit means a leading zero: "01" is refused, "0"
            // passes.
            return fail();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail();
          ++p;
        }
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return fail();
    } else if (at(p) != kEof) {
      return fail();
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after the "::" to the end, last one first. For "::1" piece is 2 and
    // compress is 1, so a single swap exchanges slots 7 and 1 and the value 1 lands in slot 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  Host h;
  h.type = HostType::Ipv6;
  h.ipv6 = address;
  return h;
}

// domain to ASCII with CheckHyphens, STD3 rules and DNS length checks off.
// ASCII names without an "xn--" label need no IDNA processing beyond
// lower-casing; everything else goes through libidn2's UTS #46 processing.
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool needs_idna = false;
  for (unsigned char c : domain) {
    if (c >= 0x80) needs_idna = true;
  }
  std::string lowered;
  lowered.reserve(domain.size());
  for (char c : domain) lowered += static_cast<char>(lower(static_cast<unsigned char>(c)));
  if (!needs_idna) {
    for (auto label : split_dots(lowered)) {
      if (label.substr(0, 4) == "xn--") needs_idna = true;
    }
  }
  if (!needs_idna) return lowered;
  char* out = nullptr;
  // The library allocates `out`, so it must go back through idn2_free on success and on failure;
  // the text is copied into `result` before that.
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || !out) {
    if (out) idn2_free(out);
    return tl::unexpected(std::string("invalid international domain name"));
  }
  std::string result(out);
  idn2_free(out);
  for (char& c : result) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
  return result;
}

Result<Host> parse_host_cps(std::u32string_view in, bool opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return tl::unexpected(std::string("invalid IPv6 address"));
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (opaque) {
    Host h;
    for (char32_t c : in) {
      if (is_forbidden_host(c)) return tl::unexpected(std::string("invalid domain character"));
      // '%' is neither forbidden nor encoded here, so escapes in an opaque host stay as they were
      // written.
      encode_code_point(h.name, c, EncodeSet::C0Control);
    }
    h.type = h.name.empty() ? HostType::Empty : HostType::Opaque;
    return h;
  }
  // Percent-decode, then read the bytes as UTF-8 (ill-formed bytes become
  // U+FFFD, which IDNA refuses).
  const auto domain = to_utf8(decode_utf8(percent_decode(to_utf8(in))));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return tl::unexpected(ascii.error());
  if (ascii->empty()) return tl::unexpected(std::string("empty host"));
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain(c)) return tl::unexpected(std::string("invalid domain character"));
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  Host h;
  h.type = HostType::Domain;
  h.name = std::move(*ascii);
  return h;
}

// ---- paths ----------------------------------------------------------------

bool iequals(std::string_view a, std::string_view b) {
  // std::equal is given no end for `b`, so the size test must come first.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
// Escaped dots count as dots in either case, so "%2E%2e" climbs a level just as ".." does.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// The positions within a URL that parse_url can be in. A state that meets a character belonging to
// the next one switches and steps back, so that the next state reads the same character.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority,
  Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

tl::unexpected<std::string> fail(const char* reason) { return tl::unexpected(std::string(reason)); }

}  // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Also decides which ports parse_url drops: one equal to this value is not stored. Schemes without
// an entry keep whatever port is written.
std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  for (char b : input) encode_byte(out, static_cast<unsigned char>(b), set);
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Zero stands for a missing character and is no hex digit, so a cut-off "%4" at the end is
    // copied as it is. There is one pass only: "%2541" gives "%41".
    const auto c1 = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0u;
    const auto c2 = i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0u;
    if (in[i] == '%' && is_hex(c1) && is_hex(c2)) {
      out += static_cast<char>(hex_value(c1) * 16 + hex_value(c2));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view part) {
    std::string spaced(part);
    // Must come before percent-decoding: "a+b%2Bc" becomes "a b+c", whereas the reverse order
    // would turn the decoded '+' into a space too.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return to_utf8(decode_utf8(percent_decode(spaced)));
  };
  while (!input.empty()) {
    const auto amp = input.find('&');
    const std::string_view piece = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    // Empty pieces yield no pair: "a=1&&b" gives a with "1" and b with an empty value. Only the
    // first '=' splits, so "a=b=c" has the value "b=c".
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    out.emplace_back(decode(piece.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1)));
  }
  return out;
}

Result<Host> parse_host(std::string_view input, bool opaque) { return parse_host_cps(decode_utf8(input), opaque); }

std::string Host::serialize() const {
  switch (type) {
    case HostType::Domain:
    case HostType::Opaque:
      return name;
    case HostType::Empty:
      return {};
    case HostType::Ipv4:
      return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
             std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
    case HostType::Ipv6: {
      // The first longest run of two or more zero pieces becomes "::".
      int compress = -1;
      // Starting at 1 with a strict comparison leaves a single zero piece written out and, among
      // equally long runs, keeps the first.
      int best = 1;
      for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && ipv6[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best) {
          best = j - i;
          compress = i;
        }
        i = j == i ? i + 1 : j;
      }
      std::string out = "[";
      bool ignore0 = false;
      static constexpr char kHex[] = "0123456789abcdef";
      for (int i = 0; i < 8; ++i) {
        const auto piece = ipv6[static_cast<std::size_t>(i)];
        if (ignore0 && piece == 0) continue;
        ignore0 = false;
        if (compress == i) {
          // The piece before has already written its ':', so one more completes the "::"; only at
          // the start are both needed. 2001:db8:0:0:0:0:0:1 is put together from "2001:", "db8:",
          // ":" and "1".
          out += i == 0 ? "::" : ":";
          ignore0 = true;
          continue;
        }
        std::string hex;
        // Digits are put in front, lowest first; the exit test follows the insertion, so a zero
        // piece still gives "0".
        for (unsigned v = piece;; v >>= 4) {
          hex.insert(hex.begin(), kHex[v & 0xF]);
          if (v < 16) break;
        }
        out += hex;
        if (i != 7) out += ':';
      }
      return out + "]";
    }
  }
  return {};
}

bool Url::special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

// Leaves out credentials, path, query and fragment. "file", non-special schemes and a missing host
// give the literal text "null", so two such origins are equal as strings without meaning the same
// source.
std::string Url::origin() const {
  if (!special() || scheme == "file" || !host) return "null";
  std::string out = scheme + "://" + host->serialize();
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

// Query and fragment are tested for presence, not content, so a bare trailing '?' or '#' survives
// a parse and a rewrite.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host->serialize();
    if (port) out += ":" + std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";  // keeps "scheme:/.//p" from reading back as a host
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Each round of the loop hands one code point to the current state. "--p" makes the next round
// read the same one again, "++p" skips one. `buffer` collects raw text until its end is known, and
// it has to be cleared before the next state uses it, while path, query and fragment are encoded
// character by character. The scheme must be stored first, since `special` changes how
// backslashes, empty hosts and queries are treated.
Result<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so does every tab
  // and newline inside.
  std::u32string in;
  {
    auto cps = decode_utf8(raw);
    std::size_t b = 0, e = cps.size();
    while (b < e && cps[b] <= 0x20) ++b;
    while (e > b && cps[e - 1] <= 0x20) --e;
    for (std::size_t i = b; i < e; ++i) {
      if (cps[i] != 0x09 && cps[i] != 0x0A && cps[i] != 0x0D) in += cps[i];
    }
  }
  // Signed, because p goes to -1 when the first character has to be read again.
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  const auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? in[static_cast<std::size_t>(i)] : kEof; };

  Url url;
  State state = State::SchemeStart;
  std::u32string buffer;  // scheme, authority, host and port text
  std::string segment;    // the path segment being read, percent-encoded
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = at(p);
    const bool special = url.special();
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += lower(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          url.scheme = to_utf8(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          p = -1;  // start over from the first code point
        }
        break;

      case State::NoScheme:
        // Only an absolute URL is accepted: there is never a base URL.
        return fail("relative URL without a base");

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Userinfo runs up to the last "@": an earlier one becomes "%40".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          // The first ':' of the userinfo splits it and later ones are encoded.
          // password_token_seen outlives the buffer, so "u:p@q@h" stores the user name "u" and the
          // password "p%40q".
          for (char32_t cp : buffer) {
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_code_point(password_token_seen ? url.password : url.username, cp, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("empty host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += c;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          auto host = parse_host_cps(buffer, !special);
          if (!host) return tl::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail("empty host");
          auto host = parse_host_cps(buffer, !special);
          if (!host) return tl::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              // The range test sits inside the loop, so `port` cannot overflow however many digits
              // follow. Leading zeros add nothing: "0443" reads as 443.
              port = port * 10 + (d - '0');
              if (port > 65535) return fail("invalid port number");
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::File:
        url.host = Host{};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          const auto text = to_utf8(buffer);
          if (is_windows_drive_letter(text)) {
            // "file://C:/x": the drive letter is the first path segment.
            segment = text;
            buffer.clear();
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = Host{};
            state = State::PathStart;
          } else {
            auto host = parse_host_cps(buffer, false);
            if (!host) return tl::unexpected(host.error());
            if (host->type == HostType::Domain && host->name == "localhost") host = Host{};
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += c;
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // Dots are resolved as each segment ends: "/a/../b" stores "a", removes it and stores
          // "b". A dot segment at the very end adds an empty segment to keep the closing slash, so
          // "/a/.." gives "/" and "/a/." gives "/a/".
          if (is_double_dot(segment)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(segment) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(segment)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(segment)) segment[1] = ':';
            url.path.push_back(segment);
          }
          segment.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          encode_code_point(segment, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        // Slashes and dots mean nothing here: "foo:a/../b" keeps "a/../b" as one text.
        if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          encode_code_point(url.opaque_path, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          encode_code_point(*url.query, c, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (c != kEof) encode_code_point(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    if (p >= n) break;
  }
  return url;
}

}  // namespace brisel::net
