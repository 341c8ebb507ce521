/*
 * Answers availability, set-up and unlock with fixed results, and hands reading and removing the
 * stored configuration to the shared unlock-method functions, telling them which vault.json
 * members belong to this method.
 */
#include "commands/auth/biometric.hpp"

#include <array>

#include "commands/auth/yubikey.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

// Removal works from this list, so a member missing here would stay behind in vault.json.
constexpr std::array<std::string_view, 6> kMembers = {
    "biometric_enabled", "biometric_credential_id",    "biometric_credential_data",
    "biometric_salt",    "biometric_encrypted_db_key", "biometric_encrypted_field_key"};

}  // namespace

// A plain false rather than an error, so a caller can ask without having to handle a refusal.
Json check_biometric_available() { return false; }

Result<Json> setup_biometric() { return fail(std::string(kBiometricUnavailable)); }

// The first name is the member behind "enabled", the second the one behind "credential_id".
Result<Json> get_biometric_config() { return unlock_method_config("biometric_enabled", "biometric_credential_id"); }

Result<Json> remove_biometric() { return remove_unlock_method_members(kMembers); }

Result<Json> biometric_unlock() { return fail(std::string(kBiometricUnavailable)); }

void register_biometric_commands(dispatch::Registry& r) {
  // Set-up and unlock read none of their arguments: the refusal does not
  // depend on what the front end sends.
  r.sync("check_biometric_available",
         [](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> { return check_biometric_available(); });
  r.sync("setup_biometric", [](dispatch::Context&, const dispatch::ArgReader&) { return setup_biometric(); });
  r.sync("get_biometric_config", [](dispatch::Context&, const dispatch::ArgReader&) { return get_biometric_config(); });
  r.sync("remove_biometric", [](dispatch::Context&, const dispatch::ArgReader&) { return remove_biometric(); });
  r.sync("biometric_unlock", [](dispatch::Context&, const dispatch::ArgReader&) { return biometric_unlock(); });
}

}  // namespace brisel::commands
