#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "logging.hpp"
#include "paths.hpp"
#include "support.hpp"

namespace {

using namespace brisel::testing;
namespace logging = brisel::logging;
namespace paths = brisel::paths;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

bool has_temp_file(const fs::path& dir) {
  for (const auto& name : list_dir(dir)) {
    if (name.starts_with(".tmp-")) return true;
  }
  return false;
}

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::reset_for_tests(); }
  void TearDown() override {
    logging::reset_for_tests();
    unsetenv("BRISEL_LOG");
  }
  TempDir dir;
};

TEST_F(AtomicWriteTest, JsonIsSortedAtEveryLevelWithTwoSpaces) {
  brisel::Json value = brisel::Json::object();
  value["b"] = 1;
  value["a"] = brisel::Json::array({brisel::Json{{"z", true}, {"y", nullptr}}});
  value["A"] = brisel::Json{{"\xC3\xA4", "\xC3\xBC"}, {"B", brisel::Json::object()}, {"_", brisel::Json::array()}};
  ASSERT_TRUE(paths::write_json_file_atomic(dir / "v.json", value));
  EXPECT_EQ(read_file(dir / "v.json"),
            "{\n"
            "  \"A\": {\n"
            "    \"B\": {},\n"
            "    \"_\": [],\n"
            "    \"\xC3\xA4\": \"\xC3\xBC\"\n"
            "  },\n"
            "  \"a\": [\n"
            "    {\n"
            "      \"y\": null,\n"
            "      \"z\": true\n"
            "    }\n"
            "  ],\n"
            "  \"b\": 1\n"
            "}");

  ASSERT_TRUE(paths::write_json_file_atomic(dir / "empty.json", nlohmann::json::object()));
  EXPECT_EQ(read_file(dir / "empty.json"), "{}");
}

TEST_F(AtomicWriteTest, InvalidUtf8IsASerializationError) {
  const auto r = paths::write_json_file_atomic(dir / "bad.json", nlohmann::json{{"k", "\xFF"}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("E_IO: JSON serialization failed: "));
  EXPECT_FALSE(fs::exists(dir / "bad.json"));
}

TEST_F(AtomicWriteTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  write_file(dir / "t.bin", "alter Inhalt, deutlich laenger");
  ASSERT_TRUE(paths::write_file_atomic(dir / "t.bin", bytes_of("neu")));
  EXPECT_EQ(read_file(dir / "t.bin"), "neu");
  EXPECT_FALSE(has_temp_file(dir.path()));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "t.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWriteTest, MissingFolderFailsAtOnceAndLogsTheCleanUp) {
  setenv("BRISEL_LOG", "warn,brisel_lib::paths=debug", 1);
  logging::setup_logging(dir.path());
  logging::info("brisel_lib::other", "soll fehlen");

  const auto target = dir / "fehlt/t.json";
  const auto r = paths::write_file_atomic(target, bytes_of("x"));
  ASSERT_FALSE(r);
  const std::regex expected("E_IO: write to " + (dir / "fehlt").string() +
                            "/\\.tmp-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12} failed: "
                            "No such file or directory \\(os error 2\\)");
  EXPECT_TRUE(std::regex_match(r.error(), expected)) << r.error();
  EXPECT_FALSE(fs::exists(dir / "fehlt"));

  const std::string log = read_file(dir / "logs/brisel.log");
  EXPECT_THAT(log, HasSubstr(" DEBUG brisel_lib::paths] tmp-Datei aufraeumen fehlgeschlagen: "
                             "No such file or directory (os error 2)\n"));
  EXPECT_THAT(log, Not(HasSubstr("soll fehlen")));
}

TEST_F(AtomicWriteTest, RenameThatKeepsFailingGivesTheLastError) {
  // A non-empty folder cannot be replaced by a file.
  fs::create_directories(dir / "ziel/inhalt");
  const auto r = paths::write_file_atomic(dir / "ziel", bytes_of("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "E_IO: rename to " + (dir / "ziel").string() + " failed: Is a directory (os error 21)");
  EXPECT_FALSE(has_temp_file(dir.path()));
  EXPECT_TRUE(fs::is_directory(dir / "ziel/inhalt"));
}

TEST_F(AtomicWriteTest, TargetWithoutParent) {
  for (const char* target : {"", "/"}) {
    const auto r = paths::write_file_atomic(target, bytes_of("x"));
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error(), "E_IO: target has no parent directory");
  }
}

TEST(PathText, OsErrorsAndLossyPaths) {
  EXPECT_EQ(paths::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(paths::os_error_text(13), "Permission denied (os error 13)");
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
    fs::permissions(t / "bin/brisel-data", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(paths::resolve_data_dir_from(exe, home), home / "brisel-data");
  }
}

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
  EXPECT_THAT(r.out, HasSubstr(nlohmann::ordered_json{{"mode", "portable"}, {"data_path", (t / "bin/brisel-data").string()}}
                                   .dump()));
  EXPECT_TRUE(list_dir(t / "bin/brisel-data").empty());

  fs::remove(t / "bin/brisel-data");
  write_file(t / "bin/brisel-data", "kein Ordner");
  r = run_child("appmode", t.path(), env, copy);
  EXPECT_THAT(r.out, HasSubstr(nlohmann::ordered_json{{"mode", "installed"}, {"data_path", (t / "home/brisel-data").string()}}
                                   .dump()));

  r = run_child("appmode", t.path(), {{"HOME", std::nullopt}}, copy);
  EXPECT_THAT(r.out, HasSubstr(R"({"mode":"installed","data_path":"brisel-data"})"));
}

}  // namespace
