// The one writer of files and the one reader of user-picked files, against a
// real folder: modes, links, roots and failures at every step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "db/test_vault.hpp"
#include "fs/safe_file.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace {

namespace files = brisel::files;
namespace paths = brisel::paths;
namespace fs = std::filesystem;
using brisel::test::read_file;
using brisel::test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Prepares files without the writer under test. The stream is a temporary and closes at the end of
// its statement, so the content is written before chmod can take the write permission away. The
// chmod also makes the mode independent of the umask.
void put(const fs::path& p, const std::string& content, mode_t mode = 0600) {
  std::ofstream(p, std::ios::binary) << content;
  ::chmod(p.c_str(), mode);
}

// lstat looks at a link itself and does not follow it. The mask keeps the setuid, setgid and
// sticky bits, so a stray one would fail the comparison.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Names in the folder that a failed write must not leave behind.
std::vector<std::string> temp_files(const fs::path& dir) {
  // Looks at the given folder alone, not at its subfolders, and knows temporary files by the
  // prefix ".tmp-". If the writer's prefix changes, this must change with it, or the checks for
  // leftovers pass without seeing anything.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".tmp-")) out.push_back(name);
  }
  return out;
}

// The data directory, the umask and the write fault belong to the whole process. TearDown also
// runs after a failed ASSERT, so resetting them there keeps one test from changing the next.
class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes dir the root for calls to write_file that pass none.
    paths::set_data_dir_override(dir.path());
    old_umask = ::umask(077);
  }
  void TearDown() override {
    ::umask(old_umask);
    files::set_write_fault_for_tests({});
    paths::set_data_dir_override(std::nullopt);
    brisel::logging::reset_for_tests();
  }
  TempDir dir;
  // A second folder beside the root, for targets and link destinations that the writer must not
  // reach.
  TempDir outside;
  mode_t old_umask = 0;
};

TEST_F(SafeFileTest, ResultIsAlways0600WhateverTheUmaskAndTheOldMode) {
  struct Case {
    mode_t umask;
    std::optional<mode_t> old_mode;  // nullopt: no file before
  };
  // The umask 0277 takes the owner's write bit as well: 0600 & ~0277 is 0400, so the mode given on
  // creation is not enough to reach 0600. The umask 000 covers the other side, where nothing is
  // taken away.
  for (const Case c : {Case{077, std::nullopt}, Case{000, std::nullopt}, Case{000, 0644}, Case{000, 0666},
                       Case{022, 0644}, Case{0277, std::nullopt}, Case{0277, 0400}}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask);
    const fs::path target = dir / "t.bin";
    // The case before left a file with mode 0600, which would defeat the cases that start without
    // one.
    fs::remove(target);
    // The old text is longer than "neu", so writing over it in place without truncation would
    // leave a visible rest.
    if (c.old_mode) put(target, "alter Inhalt, deutlich laenger", *c.old_mode);
    ::umask(c.umask);
    ASSERT_TRUE(files::write_file(target, std::string_view("neu")));
    EXPECT_EQ(read_file(target), "neu");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_TRUE(temp_files(dir.path()).empty());
  }
}

