#pragma once
// The credential vault: a tenant's access data with three secrets (password,
// notes, one-time-code secret), each sealed with the field key
// (core::encrypt_bytes: 12-byte nonce, ciphertext, 16-byte tag) in its
// `_encrypted` column and never answered in a listing. Reveals leave a trace;
// updates leave an entity version; deletes go to the trash.
//
// Table `credentials` (columns this subsystem writes): id, tenant_id, name,
// type, url, host, port, username, password_encrypted, notes_encrypted,
// otp_secret_encrypted, tags, strength (0..100 of the password, NULL without
// one), password_changed_at, rotation_days, last_used (stamped by a password
// reveal), sync_id, created_at, updated_at.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kCredentialsLog = "brisel_lib::commands::credentials";

// --- records ---------------------------------------------------------------

// The twenty-one columns every credential read selects, in this order.
extern const std::string_view kCredentialColumns;

// The `Credential` entry (twenty-one members, no secret; the last is the
// stored classification, the column's 'confidential' until a stamp changes
// it) of one row selecting kCredentialColumns; a column of the wrong type or
// text that is not UTF-8 is the database layer's "Invalid column type …" text.
Result<Json> credential_from_row(const db::Statement& row, core::Decryptor& field_key);
// The entry of one credential, or "Query returned no rows".
Result<Json> read_credential(db::Connection& conn, std::string_view id, const core::Key32& field_key);

Result<Answer> get_credentials(AppState& state, const std::string& tenant_id);
// `input` is the CreateCredentialInput object as the argument reader answers
// it (every member present, absent ones null).
Result<Json> create_credential(AppState& state, const Json& input, const AfterKeyFetch& after_key = {});
Result<Json> delete_credential(AppState& state, const std::string& id);

// --- reveals ---------------------------------------------------------------

// The opened secret as a text answer (secret_text_answer), zeroed once sent.
Result<Answer> decrypt_password(AppState& state, const std::string& id,
                                record_support::SecretUse use = record_support::SecretUse::Copy);
Result<Answer> decrypt_notes(AppState& state, const std::string& id);

// --- update ----------------------------------------------------------------

Result<Json> update_credential(AppState& state, const std::string& id, const Json& input,
                               const AfterKeyFetch& after_key = {});

// --- one-time codes --------------------------------------------------------

// The stored form of a secret as typed or pasted (a bare Base32 secret or an
// otpauth URI): white space and hyphens removed, upper case, validated.
// Errors are the five "E_VALIDATION: …" texts of the check.
Result<std::string> normalize_otp_secret(std::string_view entered);
// RFC 4648 Base32 as stored secrets use it: only A-Z and 2-7 (no "=" fill,
// no lower case), a partial last group filled with zero bits, n characters
// giving floor(5n/8) bytes. None for any other character.
std::optional<core::SecretBytes> decode_otp_base32(std::string_view text);
// Whether the text is empty after removing white space at both ends.
bool is_blank_otp_secret(std::string_view text);

// Whole seconds (nanosecond time points end in 2262; codes need not).
using OtpClock = std::function<std::chrono::sys_seconds()>;
std::chrono::sys_seconds otp_clock_now();
// {"code": six digits, "seconds_remaining": 1..30} of the stored secret at
// the clock's time.
Result<Json> get_otp_code(AppState& state, const std::string& id, const OtpClock& now = otp_clock_now);

// --- password generator ----------------------------------------------------

inline constexpr std::uint32_t kMaxGeneratedLength = 4096;

struct PasswordOptions {
  std::uint32_t length = 20;
  bool lowercase = true;
  bool uppercase = true;
  bool digits = true;
  bool special = true;
};
// Fills the buffer with cryptographically random bytes; false when it cannot.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
// A password drawn uniformly from the chosen classes (look-alikes left out).
Result<Json> generate_password(const PasswordOptions& options, const RandomSource& random = {});

void register_credentials_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
