// The auth subsystem: master password and session, password change, recovery,
// vaults, second factors, team and the other unlock methods.
#include "commands/auth/backup_codes.hpp"
#include "commands/auth/biometric.hpp"
#include "commands/auth/master_password.hpp"
#include "commands/auth/password_change.hpp"
#include "commands/auth/phone.hpp"
#include "commands/auth/recovery.hpp"
#include "commands/auth/team.hpp"
#include "commands/auth/totp.hpp"
#include "commands/auth/vaults.hpp"
#include "commands/auth/yubikey.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_auth_subsystem(dispatch::Registry& r) {
  register_auth_commands(r);
  register_password_change_commands(r);
  register_recovery_commands(r);
  register_vault_commands(r);
  register_totp_commands(r);
  register_backup_code_commands(r);
  register_team_commands(r);
  register_yubikey_commands(r);
  register_biometric_commands(r);
  register_phone_commands(r);
}

}  // namespace brisel::commands