TEST_F(SafeFileTest, LinksBelowTheRootAreRefusedAndTheirTargetsUntouched) {
  // Mode 0644 differs from the 0600 that the writer gives, so a changed mode would betray a write
  // through the link even if the content matched.
  put(outside / "secret", "fremd", 0644);
  fs::create_directories(outside / "folder");
  fs::create_directories(dir / "sub");
  fs::create_symlink(outside / "secret", dir / "link.png");
  fs::create_symlink(outside / "folder", dir / "linked");
  fs::create_symlink(outside / "folder", dir / "sub/deeper");
  // Its target does not exist. Following this link would create a file, which the check on "gone"
  // below would find.
  fs::create_symlink(dir / "gone", dir / "dangling");

  struct Case {
    fs::path target;
    std::string error;
  };
  const std::string d = dir.path().string();
  // The first two cases have the link as the target itself, the other two have it as a folder on
  // the way, once directly below the root and once a level deeper. The message names the folder
  // that is the link.
  for (const Case& c : std::vector<Case>{
           {dir / "link.png", "E_IO: write to " + d + "/link.png refused: it is a symbolic link"},
           {dir / "dangling", "E_IO: write to " + d + "/dangling refused: it is a symbolic link"},
           {dir / "linked/x.png", "E_IO: write to " + d + "/linked/x.png refused: folder " + d + "/linked is a symbolic link"},
           {dir / "sub/deeper/x.png",
            "E_IO: write to " + d + "/sub/deeper/x.png refused: folder " + d + "/sub/deeper is a symbolic link"},
       }) {
    const auto r = files::write_file(c.target, std::string_view("boese"));
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(read_file(outside / "secret"), "fremd");
  EXPECT_EQ(mode_of(outside / "secret"), 0644u);
  EXPECT_TRUE(fs::is_empty(outside / "folder"));
  // Renaming over a link would replace the link and leave its target alone, so the untouched
  // target is not proof enough.
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_FALSE(fs::exists(dir / "gone"));
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST_F(SafeFileTest, TargetMustLieBelowTheRoot) {
  const std::string d = dir.path().string();
  // The root itself is refused because a target must lie below it. No folder "sub" exists here,
  // yet the answer is E_FORBIDDEN and not a missing folder, so the path is judged before its
  // folders are opened.
  for (const fs::path& target : {outside / "x.json", dir / "../x.json", dir / "sub/../../x.json", dir.path(),
                                 fs::path("relative/x.json")}) {
    const auto r = files::write_file(target, std::string_view("x"));
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error(), "E_FORBIDDEN: path not allowed: " + target.string());
  }
  EXPECT_FALSE(fs::exists(outside / "x.json"));
  // A root given by the caller (the folder of a save dialog) takes the place
  // of the data directory; the root itself may be reached through a link.
  fs::create_symlink(outside.path(), dir / "chosen");
  // The third argument is the root. The same link would be refused as a folder below the data
  // directory; as the root it is followed.
  ASSERT_TRUE(files::write_file(dir / "chosen/export.json", std::string_view("{}"), dir / "chosen"));
  EXPECT_EQ(read_file(outside / "export.json"), "{}");
  EXPECT_EQ(mode_of(outside / "export.json"), 0600u);
}

TEST_F(SafeFileTest, FailureAtAnyStepKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const fs::path target = dir / "vault.json";
  struct Case {
    std::string step;
    int err;
    std::string starts;
  };
  // The steps stand in the order in which a write passes them. The target is replaced by the
  // rename at the end, so a failure up to and including that step leaves the old content whole.
  for (const Case& c : std::vector<Case>{{"open", EACCES, "E_IO: write to "},
                                         {"write", ENOSPC, "E_IO: write to "},
                                         {"fsync", EIO, "E_IO: fsync "},
                                         {"rename", EBUSY, "E_IO: rename to " + target.string() + " failed: "}}) {
    SCOPED_TRACE(c.step);
    put(target, "alt und ganz");
    // Fails the step each time it is asked, so the retries of the rename are used up too.
    files::set_write_fault_for_tests([&](std::string_view step) { return step == c.step ? c.err : 0; });
    const auto r = files::write_file(target, std::string_view("neu"));
    // The hook refers to c, which ends with this pass of the loop, so it must be gone before an
    // ASSERT can leave the test.
    files::set_write_fault_for_tests({});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith(c.starts));
    EXPECT_THAT(r.error(), HasSubstr(paths::os_error_text(c.err)));
    EXPECT_EQ(read_file(target), "alt und ganz");
    EXPECT_TRUE(temp_files(dir.path()).empty());
  }
}

