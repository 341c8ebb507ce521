// One-time codes: the stored form of a secret and the current code.
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/totp.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/credentials/credentials.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/security/security_support.hpp"
#include "net/url.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kEmpty = "E_VALIDATION: otp secret is empty";
constexpr std::string_view kNotBase32 = "E_VALIDATION: otp secret is not valid Base32";
constexpr std::string_view kTooShort = "E_VALIDATION: otp secret too short";
// Counted in decoded bytes, not typed characters: 12 characters give floor(60/8) = 7 bytes and are
// refused, 13 give floor(65/8) = 8 and pass.
constexpr std::size_t kMinSecretBytes = 8;
constexpr char32_t kReplacement = 0xFFFD;

// The code points of a text; a byte that starts no valid sequence stands for
// U+FFFD (it can never pass the Base32 check).
std::u32string code_points(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone; a stray continuation byte (0x80..0xBF) or
    // anything from 0xF8 up gets 0 and is replaced below.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Only one byte is skipped after a failure, so reading picks up again at the next good
    // character: E2 82 41 gives U+FFFD, U+FFFD, 'A'.
    if (len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The lead byte gives its payload bits and each continuation byte adds six more: C3 9F becomes
    // 0x03, then (0x03 << 6) | 0x1F = 0xDF.
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += len;
  }
  return out;
}

// The characters with Unicode's White_Space property. The zero width space U+200B is not one of
// them, so it stays in a pasted secret and leads to the Base32 error.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns a view into the caller's text, which has to outlive the result.
std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// Full upper-casing where it can yield Base32 characters: ASCII letters and
// the few other characters whose upper case is made of ASCII letters only.
// Everything else stays as it is and fails the Base32 check.
void append_upper(std::string& out, char32_t c) {
  if (c >= 'a' && c <= 'z') {
    out += static_cast<char>(c - 'a' + 'A');
    return;
  }
  switch (c) {
    case 0x00DF: out += "SS"; return;   // ß
    case 0x0131: out += "I"; return;    // dotless ı
    case 0x017F: out += "S"; return;    // long ſ
    case 0xFB00: out += "FF"; return;   // ﬀ
    case 0xFB01: out += "FI"; return;   // ﬁ
    case 0xFB02: out += "FL"; return;   // ﬂ
    case 0xFB03: out += "FFI"; return;  // ﬃ
    case 0xFB04: out += "FFL"; return;  // ﬄ
    case 0xFB05: out += "ST"; return;   // ﬅ
    case 0xFB06: out += "ST"; return;   // ﬆ
    // Capital letters and digits also pass through here unchanged.
    default: append_utf8(out, static_cast<std::uint32_t>(c));
  }
}

// A-Z give 0..25 and 2-7 give 26..31 ('7' is 5 + 26 = 31); 0, 1, 8, 9 and "=" give -1.
int base32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// The raw secret of a text beginning "otpauth://": the first "secret" pair of
// its query.
Result<std::u32string> otpauth_secret(std::u32string_view uri);

}  // namespace

