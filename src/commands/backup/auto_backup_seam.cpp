// The automatic backup's test seam: the points of auto_backup.cpp call the
// hook a test set; a shipped build has neither. Kept apart so that only this
// file differs between the library's two variants.
#include <mutex>

#include "commands/backup/backup.hpp"

namespace brisel::commands::backup {

#ifdef BRISEL_AUTOMATION
namespace {

std::mutex g_auto_backup_hook_mutex;
AutoBackupHook g_auto_backup_hook;

}  // namespace

void set_auto_backup_hook_for_tests(AutoBackupHook hook) {
  std::lock_guard<std::mutex> g(g_auto_backup_hook_mutex);
  g_auto_backup_hook = std::move(hook);
}
#endif

void auto_backup_point([[maybe_unused]] std::string_view point) {
#ifdef BRISEL_AUTOMATION
  AutoBackupHook hook;
  {
    std::lock_guard<std::mutex> g(g_auto_backup_hook_mutex);
    hook = g_auto_backup_hook;
  }
  if (hook) hook(point);
#endif
}

}  // namespace brisel::commands::backup
