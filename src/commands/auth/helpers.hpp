#pragma once
// The files behind the master password: vault.json of a vault folder and the
// installation's lockout.json, and the checks that read them.
//
// vault.json: one JSON object in UTF-8, two-space indented, its members in
// ascending byte order of their names at every level (held as a sorted map
// and written whole through files::write_json_file). Core members:
//   created_at           string  RFC 3339 UTC, "+00:00", fraction of 0/3/6/9 digits
//   encrypted_db_key     string  Base64 (padded, 80 chars) of the 60-byte wrap of
//                                the 32-byte database key under the KEK
//   key_derivation_salt  string  32 lower-case hex digits (16 bytes), salt of the KEK
//   master_password_hash string  Argon2id PHC string
//   onboarding_complete  bool    default vault only: false after set-up, true
//                                once a recovery key exists
//   schema_version       number  1
// KEK = derive_key(master password, key_derivation_salt). Further unlock
// methods add members of their own (recovery_*, phone_*, yubikey_*,
// biometric_*, totp_backup_codes). Every writer reads the whole object and
// writes it back, so members it does not know survive. A read-modify-write
// holds VAULT_JSON_LOCK from before the read until after the write.
//
// lockout.json (data directory): {"failed_attempts": u32, "locked_until": i64 Unix
// seconds or null}. Anything unreadable reads as the empty state; a failed
// write is logged and never changes a check's answer.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::commands::auth {

namespace fs = std::filesystem;

// Serialises every read-modify-write of any vault.json. Taken before any
// AppState member. A plain mutex: a holder that failed never blocks the next.
extern std::mutex VAULT_JSON_LOCK;
// Keeps the commands that open or create a vault database (the unlocks,
// set-up, vault creation and switch, the password changes) and a backup
// restore, which renames brisel.db and its companions, from running at the
// same time. Taken first, before VAULT_JSON_LOCK and any AppState member.
extern std::mutex VAULT_FILES_LOCK;

inline constexpr std::string_view kPasswordTooWeak =
    "E_VALIDATION: password too weak. At least 12 characters and strength level 'strong' required";
inline constexpr std::string_view kWrongMasterPassword = "E_AUTH: wrong master password";
inline constexpr std::string_view kHelpersTarget = "brisel_lib::commands::auth::helpers";

// A score of at least 51 and at least 12 bytes of UTF-8.
bool meets_master_password_minimum(std::string_view password);

// 16 bytes from hex, with the caller's two error texts.
Result<std::array<std::uint8_t, core::kSaltLen>> decode_salt(std::string_view hex, std::string_view not_hex,
                                                             std::string_view wrong_length);

// vault.json of `dir` as a generic value: "E_NOT_FOUND: vault.json not found"
// (missing, unreadable, not UTF-8) or "E_VALIDATION: vault.json corrupted".
// A JSON value that is not an object is answered as it is.
Result<nlohmann::json> read_vault_json(const fs::path& dir);
Status write_vault_json(const fs::path& dir, const nlohmann::json& value);
// The same for the data directory's (the default vault's) file.
Result<nlohmann::json> read_vault_json();
Status write_vault_json(const nlohmann::json& value);

struct VaultMeta {
  std::string master_password_hash;
  std::string key_derivation_salt;
  std::string encrypted_db_key;
  std::uint32_t schema_version = 0;
  std::string created_at;
};
// All five members present once, with their JSON types; others ignored.
std::optional<VaultMeta> parse_vault_meta(std::string_view text);

struct LockoutState {
  std::uint32_t failed_attempts = 0;
  std::optional<std::int64_t> locked_until;
};
LockoutState load_lockout_state();
void save_lockout_state(const LockoutState& state);

// Whole Unix seconds (UTC) as the lock-out sees them. Tests replace the clock;
// an empty function restores the system clock.
std::int64_t lockout_now();
void set_lockout_clock_for_tests(std::function<std::int64_t()> clock);

// The lock-out gate around every check of a master password. It holds one
// process-wide mutex from the load of lockout.json to the save, so checks
// running in parallel queue up instead of losing increments or slipping past
// a lock that an earlier failure is about to set.
class LockoutGate {
 public:
  LockoutGate();
  LockoutGate(const LockoutGate&) = delete;
  LockoutGate& operator=(const LockoutGate&) = delete;
  // "Zu viele Fehlversuche. Gesperrt für noch {} Sekunden." while locked.
  std::optional<std::string> refusal() const;
  // One more failure: 300 s lock from the 5th, 1800 s from the 10th.
  void record_failure();
  // Back to the empty state.
  void record_success();

 private:
  std::unique_lock<std::mutex> hold_;
  LockoutState state_;
};

// The string member `name` of an object, or null (not an object, no such
// member, not a string).
const std::string* member_text(const nlohmann::json& object, std::string_view name);

// The error texts of one caller of unwrap_db_key_with_password.
struct UnwrapTexts {
  std::string_view hash_missing;
  std::string_view wrong_password;
  std::string_view salt_missing;
  std::string_view salt_not_hex;
  std::string_view salt_length;
  std::string_view key_missing;
  std::string_view key_not_base64;
  std::string_view key_unwrap;
};
// A vault.json object and its password → the database key: the hash check
// through the lock-out gate, then the KEK and the unwrap.
Result<core::Key32> unwrap_db_key_with_password(const nlohmann::json& meta, std::string_view password,
                                                const UnwrapTexts& texts);

// A password check against a stored hash through the gate: refused while
// locked, `wrong_text` on a mismatch (counted), the counter reset on a match.
Status check_password_gated(std::string_view password, std::string_view phc, std::string_view wrong_text);

// The master password against the vault.json of the vault folder `vault_dir`
// (a switched vault has its own password), through check_password_gated: the
// confirmation of a settings change in the open vault. Only the hash is
// checked; no key is derived.
Status check_open_vault_password(const fs::path& vault_dir, std::string_view password);

// The default vault's master password under the lock-out: the unwrapped
// 32-byte database key, or the error text of the failing step. The counter is
// reset only once the key has been unwrapped.
Result<core::Key32> verify_master_password(std::string_view password);
// The same against the vault.json of the vault folder `vault_dir`.
Result<core::Key32> verify_master_password(const fs::path& vault_dir, std::string_view password);

// Whether any second factor is switched on in the vault.
Result<bool> is_2fa_enabled(db::Connection& conn);
// The audit row of a successful unlock without a second factor, on the
// connection itself; a failure is logged.
void write_login_audit(db::Connection& conn);

// An opened vault: its connection and its checked field key.
struct OpenedVault {
  db::Connection conn;
  core::Key32 field_key;
};
// Opens `db_path` with the database key, takes (or makes) the field-key salt,
// derives the field key from the password and checks it against the canary.
Result<OpenedVault> open_vault_with_field_key(const fs::path& db_path, const core::Key32& db_key,
                                              std::string_view password);

// A new vault database at `db_path` with its field-key salt and canary, and
// the core members of its vault.json (without onboarding_complete).
struct NewVault {
  db::Connection conn;
  core::Key32 field_key;
  nlohmann::json meta;
};
// `salt_store_error` prefixes the database error of the salt insert.
Result<NewVault> create_new_vault(const fs::path& db_path, std::string_view password,
                                  std::string_view salt_store_error);

}  // namespace brisel::commands::auth
