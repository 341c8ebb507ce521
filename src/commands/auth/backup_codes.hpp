#pragma once
// Backup codes: ten one-time eight-digit codes that stand in for a one-time
// code when the authenticator is not at hand.
//
// Stored form: the member "totp_backup_codes" of the open vault's vault.json,
// a string built in three layers:
//   1. compact JSON: [{"code":"12345678","used":false}, …] in drawing order
//   2. encrypt_bytes under the vault's field key (nonce, ciphertext, tag)
//   3. standard Base64, padded
// Reading also accepts an element as a two-element array [code, used]; an
// element lacking a member, holding one twice or of another shape makes the
// whole list unreadable. A spent code keeps its place with "used" true.
//
// The operations below take no lock: callers hold VAULT_JSON_LOCK around them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

struct BackupCode {
  std::string code;
  bool used = false;
};

inline constexpr std::size_t kBackupCodeCount = 10;

// One code from a source of uniform 32-bit values: uniform over 10000000 to
// 99999999 (Lemire's bounded draw, redrawn while the low half of the product
// falls below 2^32 mod 90000000).
std::uint32_t draw_backup_code(const std::function<std::uint32_t()>& next_u32);

// "E_NOT_FOUND: …" when no list is stored (no vault.json, no member).
Result<std::vector<BackupCode>> load_backup_codes(const std::filesystem::path& vault_dir, const core::Key32& key);
Status store_backup_codes(const std::filesystem::path& vault_dir, const std::vector<BackupCode>& codes,
                          const core::Key32& key);
// Ten new codes, stored; nothing is answered unless the store succeeded.
Result<std::vector<std::string>> generate_backup_codes(const std::filesystem::path& vault_dir, const core::Key32& key);
// Spends the first unused code equal to `typed` (every code is compared, in
// constant time). False when none fits or no list is readable; a failed write
// is an error and leaves the code unspent.
Result<bool> spend_backup_code(const std::filesystem::path& vault_dir, const core::Key32& key,
                               const std::string& typed);

// The folder whose vault.json belongs to the open vault (the data directory
// when the session names none).
Result<std::filesystem::path> open_vault_json_dir(AppState& state);

Result<Json> get_backup_codes_status(AppState& state);
Result<Json> regenerate_backup_codes(AppState& state);
Result<Json> verify_backup_code(AppState& state, const std::string& code);

void register_backup_code_commands(dispatch::Registry& r);

}  // namespace brisel::commands
