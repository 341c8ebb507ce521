/*
 * Keeps one process-wide hook behind a mutex, so one thread can set it while another imports.
 */
#include "commands/import/faults.hpp"

#include <mutex>

namespace brisel::imports {

#ifdef BRISEL_AUTOMATION
namespace {
std::mutex g_fault_mutex;
ImportFault g_fault;
}  // namespace

void set_import_fault_for_tests(ImportFault fault) {
  std::lock_guard<std::mutex> g(g_fault_mutex);
  g_fault = std::move(fault);
}

std::optional<std::string> import_fault(std::string_view step) {
  ImportFault fault;
  {
    // Only the copy is made under the lock; the hook runs unlocked and may set another.
    std::lock_guard<std::mutex> g(g_fault_mutex);
    fault = g_fault;
  }
  if (!fault) return std::nullopt;
  return fault(step);
}
#else
std::optional<std::string> import_fault(std::string_view) { return std::nullopt; }
#endif

}  // namespace brisel::imports
