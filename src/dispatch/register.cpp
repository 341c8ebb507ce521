// The register of built commands. A command that is not built yet is not
// listed here and answers "Command … not found", like any unknown name.
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
void register_core_commands(dispatch::Registry& r);
void register_settings_commands(dispatch::Registry& r);
void register_maintenance_commands(dispatch::Registry& r);
void register_auth_commands(dispatch::Registry& r);
void register_password_change_commands(dispatch::Registry& r);
void register_recovery_commands(dispatch::Registry& r);
void register_vault_commands(dispatch::Registry& r);
void register_audit_commands(dispatch::Registry& r);
void register_legal_hold_commands(dispatch::Registry& r);
void register_ediscovery_commands(dispatch::Registry& r);
void register_trash_commands(dispatch::Registry& r);
void register_versioning_commands(dispatch::Registry& r);
void register_activity_commands(dispatch::Registry& r);
void register_anomaly_detection_commands(dispatch::Registry& r);
void register_rbac_commands(dispatch::Registry& r);
void register_investigation_commands(dispatch::Registry& r);
void register_tenant_commands(dispatch::Registry& r);
void register_credential_commands(dispatch::Registry& r);
void register_license_commands(dispatch::Registry& r);
void register_contract_commands(dispatch::Registry& r);
void register_totp_commands(dispatch::Registry& r);
void register_backup_code_commands(dispatch::Registry& r);
void register_team_commands(dispatch::Registry& r);
void register_yubikey_commands(dispatch::Registry& r);
void register_biometric_commands(dispatch::Registry& r);
void register_phone_commands(dispatch::Registry& r);
}  // namespace brisel::commands

namespace brisel::dispatch {

const Registry& command_registry() {
  static const Registry registry = [] {
    Registry r;
    commands::register_core_commands(r);
    commands::register_settings_commands(r);
    commands::register_maintenance_commands(r);
    commands::register_auth_commands(r);
    commands::register_password_change_commands(r);
    commands::register_recovery_commands(r);
    commands::register_vault_commands(r);
    commands::register_audit_commands(r);
    commands::register_legal_hold_commands(r);
    commands::register_ediscovery_commands(r);
    commands::register_trash_commands(r);
    commands::register_versioning_commands(r);
    commands::register_activity_commands(r);
    commands::register_anomaly_detection_commands(r);
    commands::register_rbac_commands(r);
    commands::register_investigation_commands(r);
    commands::register_tenant_commands(r);
    commands::register_credential_commands(r);
    commands::register_license_commands(r);
    commands::register_contract_commands(r);
    commands::register_totp_commands(r);
    commands::register_backup_code_commands(r);
    commands::register_team_commands(r);
    commands::register_yubikey_commands(r);
    commands::register_biometric_commands(r);
    commands::register_phone_commands(r);
    r.freeze();
    return r;
  }();
  return registry;
}

}  // namespace brisel::dispatch
