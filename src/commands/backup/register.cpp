/*
 * Connects the backup commands to the dispatcher. Handlers that take arguments read them by name
 * first, and a reading error returns before any backup code runs; then the application state is
 * passed on to the backup functions.
 */
#include "commands/backup/backup.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_backup_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("create_backup", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto reason, a.opt_text("reason"));
    return backup::create_backup(c.app, std::move(reason));
  });
  // Beside the commands: it holds the vault only at its start and its end.
  r.async("check_auto_backup", [](Context& c, const ArgReader&) { return backup::check_auto_backup(c.app); });
  r.sync("list_backups", [](Context& c, const ArgReader&) -> Result<Json> { return backup::list_backups(c.app); });
  r.sync("restore_backup", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto file_name, a.text("fileName"));
    BRISEL_TRY(auto password, a.text("password"));
    BRISEL_TRY(auto force, a.opt_boolean("force"));
    // An absent force counts as false, so a field key mismatch aborts the restore.
    return backup::restore_backup(c.app, file_name, password, force.value_or(false));
  });
}

}  // namespace brisel::commands
