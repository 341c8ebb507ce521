/*
 * Checks how paths and system errors are turned into text and how the data directory is chosen.
 * The choice is tested at three levels: with executable and home folder passed in, with the
 * override set, and in a copied executable that finds its own folder. A brisel-data folder beside
 * the executable wins if it can be written to; otherwise the home folder is used, and without one
 * a relative path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "logging.hpp"
#include "paths.hpp"
#include "support.hpp"

namespace {

using namespace brisel::testing;
namespace paths = brisel::paths;
using ::testing::HasSubstr;

TEST(PathText, OsErrorsAndLossyPaths) {
  EXPECT_EQ(paths::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(paths::os_error_text(13), "Permission denied (os error 13)");
  // Bytes that are not valid UTF-8 become U+FFFD, written here as EF BF BD. Some literals are
  // split because a hex escape takes in every hex digit that follows, so the b after \xFF would
  // become part of the number.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/plain", "/tmp/plain"},
      {"/tmp/\xC3\xA4rger", "/tmp/\xC3\xA4rger"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"a\xE2\x82", "a\xEF\xBF\xBD"},            // cut three-byte sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(paths::path_text(in), out);
}

// The same candidate folder is taken through its states in turn: missing, a plain file, a writable
// folder and a read-only one. Each step builds on the one before.
TEST(DataDir, ResolutionOrder) {
  TempDir t;
  const auto exe = t / "bin/brisel";
  fs::create_directories(t / "bin");
  write_file(exe, "");
  const fs::path home = t / "home";

  // Missing candidate: the home folder, else the working directory.
  EXPECT_EQ(paths::resolve_data_dir_from(exe, home), home / "brisel-data");
  EXPECT_EQ(paths::resolve_data_dir_from(exe, {}), fs::path("brisel-data"));
  EXPECT_EQ(paths::resolve_data_dir_from({}, home), home / "brisel-data");

  // A plain file of that name fails the probe.
  write_file(t / "bin/brisel-data", "");
  EXPECT_FALSE(paths::probe_dir_writable(t / "bin/brisel-data"));
  EXPECT_EQ(paths::resolve_data_dir_from(exe, home), home / "brisel-data");

  fs::remove(t / "bin/brisel-data");
  fs::create_directory(t / "bin/brisel-data");
  EXPECT_EQ(paths::resolve_data_dir_from(exe, home), t / "bin/brisel-data");
  EXPECT_TRUE(list_dir(t / "bin/brisel-data").empty()) << "the probe file must be gone";

  if (::geteuid() != 0) {  // root writes into read-only folders anyway
    // Without the write permission the probe file cannot be created. The folder stays readable and
    // empty, so it can still be deleted afterwards.
    fs::permissions(t / "bin/brisel-data", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(paths::resolve_data_dir_from(exe, home), home / "brisel-data");
  }
}

// The override holds for the whole process, so it has to be removed again or later tests would
// resolve to this path.
TEST(DataDir, OverrideWinsOverEveryLookup) {
  paths::set_data_dir_override(fs::path("/somewhere/else"));
  EXPECT_EQ(paths::resolve_data_dir(), fs::path("/somewhere/else"));
  paths::set_data_dir_override(std::nullopt);
  EXPECT_NE(paths::resolve_data_dir(), fs::path("/somewhere/else"));
}

// The executable's own folder, read through /proc/self/exe by a copy of this
// test program placed in a folder of our choice.
TEST(DataDir, AppModeOfACopiedExecutable) {
  TempDir t;
  fs::create_directories(t / "bin");
  fs::create_directories(t / "home");
  const auto copy = t / "bin/brisel-copy";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  fs::permissions(copy, fs::perms::owner_all);
  const EnvChanges env = {{"HOME", (t / "home").string()}};

  fs::create_directory(t / "bin/brisel-data");
  auto r = run_child("appmode", t.path(), env, copy);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The child's stdout also holds the test framework's own lines, hence the substring match.
  // ordered_json keeps mode before data_path, where the plain json type would sort the keys.
  EXPECT_THAT(r.out, HasSubstr(nlohmann::ordered_json{{"mode", "portable"}, {"data_path", (t / "bin/brisel-data").string()}}
                                   .dump()));
  EXPECT_TRUE(list_dir(t / "bin/brisel-data").empty());

  fs::remove(t / "bin/brisel-data");
  write_file(t / "bin/brisel-data", "kein Ordner");
  r = run_child("appmode", t.path(), env, copy);
  EXPECT_THAT(r.out, HasSubstr(nlohmann::ordered_json{{"mode", "installed"}, {"data_path", (t / "home/brisel-data").string()}}
                                   .dump()));

  // With HOME unset there is no home folder to fall back on, and the path stays relative to the
  // working directory.
  r = run_child("appmode", t.path(), {{"HOME", std::nullopt}}, copy);
  EXPECT_THAT(r.out, HasSubstr(R"({"mode":"installed","data_path":"brisel-data"})"));
}

}  // namespace
