// The prompt that describes one sheet to a language model, and the masking
// that keeps only the kind of each sample value.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "brisel/core/unicode.hpp"
#include "commands/import/llm_mapper/llm_mapper.hpp"
#include "commands/import/text_rules.hpp"

namespace brisel::imports::llm {
namespace {

constexpr std::string_view kSecretMask = "********";
constexpr std::string_view kEmpty = "(leer)";
constexpr std::string_view kSampleEmail = "name@example.com";
constexpr std::string_view kSampleUrl = "https://example.com/***";
constexpr std::size_t kSampleRows = 3;
constexpr std::size_t kLongText = 31;

// One compiled pattern over a whole value: UTF-8 with Unicode \d and \s,
// anchored at both ends ($ only at the very end, not before a final line
// feed). Compiled once, JIT-compiled where the platform allows.
class Pattern {
 public:
  explicit Pattern(const char* pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY, &error, &offset,
                          nullptr);
    if (code_) jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  bool matches(std::string_view text) const {
    if (!code_) return false;
    thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    const int rc = jit_ ? pcre2_jit_match(code_, subject, text.size(), 0, 0, data.get(), nullptr)
                        : pcre2_match(code_, subject, text.size(), 0, 0, data.get(), nullptr);
    // 0: a match whose groups did not fit the one-pair vector (only the
    // whole match is asked for).
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
  bool jit_ = false;
};

// The value patterns of the masking table, compiled at their first use.
struct ValuePatterns {
  Pattern email{R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)"};
  Pattern ipv4{R"(^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$)"};
  Pattern mac{R"(^([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}$)"};
  Pattern phone{R"(^[\+]?[\d\s\-\(\)]{7,}$)"};
  Pattern key{R"(^[A-Z0-9]{4,6}(-[A-Z0-9]{4,6}){2,}$)"};
  Pattern date{R"(^\d{1,4}[./-]\d{1,2}[./-]\d{1,4}$)"};
};

const ValuePatterns& patterns() {
  static const ValuePatterns p;
  return p;
}

// Longer than 7 bytes, no blank, and at least one each of: a character that
// is neither alphabetic nor numeric, an upper-case and a lower-case letter,
// an ASCII digit.
bool looks_like_password(std::string_view t) {
  if (t.size() <= 7) return false;
  bool symbol = false, upper = false, lower = false, digit = false;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t cp = core::next_code_point(t, i);
    if (cp == U' ') return false;
    if (!core::is_letter_or_digit(cp)) symbol = true;
    if (core::is_uppercase(cp)) upper = true;
    if (core::is_lowercase(cp)) lower = true;
    if (cp >= U'0' && cp <= U'9') digit = true;
  }
  return symbol && upper && lower && digit;
}

bool looks_like_ipv6(std::string_view t) {
  if (t.size() <= 6 || t.find(':') == std::string_view::npos) return false;
  for (const char c : t) {
    const bool ok = (c >= '0' && c <= '9') || c == ':' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

bool has_scheme(std::string_view t) {
  return t.starts_with("http://") || t.starts_with("https://") || t.starts_with("ftp://");
}

// The shown value of one cell.
void append_shown(std::string& out, std::string_view cell, bool secret, bool mask) {
  if (secret) {
    out += cell.empty() ? kEmpty : kSecretMask;
  } else if (mask) {
    out += anonymize_sample_value(cell);
  } else {
    out += cell.empty() ? kEmpty : cell;
  }
}

constexpr std::array<std::string_view, 14> kSecretWords = {
    "password", "passwort", "passwd", "pwd", "kennwort", "secret", "geheim", "pin", "token",
    "api_key",  "api-key",  "apikey", "private_key", "private-key"};

}  // namespace

bool is_secret_header(std::string_view header) {
  const std::string folded = lower(header);
  for (auto word : kSecretWords) {
    if (contains(folded, word)) return true;
  }
  return false;
}

std::string anonymize_sample_value(std::string_view cell) {
  if (cell.empty()) return std::string(kEmpty);
  const std::string_view t = trim(cell);
  const ValuePatterns& p = patterns();
  // Each pattern runs only where a byte test that any match must pass holds,
  // so ordinary words and numbers never reach the matcher.
  const auto has = [t](char c) { return t.find(c) != std::string_view::npos; };
  const bool letter_first = !t.empty() && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'));
  if (looks_like_password(t)) return std::string(kSecretMask);
  if (has('@') && p.email.matches(t)) return std::string(kSampleEmail);
  if (std::count(t.begin(), t.end(), '.') == 3 && p.ipv4.matches(t)) return "192.168.x.x";
  if (looks_like_ipv6(t)) return "xxxx::xxxx";
  if (has_scheme(t)) return std::string(kSampleUrl);
  if (t.size() == 17 && p.mac.matches(t)) return "XX:XX:XX:XX:XX:XX";
  if (t.size() >= 7 && !letter_first && p.phone.matches(t)) return "+XX XXX XXXXX";
  if (t.size() >= 14 && has('-') && p.key.matches(t)) return "XXXXX-XXXXX-XXXXX";
  if (reads_as_float(t)) return "123";
  if (t.size() >= 5 && !letter_first && (has('.') || has('/') || has('-')) && p.date.matches(t)) return "01.01.2024";
  std::string out = "<text:" + std::to_string(t.size());
  out += t.size() >= kLongText ? "...>" : ">";
  return out;
}

std::string build_llm_prompt(const PreparedSheet& sheet, bool mask) {
  std::vector<bool> secret;
  secret.reserve(sheet.headers.size());
  for (const auto& h : sheet.headers) secret.push_back(is_secret_header(h));

  std::string out;
  out.reserve(2048);
  out +=
      "Du bist ein Daten-Klassifikator f\u00fcr die App BRISEL.\n"
      "Analysiere die folgende Tabelle und ordne jede Spalte einem BRISEL-Feld zu.\n"
      "\n"
      "Reiter-Name: ";
  out += sheet.name;
  out += "\nSpalten: ";
  for (std::size_t i = 0; i < sheet.headers.size(); ++i) {
    if (i) out += ", ";
    out += sheet.headers[i];
  }
  out += "\nBeispieldaten (erste 3 Zeilen):\n";
  for (std::size_t r = 0; r < sheet.rows.size() && r < kSampleRows; ++r) {
    if (r) out += '\n';
    fmt::format_to(std::back_inserter(out), "Zeile {}: ", r + 1);
    const auto& row = sheet.rows[r];
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) out += " | ";
      const bool known = c < sheet.headers.size();
      out += known ? std::string_view(sheet.headers[c]) : std::string_view("?");
      out += ": ";
      append_shown(out, row[c], known && secret[c], mask);
    }
  }
  out +=
      "\n"
      "\n"
      "Antworte NUR mit g\u00fcltigem JSON, kein Text davor oder danach:\n"
      "{\n"
      "  \"mappings\": [\n"
      "    {\"source\": \"Spaltenname\", \"target\": \"BRISELFeldname\", \"confidence\": 0.95},\n"
      "    ...\n"
      "  ],\n"
      "  \"entry_type\": \"web_login|server|license|contract|client|unknown\",\n"
      "  \"notes\": \"Kurze Erkl\u00e4rung falls n\u00f6tig\"\n"
      "}\n"
      "\n"
      "Erlaubte BRISEL-Feldnamen: ";
  for (std::size_t i = 0; i < kImportFields.size(); ++i) {
    if (i) out += ", ";
    out += kImportFields[i];
  }
  return out;
}

}  // namespace brisel::imports::llm
