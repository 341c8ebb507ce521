#pragma once
// Opening a file with the desktop's default application for its type.
//
// The file is handed to GIO as a "file://" URI (g_filename_to_uri), and GIO
// starts the handler that the user's MIME associations name; no shell and no
// command line of ours is involved, so no file name can become a command.
//
// Test builds (BRISEL_AUTOMATION) can put a recorder in place of the
// launcher: while recording, nothing is started and each call is kept as
// {"command": "open_file", "uri": "file:///…"} until take_recorded_opens().
#include <filesystem>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::platform::opener {

// Success, or "E_IO: open failed: " + the launcher's reason.
Status open_with_default_application(const std::filesystem::path& file);

#ifdef BRISEL_AUTOMATION
// Recording stays on until switched off; switching clears nothing.
void record_opens(bool on);
// The recorded calls since the last take, oldest first.
Json take_recorded_opens();
#endif

}  // namespace brisel::platform::opener
