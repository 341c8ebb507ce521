#pragma once
// One-time codes (TOTP: HMAC-SHA-1, 30-second steps, 6 digits, Base32
// secrets) as the second factor of an unlock.
//
// A registration is a row of two_factor_auth with method 'totp':
// credential_data = encrypt_bytes(20 raw secret bytes, field key) (48 bytes);
// is_enabled 0 until confirmed with a fitting code; last_used_step is the time
// step of the code accepted last, null until the first confirmation. A code
// is accepted for the steps T − 1, T and T + 1 around the current step T, and
// never for a step at or before last_used_step (replay guard), so each code
// is good once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// Whole Unix seconds as the code check sees them. Tests replace the clock; an
// empty function restores the system clock.
std::int64_t totp_now();
void set_totp_clock_for_tests(std::function<std::int64_t()> clock);

// Checks `code` against every enabled TOTP row of `conn` with the replay
// guard, then falls back to the backup codes of `vault_dir`.
Result<bool> verify_totp_code(db::Connection& conn, const core::Key32& field_key, const std::string& code,
                              const std::filesystem::path& vault_dir);

Result<Json> setup_totp(AppState& state, const std::optional<std::string>& label);
Result<Json> confirm_totp_setup(AppState& state, const std::string& id, const std::string& code);
Result<Json> verify_totp(AppState& state, const std::string& code);
Result<Json> get_2fa_methods(AppState& state);
// Switching an enabled method off and removing one let the password alone
// unlock the vault: both need the open vault's master password (a missing one
// is refused before anything is checked). Switching one on needs none.
Result<Json> toggle_2fa(AppState& state, const std::string& id, std::optional<std::string> master_password);
Result<Json> remove_2fa(AppState& state, const std::string& id, std::optional<std::string> master_password);
Result<Json> has_active_2fa(AppState& state);

void register_totp_commands(dispatch::Registry& r);

}  // namespace brisel::commands
