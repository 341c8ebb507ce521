#pragma once
// Remote connections. A credential's host becomes a URL to open, or for the
// remote desktop a connection file in the user's temporary folder
// (paths::temp_dir()) named "brisel-connect-" + uuid + ".rdp"; start-up
// removes leftovers of earlier runs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// Command build_connection_target: {"kind": "url"|"path", "target": text}.
// Host and user name are checked (lengths, then characters) before the
// protocol; nothing connects, the caller opens the target.
Result<Json> build_connection_target(std::string_view protocol, std::string_view host,
                                     std::optional<std::uint16_t> port, const std::optional<std::string>& username);

// Deletes every file in `dir` whose name begins "brisel-connect-" and ends
// ".rdp" (case-sensitive). A folder that cannot be listed is skipped; a failed
// deletion is a Debug record and the loop goes on.
void cleanup_leftover_rdp_files(const std::filesystem::path& dir);

}  // namespace brisel::commands
