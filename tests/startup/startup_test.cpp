/*
 * Runs the complete process start in child processes and checks the single-instance lock, the
 * repair of leftovers, file permissions and the failure messages. Children get their data and
 * temporary folders from start_env, so nothing outside the test's own folder is touched. The
 * developer tool stands in where a process has to stay alive and answer commands; the "start" role
 * ends as soon as start-up is done. The last test calls the clean-up of connection files directly,
 * in this process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "commands/auth/vault_registry.hpp"
#include "commands/core/launcher.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "support.hpp"
#include "support/build_paths.hpp"

namespace {

using namespace brisel::testing;
namespace commands = brisel::commands;
namespace logging = brisel::logging;
namespace paths = brisel::paths;
using ::testing::HasSubstr;

constexpr const char* kAlreadyRunning = "BRISEL laeuft bereits. Nur eine Instanz gleichzeitig erlaubt.";

// Answers 0 for a path that cannot be read, so a missing file fails the comparison with 0700 or
// 0600. The mask leaves only the permission bits.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// TMPDIR points the clean-up of leftover files at the test's own folder. BRISEL_LOG is removed
// because an inherited filter could suppress the error records the tests look for.
EnvChanges start_env(const TempDir& t, const fs::path& data_dir) {
  return {{"BRISEL_TEST_DIR", data_dir.string()}, {"TMPDIR", (t / "tmp").string()}, {"BRISEL_LOG", std::nullopt}};
}

// The developer tool runs the same start-up and holds the lock while its
// stdin is open.
TEST(Startup, SecondInstanceStopsWhileTheFirstRuns) {
  TempDir t;
  fs::create_directories(t / "tmp");
  const auto data = t / "data";
  const EnvChanges env = start_env(t, data);
  Child first({::brisel::test::invoke_bin(), "--data-dir", data.string()}, t.path(), env);
  first.send("{\"cmd\": \"get_app_mode\"}\n");
  // An answer proves that start-up is complete and the lock is held. Starting the second process
  // earlier would leave open which of the two gets it.
  ASSERT_TRUE(first.wait_for_output("{\"ok\":")) << first.wait().err;

  Child second({::brisel::test::invoke_bin(), "--data-dir", data.string()}, t.path(), env);
  second.close_stdin();
  const auto r2 = second.wait();
  EXPECT_TRUE(r2.exited);
  EXPECT_EQ(r2.exit_code, 1);
  // The refusal appears twice on stderr: as a log record, and as a bare line at the very end. The
  // record also reaches the log file, which lies in the data directory both processes share.
  EXPECT_THAT(r2.err, ::testing::EndsWith(std::string("\n") + kAlreadyRunning + "\n"));
  EXPECT_THAT(r2.err, HasSubstr(std::string(" ERROR brisel_lib] Start abgebrochen: ") + kAlreadyRunning + "\n"));
  EXPECT_THAT(read_file(data / "logs/brisel.log"), HasSubstr(std::string("Start abgebrochen: ") + kAlreadyRunning));

  EXPECT_TRUE(first.running());
  // The first instance must still answer after the refused start. Closing its stdin then ends it
  // normally, with two answers in all.
  first.send("{\"cmd\": \"get_app_mode\"}\n");
  first.close_stdin();
  const auto r1 = first.wait();
  EXPECT_EQ(r1.exit_code, 0);
  EXPECT_EQ(count_of(r1.out, "{\"ok\":"), 2) << r1.out;
  EXPECT_EQ(r1.err, "") << "a clean start logs nothing";

  // With the first instance gone the lock is free again.
  EXPECT_EQ(run_child("start", t.path(), start_env(t, data)).exit_code, 0);
}

TEST(Startup, RepairsLeftoversAndKeepsFilesPrivate) {
  TempDir t;
  const auto data = t / "data";
  fs::create_directories(data);
  fs::create_directories(t / "tmp");
  write_file(data / "brisel.lock", "von frueher");  // left by a crashed process
  // The registry is saved by this process, with v2 marked active and default not. The override is
  // cleared straight afterwards because it would otherwise stay in force for later tests.
  paths::set_data_dir_override(data);
  ASSERT_TRUE(commands::save_vault_registry(data / "vaults.json", {{"default", "Standard-Tresor", "/d", false, "", 0},
                                                                   {"v2", "Zweit", "/v2", true, "", 0}}));
  paths::set_data_dir_override(std::nullopt);
  write_file(t / "tmp/brisel-connect-1.rdp", "");

  const auto r = run_child("start", t.path(), start_env(t, data));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A lock file left behind does not block the start, and its content is not overwritten: the
  // file's existence alone does not mean that an instance is running.
  EXPECT_EQ(read_file(data / "brisel.lock"), "von frueher");
  const auto vaults = commands::load_vault_registry(read_file(data / "vaults.json"));
  ASSERT_TRUE(vaults);
  // The start moves the active mark from v2 back to default and saves the registry.
  EXPECT_TRUE((*vaults)[0].is_active);
  EXPECT_FALSE((*vaults)[1].is_active);
  EXPECT_FALSE(fs::exists(t / "tmp/brisel-connect-1.rdp"));

  // A fresh data directory is created private to the user.
  const auto fresh = t / "fresh/data";
  ASSERT_EQ(run_child("start", t.path(), start_env(t, fresh)).exit_code, 0);
  // The missing parent folder is created along the way and must be just as private as the data
  // directory.
  EXPECT_EQ(mode_of(t / "fresh"), 0700u);
  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(fresh / "logs"), 0700u);
  EXPECT_EQ(mode_of(fresh / "logs/brisel.log"), 0600u);
  EXPECT_EQ(mode_of(fresh / "brisel.lock"), 0600u);
  EXPECT_EQ(fs::file_size(fresh / "brisel.lock"), 0u);
}

TEST(Startup, DataDirectoryThatCannotBeCreated) {
  TempDir t;
  fs::create_directories(t / "tmp");
  write_file(t / "datei", "");
  // datei is a plain file, so no folder can be created below it and the system reports error 20.
  // The message appears as a log record and again as the last line.
  const auto r = run_child("start", t.path(), start_env(t, t / "datei/data"));
  EXPECT_EQ(r.exit_code, 1);
  // logs/ cannot be made either: the logger falls back to stderr first.
  EXPECT_THAT(r.err, HasSubstr("Log-Datei nicht verfuegbar, nur stderr: Not a directory (os error 20)\n"));
  EXPECT_THAT(r.err, HasSubstr("] Start abgebrochen: Datenverzeichnis: Not a directory (os error 20)\n"));
  EXPECT_THAT(r.err, ::testing::EndsWith("\nDatenverzeichnis: Not a directory (os error 20)\n"));
}

TEST(RdpCleanup, DeletesOnlyConnectFiles) {
  logging::reset_for_tests();
  TempDir t;
  // The failure to delete is logged at debug level, which the default filter would drop. The
  // variable can be removed right after set-up, since the filter has been read by then.
  setenv("BRISEL_LOG", "brisel_lib::commands::launcher=debug", 1);
  logging::setup_logging(t / "data");
  unsetenv("BRISEL_LOG");
  const auto tmp = t / "tmp";
  // A folder with a matching name. It is empty and must stay nevertheless, so the clean-up may not
  // use a call such as std::filesystem::remove, which deletes empty folders.
  fs::create_directories(tmp / "brisel-connect-ordner.rdp");
  for (const char* name : {"brisel-connect-42.rdp", "brisel-connect-42.txt", "Brisel-connect-42.rdp",
                           "brisel-connect-.rdp", "brisel-connect-x.RDP"}) {
    write_file(tmp / name, "");
  }
  commands::cleanup_leftover_rdp_files(tmp);
  // Prefix and suffix are compared with case, so the names with a capital B or .RDP stay. Nothing
  // needs to stand between them: brisel-connect-.rdp is deleted.
  EXPECT_THAT(list_dir(tmp), ::testing::ElementsAre("Brisel-connect-42.rdp", "brisel-connect-42.txt",
                                                    "brisel-connect-ordner.rdp", "brisel-connect-x.RDP"));
  EXPECT_EQ(count_of(read_file(t / "data/logs/brisel.log"),
                     " DEBUG brisel_lib::commands::launcher] RDP-Tempdatei aufraeumen fehlgeschlagen: "
                     "Is a directory (os error 21)\n"),
            1);

  commands::cleanup_leftover_rdp_files(t / "gibt-es-nicht");  // skipped quietly
  logging::reset_for_tests();
}

}  // namespace