TEST_F(SafeFileTest, RenameRetriesAndThenGivesTheLastError) {
  // A fault on the first two attempts only: the third succeeds.
  int attempts = 0;
  // The && counts rename steps and no others: attempts 1 and 2 give EBUSY, attempt 3 compares 3 <=
  // 2 and gives 0. The final count of 3 also shows that no further attempt follows a success.
  files::set_write_fault_for_tests([&](std::string_view step) { return step == "rename" && ++attempts <= 2 ? EBUSY : 0; });
  ASSERT_TRUE(files::write_file(dir / "t", std::string_view("x")));
  EXPECT_EQ(attempts, 3);
  files::set_write_fault_for_tests({});

  // A non-empty folder cannot be replaced by a file.
  fs::create_directories(dir / "ziel/inhalt");
  // No fault is set here; the error comes from the system, which does not rename a file onto a
  // folder.
  const auto r = files::write_file(dir / "ziel", std::string_view("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "E_IO: rename to " + (dir / "ziel").string() + " failed: Is a directory (os error 21)");
  EXPECT_TRUE(temp_files(dir.path()).empty());
  EXPECT_TRUE(fs::is_directory(dir / "ziel/inhalt"));
}

TEST_F(SafeFileTest, MissingFolderAndTargetWithoutName) {
  const auto r = files::write_file(dir / "fehlt/t.json", std::string_view("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "E_IO: write to " + (dir / "fehlt/t.json").string() + " failed: folder " +
                           (dir / "fehlt").string() + ": No such file or directory (os error 2)");
  // The writer does not create missing folders, so a mistyped path leaves nothing behind.
  EXPECT_FALSE(fs::exists(dir / "fehlt"));
  // Both lie outside the root as well, but the answer is the missing parent, so that check comes
  // before the one for the root.
  for (const char* target : {"", "/"}) {
    const auto e = files::write_file(target, std::string_view("x"));
    ASSERT_FALSE(e) << target;
    EXPECT_EQ(e.error(), "E_IO: target has no parent directory");
  }
}

TEST_F(SafeFileTest, JsonIsSortedAtEveryLevelWithTwoSpaces) {
  brisel::Json value = brisel::Json::object();
  value["b"] = 1;
  value["a"] = brisel::Json::array({brisel::Json{{"z", true}, {"y", nullptr}}});
  // The order is by bytes: "B" is 0x42, "_" is 0x5F and the umlaut starts with 0xC3. For the same
  // reason "A" comes before "a" at the top level.
  value["A"] = brisel::Json{{"\xC3\xA4", "\xC3\xBC"}, {"B", brisel::Json::object()}, {"_", brisel::Json::array()}};
  ASSERT_TRUE(files::write_json_file(dir / "v.json", value));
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
  ASSERT_TRUE(files::write_json_file(dir / "empty.json", nlohmann::json::object()));
  EXPECT_EQ(read_file(dir / "empty.json"), "{}");

  // The byte 0xFF never occurs in valid UTF-8, so the serializer refuses the text. That comes back
  // as an error result, and no file is created.
  const auto r = files::write_json_file(dir / "bad.json", nlohmann::json{{"k", "\xFF"}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("E_IO: JSON serialization failed: "));
  EXPECT_FALSE(fs::exists(dir / "bad.json"));
}

// The files lie outside the data directory on purpose: the reader has no root, because the user
// may pick a file anywhere.
TEST_F(SafeFileTest, SourceFileIsReadOnceAndOnlyWhenPlainAndSmallEnough) {
  put(outside / "logo.png", "PNGDATA", 0644);
  fs::create_symlink(outside / "logo.png", outside / "link.png");
  ASSERT_EQ(::mkfifo((outside / "pipe.png").c_str(), 0600), 0);
  // 11 bytes against a limit of 10, one too many; the 7 bytes of the logo fit.
  put(outside / "big.png", std::string(11, 'x'));

  EXPECT_EQ(*files::read_source_file(outside / "logo.png", 10, "too large"), "PNGDATA");
  // A link the user picked is the file they meant.
  EXPECT_EQ(*files::read_source_file(outside / "link.png", 10, "too large"), "PNGDATA");
  // The caller supplies the text for a file that is too large, and it comes back unchanged,
  // without an E_ prefix added.
  EXPECT_EQ(files::read_source_file(outside / "big.png", 10, "too large").error(), "too large");
  EXPECT_EQ(files::read_source_file(outside / "pipe.png", 10, "too large").error(),
            "E_IO: " + (outside / "pipe.png").string() + " is not a regular file");
  EXPECT_EQ(files::read_source_file(outside.path(), 10, "too large").error(),
            "E_IO: " + outside.path().string() + " is not a regular file");
  EXPECT_EQ(files::read_source_file(outside / "none.png", 10, "too large").error(),
            "E_IO: No such file or directory (os error 2)");
}

}  // namespace
