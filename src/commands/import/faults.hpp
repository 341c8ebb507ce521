#pragma once
// Test builds (BRISEL_AUTOMATION) can fail chosen steps of an import run or
// an undo, to show what a failure there leaves behind. The hook sees the step
// ("savepoint batch_0", "savepoint row_3", "write row_3" (the row's write
// fails with the answer), "commit", "undo_after_key", "undo_encrypt") and
// answers the error text to act on, or none to go on. Shipped builds have no
// hook: every step runs.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::imports {

using ImportFault = std::function<std::optional<std::string>(std::string_view step)>;

#ifdef BRISEL_AUTOMATION
// An empty function removes the hook.
void set_import_fault_for_tests(ImportFault fault);
#endif

// The injected failure of `step`, if any.
std::optional<std::string> import_fault(std::string_view step);

}  // namespace brisel::imports