std::optional<core::SecretBytes> decode_otp_base32(std::string_view text) {
  core::SecretBytes out;
  // This is the exact final size, so the vector does not grow and leave secret bytes behind in a
  // freed buffer.
  out.vec().reserve(text.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base32_value(c);
    if (v < 0) return std::nullopt;
    // At most 7 bits wait from the last round and 5 are added, so 12 bits hold everything still
    // needed; the mask drops bits already written out.
    acc = ((acc << 5) | static_cast<std::uint32_t>(v)) & 0xFFF;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      // The cast keeps the low eight bits. For "ME", 12 and 4 make acc = 388 with 10 bits; 2 stay
      // behind and 388 >> 2 = 97 is the byte.
      out.vec().push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // Fewer than eight bits left over are dropped without a look at their value, so "ME" and "MF"
  // decode alike. Empty text gives an empty secret, not nullopt; callers that need a minimum check
  // the size themselves.
  return out;
}

// The decoded temporary lives to the end of this expression, so the view from trim is still valid
// when empty() reads it.
bool is_blank_otp_secret(std::string_view text) { return trim(code_points(text)).empty(); }

Result<std::string> normalize_otp_secret(std::string_view entered) {
  const std::u32string all = code_points(entered);
  const std::u32string_view trimmed = trim(all);
  if (trimmed.empty()) return fail(std::string(kEmpty));

  constexpr std::u32string_view kScheme = U"otpauth://";
  std::optional<std::u32string> from_uri;
  if (trimmed.starts_with(kScheme)) {
    BRISEL_TRY(from_uri, otpauth_secret(trimmed));
  }
  // Both possible targets, from_uri and all, are locals that outlive the loop over this view.
  const std::u32string_view raw = from_uri ? std::u32string_view(*from_uri) : trimmed;

  std::string secret;
  for (char32_t c : raw) {
    if (is_white_space(c) || c == U'-') continue;
    append_upper(secret, c);
  }
  // A text such as "- -" is not empty after trimming but has nothing left once hyphens and spaces
  // are gone, so emptiness is tested a second time.
  if (secret.empty()) return fail(std::string(kEmpty));
  // Decoded only to check characters and length. The text is what gets returned, and get_otp_code
  // later decodes it with the same function, so whatever passes here can be decoded there.
  const auto bytes = decode_otp_base32(secret);
  if (!bytes) return fail(std::string(kNotBase32));
  if (bytes->vec().size() < kMinSecretBytes) return fail(std::string(kTooShort));
  return secret;
}

namespace {

Result<std::u32string> otpauth_secret(std::u32string_view uri) {
  std::string text;
  // Back to UTF-8 for the URL parser; bytes that were invalid on entry are by now U+FFFD.
  for (char32_t c : uri) append_utf8(text, static_cast<std::uint32_t>(c));
  auto url = net::parse_url(text);
  if (!url) return fail(std::string("E_VALIDATION: invalid otpauth URI"));
  // Only the secret counts: label, issuer, digits, period and algorithm are
  // dropped (codes are always SHA-1, six digits, 30 seconds).
  for (const auto& [name, value] : net::parse_form_urlencoded(url->query.value_or("")))
    if (name == "secret") return code_points(value);
  return fail(std::string("E_VALIDATION: otpauth URI has no secret parameter"));
}

}  // namespace

// The cast cuts the fraction off, so a code changes only when a whole second has passed.
std::chrono::sys_seconds otp_clock_now() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

Result<Json> get_otp_code(AppState& state, const std::string& id, const OtpClock& now) {
  BRISEL_TRY(auto key, require_field_key(state));
  // A placeholder that each branch at the end of the block replaces. It is declared outside so
  // that the result outlives the database lock and the access can be logged before it is returned.
  Result<Json> answer = fail(std::string());
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_TRY(auto st, db.conn.prepare("SELECT otp_secret_encrypted FROM credentials WHERE id = ?1"));
    st.bind(1, id);
    BRISEL_TRY(bool row, st.step());
    if (!row) return fail(std::string(record_support::kNoRows));
    // NULL is tested ahead of the blob check so that a credential without a one-time-code secret
    // gets its own message instead of the column type error.
    if (st.column_type(0) == db::ColumnType::Null) return fail(std::string("E_NOT_FOUND: no otp secret configured"));
    if (st.column_type(0) != db::ColumnType::Blob) return fail(invalid_column(st, 0));
    auto plain = core::decrypt_bytes(st.column_blob(0), key);
    if (!plain) return fail(std::string("E_CRYPTO: decryption failed"));
    const std::string_view secret(reinterpret_cast<const char*>(plain->vec().data()), plain->vec().size());
    if (!record_support::is_utf8(secret)) return fail(std::string("E_CRYPTO: invalid otp data"));

    const auto since_epoch = now().time_since_epoch();
    // Must come before the cast to unsigned, which would turn a time before 1970 into a huge step
    // number.
    if (since_epoch < std::chrono::seconds(0)) {
      answer = fail(std::string("second time provided was later than self"));
    } else if (auto secret_key = decode_otp_base32(secret); !secret_key) {
      answer = fail(std::string("E_CRYPTO: invalid otp secret"));
    } else {
      const auto t = static_cast<std::uint64_t>(since_epoch.count());
      const auto step = static_cast<std::uint64_t>(core::kTotpStepSeconds);
      Json out = Json::object();
      out["code"] = core::totp_code(secret_key->span(), t / step);
      // With 30-second steps, t = 59 is step 1 with 30 - 29 = 1 second left, and t = 60 is step 2
      // with 30 left; the value never reaches 0.
      out["seconds_remaining"] = static_cast<std::uint32_t>(step - t % step);
      answer = std::move(out);
    }
  }
  // Reached once the secret has been opened and is valid UTF-8, even if the clock or Base32 check
  // then failed. The earlier returns in the block (no row, no secret, failed decryption) leave no
  // access entry.
  warn_if_failed(kCredentialsLog, log_field_access(state.db, "credential", id, "otp"));
  return answer;
}

}  // namespace brisel::commands
