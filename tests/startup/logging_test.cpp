/*
 * Exercises the logger from set-up to crash entry by reading back the files it writes. The fixture
 * resets the logger and its two environment variables around each test, because both belong to the
 * whole process. Variables have to be set before setup_logging, which is when they take effect;
 * records then go to logs/brisel.log and to stderr. Real crashes would end the test program, so
 * they happen in a child process that takes its role from child_modes.cpp.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "logging.hpp"
#include "support.hpp"

namespace {

using namespace brisel::testing;
namespace logging = brisel::logging;

// 5 * 1024 * 1024 bytes, the largest size a log may have at start without being rotated.
constexpr std::size_t kFiveMiB = 5242880;
// Log records carry whole seconds and a Z. Crash entries use the form below instead, with +00:00
// and a fraction of three, six or nine digits that may be missing altogether.
const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";
const std::string kPreciseStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)";

// Each test starts without a logger and without the two variables.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::reset_for_tests();
    unsetenv("BRISEL_LOG");
    unsetenv("BRISEL_LOG_STYLE");
  }
  // Runs before the member dir is destroyed, so the logger is reset while its folder still exists.
  // Clearing the variables keeps them from reaching tests of other fixtures in the same process.
  void TearDown() override {
    logging::reset_for_tests();
    unsetenv("BRISEL_LOG");
    unsetenv("BRISEL_LOG_STYLE");
  }
  // A null argument leaves the variable unset, as SetUp left it. Both must be in place before
  // setup_logging is called.
  void start(const char* filter = nullptr, const char* style = nullptr) {
    if (filter != nullptr) setenv("BRISEL_LOG", filter, 1);
    if (style != nullptr) setenv("BRISEL_LOG_STYLE", style, 1);
    logging::setup_logging(dir.path());
  }
  std::string log_text() const { return read_file(dir / "logs/brisel.log"); }

  TempDir dir;
};

TEST_F(LoggingTest, RecordFormIndentsContinuationLines) {
  start();
  logging::info("brisel_lib::commands::vaults", "eins\nzwei\ndrei");
  logging::write(logging::Level::Error, "", "ohne Ziel");
  logging::warn("brisel_lib", "{} von {}", 3, "4");
  // Levels are padded to five characters, so INFO and WARN are followed by two spaces before the
  // target. An empty target leaves no space before the bracket, and continuation lines are
  // indented by four. regex_match covers the whole file, so an additional record would fail the
  // test.
  const std::regex expected("\\[" + kStamp + " INFO  brisel_lib::commands::vaults\\] eins\n    zwei\n    drei\n" +
                            "\\[" + kStamp + " ERROR\\] ohne Ziel\n" +
                            "\\[" + kStamp + " WARN  brisel_lib\\] 3 von 4\n");
  EXPECT_TRUE(std::regex_match(log_text(), expected)) << log_text();
}

TEST_F(LoggingTest, FilterDirectives) {
  struct Case {
    const char* filter;  // nullptr: variable unset
    logging::Level level;
    const char* target;
    bool written;
  };
  using L = logging::Level;
  // A bare level sets the default, and target=level applies to that target and the modules below
  // it. The more specific entry wins whatever the default: with brisel_lib=off, commands=trace
  // still lets a trace record of commands::vaults through. Targets matching no entry fall back to
  // info when no bare level is given. Level names ignore case, and spaces around the parts are
  // ignored.
  const Case cases[] = {
      {nullptr, L::Info, "anything", true},
      {nullptr, L::Debug, "brisel_lib", false},
      {nullptr, L::Error, "brisel_lib::paths", true},
      {"warn,brisel_lib::paths=debug", L::Debug, "brisel_lib::paths", true},
      {"warn,brisel_lib::paths=debug", L::Trace, "brisel_lib::paths", false},
      {"warn,brisel_lib::paths=debug", L::Info, "brisel_lib::commands", false},
      {"warn,brisel_lib::paths=debug", L::Warn, "brisel_lib::commands", true},
      {"off", L::Error, "brisel_lib", false},
      {"brisel_lib=off,brisel_lib::commands=trace", L::Error, "brisel_lib::db", false},
      {"brisel_lib=off,brisel_lib::commands=trace", L::Trace, "brisel_lib::commands::vaults", true},
      {"brisel_lib=off,brisel_lib::commands=trace", L::Info, "other", true},
      {"WARN", L::Info, "x", false},
      {"WARN", L::Warn, "x", true},
      // Malformed directives are skipped; the rest still applies.
      {"debug,brisel_lib=bogus,=info,nonsense,a=b=c", L::Debug, "brisel_lib", true},
      {" error , brisel_lib::x = info ", L::Info, "brisel_lib::x", true},
      {" error , brisel_lib::x = info ", L::Warn, "brisel_lib::y", false},
  };
  for (const auto& c : cases) {
    // The filter is fixed at set-up, so each case needs a new logger.
    logging::reset_for_tests();
    if (c.filter != nullptr) {
      setenv("BRISEL_LOG", c.filter, 1);
    } else {
      unsetenv("BRISEL_LOG");
    }
    logging::setup_logging(dir.path());
    EXPECT_EQ(logging::enabled(c.level, c.target), c.written)
        << (c.filter ? c.filter : "(unset)") << " level " << static_cast<int>(c.level) << " " << c.target;
  }
}

// Without a logger even errors are dropped, and they are not kept for later.
TEST_F(LoggingTest, NothingIsLoggedBeforeSetUp) {
  EXPECT_FALSE(logging::enabled(logging::Level::Error, "brisel_lib"));
  logging::error("brisel_lib", "verloren");  // must not crash
}

TEST_F(LoggingTest, RotationAtStart) {
  struct Case {
    std::size_t size;
    bool generations_present;
    bool rotated;
  };
  // Exactly 5 MiB stays in place and one byte more rotates. The last case has no older generations
  // to move.
  const Case cases[] = {{kFiveMiB, true, false}, {kFiveMiB + 1, true, true}, {kFiveMiB + 1, false, true}};
  for (const auto& c : cases) {
    TempDir data;
    const auto logs = data / "logs";
    fs::create_directories(logs);
    const std::string old_log(c.size, 'x');
    write_file(logs / "brisel.log", old_log);
    if (c.generations_present) {
      write_file(logs / "brisel.log.1", "eins");
      write_file(logs / "brisel.log.2", "zwei");
      write_file(logs / "brisel.log.3", "drei");
    }
    logging::reset_for_tests();
    logging::setup_logging(data.path());
    SCOPED_TRACE(std::to_string(c.size) + (c.generations_present ? " with generations" : " alone"));
    if (!c.rotated) {
      EXPECT_EQ(fs::file_size(logs / "brisel.log"), c.size);
      EXPECT_EQ(read_file(logs / "brisel.log.1"), "eins");
      EXPECT_EQ(read_file(logs / "brisel.log.3"), "drei");
      continue;
    }
    // The old log becomes .1, .1 becomes .2 and .2 becomes .3, so the former .3 with "drei" is
    // lost. The new log is empty, which means the rotation itself writes no record.
    EXPECT_EQ(fs::file_size(logs / "brisel.log"), 0u);
    EXPECT_EQ(fs::file_size(logs / "brisel.log.1"), c.size);
    if (c.generations_present) {
      EXPECT_EQ(read_file(logs / "brisel.log.2"), "eins");
      EXPECT_EQ(read_file(logs / "brisel.log.3"), "zwei");
    } else {
      // Missing generations are skipped and not created as empty files.
      EXPECT_THAT(list_dir(logs), ::testing::ElementsAre("brisel.log", "brisel.log.1"));
    }
  }
}

TEST_F(LoggingTest, FallsBackToStderrWhenLogsCannotBeCreated) {
  write_file(dir / "logs", "ein Datei, kein Ordner");
  ::testing::internal::CaptureStderr();
  // Capturing has to begin before this call, because the fallback notice is printed during set-up.
  // The plain file named logs makes creating the folder fail with error 17.
  start();
  logging::info("brisel_lib", "nur hier");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::StartsWith("Log-Datei nicht verfuegbar, nur stderr: File exists (os error 17)\n"));
  EXPECT_THAT(err, ::testing::HasSubstr(" INFO  brisel_lib] nur hier\n"));
}

TEST_F(LoggingTest, StderrReceivesTheSameBytesAsTheFile) {
  start();
  ::testing::internal::CaptureStderr();
  logging::warn("brisel_lib", "doppelt");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Comparing with the whole file works because set-up has written nothing to it. The time stamp
  // is part of the comparison, so both outputs must carry the same one.
  EXPECT_EQ(err, log_text());
}

TEST_F(LoggingTest, StyleAlwaysPutsEscapesIntoTheFile) {
  for (const char* style : {"always", "never", "auto", "ALWAYS"}) {
    TempDir data;
    logging::reset_for_tests();
    setenv("BRISEL_LOG_STYLE", style, 1);
    logging::setup_logging(data.path());
    logging::error("brisel_lib", "farbig?");
    const bool escapes = read_file(data / "logs/brisel.log").find('\x1b') != std::string::npos;
    // Only the exact lower-case word switches colours on; unlike level names in the filter,
    // "ALWAYS" has no effect.
    EXPECT_EQ(escapes, std::string(style) == "always") << style;
  }
}

// Only lower-case "warn" is logged as a warning; "info" and "WARN" both come out as errors. The
// call with "debug" is written too, although the default filter drops debug records.
TEST_F(LoggingTest, FrontendLogLevelsAndCutting) {
  start();
  logging::frontend_log("warn", "Editor", "Speichern fehlgeschlagen");
  logging::frontend_log("info", "Editor", "Speichern fehlgeschlagen");
  logging::frontend_log("WARN", "E", "m");
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "\xC3\xA4";  // ä, two bytes each
  logging::frontend_log("error", umlauts, std::string(2000, 'm'));
  logging::frontend_log("debug", "c", std::string(2001, 'n'));

  // The component is cut to 200 bytes and the message to 2000. The 150 umlauts take 300 bytes, so
  // 100 of them remain, and the message of 2001 characters loses its last one. The line break
  // checked after each message shows that nothing follows the cut.
  const std::string text = log_text();
  EXPECT_THAT(text, ::testing::HasSubstr(" WARN  brisel_lib::logging] [FE:Editor] Speichern fehlgeschlagen\n"));
  EXPECT_THAT(text, ::testing::HasSubstr(" ERROR brisel_lib::logging] [FE:Editor] Speichern fehlgeschlagen\n"));
  EXPECT_THAT(text, ::testing::HasSubstr(" ERROR brisel_lib::logging] [FE:E] m\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("[FE:" + umlauts.substr(0, 200) + "] " + std::string(2000, 'm') + "\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("[FE:c] " + std::string(2000, 'n') + "\n"));
  EXPECT_EQ(count_of(text, "\n"), 5);
}

// record_panic writes the same event twice: to the crash file with a numbered backtrace and a
// closing blank line, and to the log as an error with the message indented. The column is given as
// 0. The second call must append, not overwrite.
TEST_F(LoggingTest, RecordPanicWritesEntryAndCarriesOn) {
  start();
  logging::install_crash_handler(dir / "logs/crash.log");
  logging::record_panic("Index ausserhalb", "src/commands/x.cpp", 42);
  const std::string crash = read_file(dir / "logs/crash.log");
  // The version is spelled out in this pattern and again in ForcedCrashAppendsOneEntry, so both
  // have to change together with it.
  const std::regex entry("\\[" + kPreciseStamp +
                         "\\] PANIC v2610\\.1\\.0: panicked at src/commands/x\\.cpp:42:0:\nIndex ausserhalb\n"
                         "Backtrace:\n( *\\d+: [^\n]*\n)+\n");
  EXPECT_TRUE(std::regex_match(crash, entry)) << crash;
  EXPECT_THAT(log_text(), ::testing::HasSubstr(" ERROR brisel_lib::logging] PANIC: panicked at "
                                               "src/commands/x.cpp:42:0:\n    Index ausserhalb\n"));
  logging::record_panic("noch einmal", "a.cpp", 1);
  EXPECT_EQ(count_of(read_file(dir / "logs/crash.log"), "] PANIC v"), 2);
}

TEST_F(LoggingTest, ForcedCrashAppendsOneEntry) {
  struct Case {
    const char* mode;
    int signal;
    const char* message;
  };
  // A write through a null pointer raises SIGSEGV. An exception leaving a thread ends in
  // std::terminate and so in SIGABRT; that case must still give one entry, not one for the
  // exception and another for the signal.
  const Case cases[] = {{"crash-signal", SIGSEGV, "fatal signal SIGSEGV (segmentation fault)"},
                        {"crash-throw", SIGABRT, "uncaught exception: Konfiguration kaputt"}};
  for (const auto& c : cases) {
    TempDir data;
    write_file(data / "existing-crash-marker", "");
    const auto r = run_child(c.mode, data.path(), {{"BRISEL_TEST_DIR", data.path().string()}});
    SCOPED_TRACE(c.mode);
    // The child must die from the signal itself after writing its entry. A handler that ended the
    // process with an exit code would hide the crash from the parent.
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, c.signal);
    const std::string crash = read_file(data / "logs/crash.log");
    EXPECT_EQ(count_of(crash, "] PANIC v"), 1) << crash;
    EXPECT_TRUE(std::regex_search(crash, std::regex("^\\[" + kPreciseStamp + "\\] PANIC v2610\\.1\\.0: panicked at ")))
        << crash;
    EXPECT_THAT(crash, ::testing::HasSubstr(std::string(c.message) + "\nBacktrace:\n   0: "));
    EXPECT_THAT(crash, ::testing::EndsWith("\n\n"));
    const std::string log = read_file(data / "logs/brisel.log");
    EXPECT_EQ(count_of(log, " ERROR brisel_lib::logging] PANIC: panicked at "), 1) << log;
    EXPECT_THAT(log, ::testing::HasSubstr(std::string("    ") + c.message + "\n"));
  }
}

}  // namespace
