// The trash subsystem: delete-to-trash and restore, versions, activity.
#include "commands/trash/activity.hpp"
#include "commands/trash/trash.hpp"
#include "commands/trash/versioning.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_trash_subsystem(dispatch::Registry& r) {
  register_trash_commands(r);
  register_versioning_commands(r);
  register_activity_commands(r);
}

}  // namespace brisel::commands
