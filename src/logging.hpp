#pragma once
// The process-wide logger. Record form, in the file and on stderr alike:
//   "[" RFC3339-UTC-seconds "Z" " " LEVEL(padded to 5) [" " target] "] " message "\n"
// with every line break inside the message followed by four blanks.
// Filter: BRISEL_LOG ("warn,brisel_lib::paths=debug": a level for all targets
// or for a target prefix, the longest prefix deciding); colours: BRISEL_LOG_STYLE.
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brisel::logging {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Whether a record of this level and target would be written.
bool enabled(Level level, std::string_view target);
// Writes one record (no-op when not enabled). Never fails its caller.
void write(Level level, std::string_view target, std::string_view message);

// Steps 1-5 of start-up: filter from the environment, logs/ folder, rotation,
// the log file (or stderr alone with "Log-Datei nicht verfuegbar, nur stderr: ").
// A logger that is already installed stays.
void setup_logging(const std::filesystem::path& data_dir);
// Installs the crash handler writing to logs/crash.log (terminate handler and
// fatal signals).
void install_crash_handler(const std::filesystem::path& crash_log_path);
// A failure that nothing handles (an exception escaping a command body):
// appends the crash entry and logs "PANIC: " + description at Error.
void record_panic(std::string_view message, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Command frontend_log: context cut to 100 and message to 2000 code points;
// "warn" logs at Warn, every other level at Error, as "[FE:context] message".
void frontend_log(const std::string& level, const std::string& context, const std::string& message);

// The path of an older log generation: the log path followed by "." and n.
std::filesystem::path rotated_log_path(const std::filesystem::path& log, int n);

// Tests only: closes the log file and uninstalls the logger, so the next
// setup_logging() starts from scratch.
void reset_for_tests();

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) { log(Level::Error, target, f, std::forward<Args>(args)...); }
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) { log(Level::Warn, target, f, std::forward<Args>(args)...); }
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) { log(Level::Info, target, f, std::forward<Args>(args)...); }
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) { log(Level::Debug, target, f, std::forward<Args>(args)...); }

}  // namespace brisel::logging
