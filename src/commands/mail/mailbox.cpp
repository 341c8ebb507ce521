// Reading one mailbox ("addr@host" or "Name <addr@host>") from text a user or
// a stored account supplies, strictly enough that nothing it accepts can
// change the header or the SMTP command it is written into.
#include <arpa/inet.h>

#include <array>

#include "commands/mail/smtp.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

constexpr const char* kInvalidInput = "Invalid input";
constexpr const char* kUnbalanced = "Unbalanced angle bracket";
constexpr const char* kMissingPart = "Missing domain or user";
constexpr const char* kInvalidUser = "Invalid email user";
constexpr const char* kInvalidDomain = "Invalid email domain";

// The limits count bytes, not characters, so a label in UTF-8 reaches 63 sooner than its visible
// length suggests.
constexpr std::size_t kMaxLocal = 64;
constexpr std::size_t kMaxDomain = 253;
constexpr std::size_t kMaxLabel = 63;

// Takes an unsigned char because a signed one would make UTF-8 bytes negative, below 0x20, and
// names with umlauts would be refused.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Strips spaces only; parse_mailbox has refused tabs and line breaks before it trims. The result
// is a view into the argument and lives no longer than its text.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// The dot is left out because is_dot_atom decides where one may stand. Bytes from 0x80 up match
// nothing here.
bool is_atext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Dots may only separate non-empty runs: "a.b" passes, while ".a", "a." and "a..b" fail.
bool is_dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  char prev = 0;
  for (char ch : s) {
    if (ch == '.') {
      if (prev == '.') return false;
    } else if (!is_atext(static_cast<unsigned char>(ch))) {
      return false;
    }
    prev = ch;
  }
  return true;
}

// `"..."` with printable ASCII or blanks inside, `\` escaping one of them.
bool is_quoted_string(std::string_view s) {
  // The size check keeps a lone quote from counting as both ends. `""` passes with nothing inside.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) return false;
    if (c == '"') return false;
    if (c == '\\') {
      if (i + 2 >= s.size()) return false;  // the escape would take the closing quote
      ++i;
    }
  }
  return true;
}

bool is_host_name(std::string_view s) {
  // UTF-8 is checked over the whole name because the label loop lets every byte from 0x80 up
  // through.
  if (s.empty() || s.size() > kMaxDomain || !is_valid_utf8(s)) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    // With no further dot the count is npos, which takes the rest. After a trailing dot ("a.b.")
    // the last label is empty, so the name is refused.
    const std::string_view label = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') return false;
    for (char ch : label) {
      const auto c = static_cast<unsigned char>(ch);
      // Bytes from 0x80 up belong to an internationalised label, which the
      // sender converts for the envelope.
      const bool ok = c >= 0x80 || c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// "[192.0.2.1]" or "[IPv6:2001:db8::1]".
bool is_address_literal(std::string_view s) {
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  // inet_pton needs a terminated string, which a view doesn't guarantee, hence the copy.
  std::string inner(s.substr(1, s.size() - 2));
  std::array<unsigned char, 16> buf{};
  constexpr std::string_view kV6 = "IPv6:";
  // The prefix is matched with its exact letter case; "[ipv6:::1]" falls through to the IPv4
  // parser and fails there.
  if (inner.size() > kV6.size() && std::string_view(inner).substr(0, kV6.size()) == kV6)
    return inet_pton(AF_INET6, inner.c_str() + kV6.size(), buf.data()) == 1;
  return inet_pton(AF_INET, inner.c_str(), buf.data()) == 1;
}

// A display name as given, or the content of a quoted one.
std::optional<std::string> display_name(std::string_view raw) {
  const std::string_view s = trim(raw);
  if (s.empty()) return std::nullopt;
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      // Drops the backslash and keeps what it escapes: `"a\"b"` gives a"b. The bound stops an
      // escape from reaching the closing quote.
      if (s[i] == '\\' && i + 2 < s.size()) ++i;
      out += s[i];
    }
    if (trim(out).empty()) return std::nullopt;
    return out;
  }
  return std::string(s);
}

}  // namespace

Result<Mailbox> parse_mailbox(std::string_view text) {
  // Runs before trimming, so even a trailing line break fails instead of being cut off.
  for (char ch : text)
    if (is_control(static_cast<unsigned char>(ch))) return fail(kInvalidInput);
  const std::string_view s = trim(text);
  if (s.empty()) return fail(kInvalidInput);

  // Angle brackets count outside quoted strings only: `"a <b>" <c@d>` is one
  // mailbox.
  std::size_t open = std::string_view::npos;
  std::size_t close = std::string_view::npos;
  int opens = 0;
  int closes = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (quoted) {
      if (ch == '\\') {
        // Skips the escaped character so that `\"` doesn't end the quoted string.
        ++i;
      } else if (ch == '"') {
        quoted = false;
      }
      continue;
    }
    if (ch == '"') {
      quoted = true;
    } else if (ch == '<') {
      ++opens;
      open = i;
    } else if (ch == '>') {
      ++closes;
      close = i;
    }
  }

  Mailbox box;
  // Without brackets the whole text is the address, so "Name a@b" fails on the space in its local
  // part.
  std::string_view address = s;
  if (opens != 0 || closes != 0) {
    // The order check also protects the subtraction below, which would wrap for ">a<".
    if (opens != 1 || closes != 1 || close < open || !trim(s.substr(close + 1)).empty()) return fail(kUnbalanced);
    box.name = display_name(s.substr(0, open));
    address = trim(s.substr(open + 1, close - open - 1));
  }

  // The last "@" separates the parts, since a quoted local part may hold one: `"a@b"@host` splits
  // at index 5.
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return fail(kMissingPart);
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (local.size() > kMaxLocal || !(is_dot_atom(local) || is_quoted_string(local))) return fail(kInvalidUser);
  if (!(is_host_name(domain) || is_address_literal(domain))) return fail(kInvalidDomain);

  box.address = std::string(address);
  box.local = std::string(local);
  box.domain = std::string(domain);
  return box;
}

}  // namespace brisel::commands
