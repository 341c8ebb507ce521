#pragma once
// The data directory, its folders and small helpers for paths and errors.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::paths {

// brisel-data beside the executable when it exists and passes the write
// probe (portable), else $HOME/brisel-data, else ./brisel-data. Never fails,
// never creates the folder; resolved afresh on every call.
std::filesystem::path resolve_data_dir();
// Developer tool and tests: one folder used for every lookup of the process.
void set_data_dir_override(std::optional<std::filesystem::path> dir);
bool probe_dir_writable(const std::filesystem::path& dir);
// The running executable's path from /proc/self/exe; empty when unknown.
std::filesystem::path executable_path();
// Whether the folder beside the executable would be chosen (probe included).
bool portable_candidate_selected();
// The same decisions with the executable's path and the home folder given
// (tests; an empty path stands for "not available").
std::optional<std::filesystem::path> portable_candidate(const std::filesystem::path& executable);
std::filesystem::path resolve_data_dir_from(const std::filesystem::path& executable, const std::filesystem::path& home);

// The user's temporary folder, named afresh on every call: $TMPDIR when set
// and not empty, else the system's (P_tmpdir), without a trailing slash, as
// GLib's g_get_tmp_dir names it. The remote-desktop files live there, so the
// launcher, the start-up clean-up and the window's opener all ask this.
std::filesystem::path temp_dir();

// Creates the folder and its missing parents (mode 0700); the error is the
// operating system's text ("File exists (os error 17)").
Status create_dir_all(const std::filesystem::path& dir);

// Files are written through fs/safe_file.hpp (files::write_file).

// The whole file as text; errors are the os_error_text of the failure.
Result<std::string> read_text_file(const std::filesystem::path& file);

// "message (os error N)"
std::string os_error_text(int errnum);
// A path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Command get_app_mode: {"mode": "portable"|"installed", "data_path": ...}.
Json get_app_mode();

}  // namespace brisel::paths
