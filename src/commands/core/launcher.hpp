#pragma once
// Remote-desktop launching. Connection files live in the user's temporary
// folder as "brisel-connect-" + uuid + ".rdp"; start-up removes leftovers.
#include <filesystem>

namespace brisel::commands {

// Deletes every file in `dir` whose name begins "brisel-connect-" and ends
// ".rdp" (case-sensitive). A folder that cannot be listed is skipped; a failed
// deletion is a Debug record and the loop goes on.
void cleanup_leftover_rdp_files(const std::filesystem::path& dir);

}  // namespace brisel::commands
