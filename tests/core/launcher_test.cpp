// build_connection_target through the dispatcher, with no vault open: the URL
// targets and the checks in their order, and the remote-desktop file written
// into a temporary folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brisel/core/codec.hpp"
#include "commands/core/launcher.hpp"
#include "paths.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

namespace fs = std::filesystem;

// Drives the build_connection_target command through a dispatcher whose application state has no
// open vault, and compares its replies and error texts with expected strings. Each fixture test
// points TMPDIR at a fresh folder, so a directory listing shows what the command wrote there. One
// test runs a table of URL targets and refusals, the other follows remote-desktop files from
// creation through their content and mode to their removal. The last suite checks the temporary
// folder's name by itself, without the fixture, and so saves and restores TMPDIR on its own.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the pointer from getenv may not survive the setenv below. An
    // empty optional means the variable was unset, which TearDown must tell apart from set but
    // empty.
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    // Resolved before TMPDIR changes, so the folder lands under the caller's own temporary folder.
    // The UUID keeps runs that overlap from sharing it.
    tmp_ = fs::temp_directory_path() / ("brisel-launcher-" + core::uuid_v4());
    fs::create_directories(tmp_);
    // This changes the whole process, so later tests would see the folder too if TearDown did not
    // undo it.
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else unsetenv("TMPDIR");
    // Also takes along the files that a failed test left behind.
    fs::remove_all(tmp_);
  }

  Result<Json> target(Json a) { return call_through(dispatcher_, "build_connection_target", std::move(a)); }

  // The order of directory_iterator is unspecified, so callers may rely on the count or on
  // emptiness but not on positions.
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp_)) out.push_back(e.path());
    return out;
  }

  // Binary mode keeps the "\r\n" endings as they were written. A file that cannot be opened reads
  // as an empty string, which then fails the comparison.
  static std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path tmp_;

 private:
  std::optional<std::string> old_tmpdir_;
  AppState app_;
  TimerState timers_;
  SyncServerState sync_;
  // Its initialiser uses the three state members above. Members are constructed in declaration
  // order, so this one has to stay below them.
  dispatch::Dispatcher dispatcher_{dispatch::Context{app_, timers_, sync_}, dispatch::command_registry(), 1};
};

TEST_F(Launcher, UrlTargetsAndTheChecksInTheirOrder) {
  // 253 characters for the host and 128 for the user name are the longest accepted lengths. The
  // table adds one character to each, giving 254 and 129, for the first refused length.
  const std::string h253(253, 'h');
  const std::string u128(128, 'u');
  // A port of the wrong type or range fails while the arguments are read, so the text names the
  // argument and the command instead of starting with E_VALIDATION.
  const std::string arg = "invalid args `port` for command `build_connection_target`: ";
  struct Case {
    Json args;
    std::string want;  // the URL, or the error text
  };
  for (const Case& c : std::vector<Case>{
           {args({{"protocol", "ssh"}, {"host", "srv01"}, {"port", 2222}, {"username", "admin"}}), "ssh://admin@srv01:2222"},
           {args({{"protocol", "ssh"}, {"host", "10.0.0.5"}}), "ssh://10.0.0.5"},
           {args({{"protocol", "ssh"}, {"host", "10.0.0.5"}, {"port", nullptr}, {"username", nullptr}}), "ssh://10.0.0.5"},
           {args({{"protocol", "https"}, {"host", "192.168.10.20"}, {"port", 8443}, {"username", "admin"}}),
            "https://192.168.10.20:8443"},
           {args({{"protocol", "http"}, {"host", "intranet"}}), "http://intranet"},
           {args({{"protocol", "vnc"}, {"host", "[fe80::1]"}, {"port", 5900}}), "vnc://[fe80::1]:5900"},
           {args({{"protocol", "telnet"}, {"host", "sw-01_a"}, {"port", 0}, {"username", "a.b-c@d_e"}}),
            "telnet://a.b-c@d_e@sw-01_a:0"},
           {args({{"protocol", "sftp"}, {"host", h253}, {"username", u128}}), "sftp://" + u128 + "@" + h253},
           {args({{"protocol", "SSH"}, {"host", "srv01"}}), "E_VALIDATION: unsupported protocol"},
           {args({{"protocol", "ftp"}, {"host", "srv01"}}), "E_VALIDATION: unsupported protocol"},
           {args({{"protocol", "ssh"}, {"host", h253 + "h"}}), "E_VALIDATION: invalid host length"},
           {args({{"protocol", "ssh"}, {"host", ""}}), "E_VALIDATION: invalid host length"},
           {args({{"protocol", "ssh"}, {"host", "srv 01"}}), "E_VALIDATION: host contains invalid characters"},
           {args({{"protocol", "ssh"}, {"host", "srv/01"}}), "E_VALIDATION: host contains invalid characters"},
           {args({{"protocol", "ssh"}, {"host", "s\xc3\xa4rv"}}), "E_VALIDATION: host contains invalid characters"},
           {args({{"protocol", "sftp"}, {"host", "srv01"}, {"username", "CORP\\admin"}}),
            "E_VALIDATION: username contains invalid characters"},
           {args({{"protocol", "https"}, {"host", "srv01"}, {"username", "CORP\\admin"}}), "https://srv01"},
           {args({{"protocol", "ssh"}, {"host", "srv01"}, {"username", ""}}), "E_VALIDATION: invalid username length"},
           {args({{"protocol", "ssh"}, {"host", "srv01"}, {"username", u128 + "u"}}),
            "E_VALIDATION: invalid username length"},
           {args({{"protocol", "ssh"}, {"host", "srv01"}, {"username", "ad min"}}),
            "E_VALIDATION: username contains invalid characters"},
           // A bad host or user name is reported before an unsupported protocol.
           {args({{"protocol", "ftp"}, {"host", "a/b"}}), "E_VALIDATION: host contains invalid characters"},
           {args({{"protocol", "ftp"}, {"host", "srv01"}, {"username", ""}}), "E_VALIDATION: invalid username length"},
           {args({{"protocol", "ssh"}, {"host", "srv01"}, {"port", 65536}}),
            arg + "invalid value: integer `65536`, expected u16"},
           {args({{"protocol", "ssh"}, {"host", "srv01"}, {"port", -1}}), arg + "invalid value: integer `-1`, expected u16"},
           {args({{"protocol", "ssh"}, {"host", "srv01"}, {"port", 22.0}}),
            arg + "invalid type: floating point `22.0`, expected u16"},
           {args({{"protocol", "ssh"}}),
            "invalid args `host` for command `build_connection_target`: command build_connection_target missing "
            "required key host"},
       }) {
    SCOPED_TRACE(c.args.dump());
    const auto r = target(c.args);
    // A wanted text with "://" marks a row that must succeed. None of the error texts in the table
    // contains it.
    if (c.want.find("://") != std::string::npos) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->dump(), Json({{"kind", "url"}, {"target", c.want}}).dump());
    } else {
      // If a call succeeds where an error is wanted, its reply is compared and printed, so the
      // mismatch shows what came back.
      EXPECT_EQ(r ? r->dump() : r.error(), c.want);
    }
  }
  EXPECT_TRUE(files().empty()) << "only rdp writes a file";
}

TEST_F(Launcher, RdpFilesInTheTemporaryFolderAndTheirCleanUp) {
  // Without a port the file gets 3389. The same call follows again to show that equal arguments
  // give equal bytes under different names.
  const auto first = target(args({{"protocol", "rdp"}, {"host", "srv01"}}));
  ASSERT_TRUE(first) << first.error();
  const auto second = target(args({{"protocol", "rdp"}, {"host", "srv01"}}));
  ASSERT_TRUE(second) << second.error();
  // Here the backslash in the user name is accepted, unlike for ssh or sftp. The given port
  // replaces 3389, and the name adds a third line to the file.
  const auto with_user = target(args({{"protocol", "rdp"}, {"host", "[fe80::1]"}, {"port", 3390}, {"username", "CORP\\admin"}}));
  ASSERT_TRUE(with_user) << with_user.error();

  std::set<std::string> paths;
  for (const Json* a : {&*first, &*second, &*with_user}) {
    EXPECT_EQ((*a)["kind"], "path");
    const fs::path p = (*a)["target"].get<std::string>();
    paths.insert(p.string());
    EXPECT_EQ(p.parent_path(), tmp_);
    // The name must carry a version 4 UUID: a 4 opens the third group, and one of 8, 9, a or b
    // opens the fourth.
    EXPECT_TRUE(std::regex_match(p.filename().string(),
                                 std::regex("brisel-connect-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                            "[0-9a-f]{12}\\.rdp")))
        << p;
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The set merges equal paths, so three entries prove three different names.
  EXPECT_EQ(paths.size(), 3u) << "every call writes a file of its own";
  EXPECT_EQ(files().size(), 3u) << "no temporary sibling is left";
  EXPECT_EQ(bytes_of((*first)["target"].get<std::string>()),
            "full address:s:srv01:3389\r\nprompt for credentials:i:1\r\n");
  EXPECT_EQ(bytes_of((*second)["target"].get<std::string>()), bytes_of((*first)["target"].get<std::string>()));
  EXPECT_EQ(bytes_of((*with_user)["target"].get<std::string>()),
            "full address:s:[fe80::1]:3390\r\nprompt for credentials:i:1\r\nusername:s:CORP\\admin\r\n");

  // The start-up clean-up asks the same folder.
  commands::cleanup_leftover_rdp_files(paths::temp_dir());
  // Files written a moment ago are removed as well, so the clean-up does not spare recent ones.
  EXPECT_TRUE(files().empty());

  // A folder that cannot take the file: the writer's text, no target.
  setenv("TMPDIR", (tmp_ / "gone").c_str(), 1);
  // The subfolder "gone" is never created. The arguments are valid, so the failure can only come
  // from writing the file.
  const auto failed = target(args({{"protocol", "rdp"}, {"host", "srv01"}}));
  ASSERT_FALSE(failed);
  // Only the prefix is compared, because the rest of the text may depend on the system.
  EXPECT_EQ(failed.error().rfind("E_IO: ", 0), 0u) << failed.error();
}

// The checks are EXPECT and not ASSERT, so a mismatch does not return early and the restoring
// lines at the end still run.
TEST(TempDir, NamedFromTmpdirOrTheSystemFolder) {
  std::optional<std::string> old;
  if (const char* v = std::getenv("TMPDIR")) old = v;
  struct Case {
    std::optional<std::string> tmpdir;
    std::string want;
  };
  // A trailing slash is dropped unless it is the whole path, and an empty TMPDIR counts as unset.
  // The slash matters because fs::path treats "/srv/tmp/" and "/srv/tmp" as different.
  for (const Case& c : std::vector<Case>{{"/srv/tmp", "/srv/tmp"},
                                         {"/srv/tmp/", "/srv/tmp"},
                                         {"/", "/"},
                                         {"", P_tmpdir},
                                         {std::nullopt, P_tmpdir}}) {
    if (c.tmpdir) setenv("TMPDIR", c.tmpdir->c_str(), 1);
    else unsetenv("TMPDIR");
    // P_tmpdir comes from the platform and might end in a slash, so the expected value is trimmed
    // by the same rule. The size check keeps "/" from becoming empty.
    std::string want = c.want;
    if (want.size() > 1 && want.back() == '/') want.pop_back();
    EXPECT_EQ(paths::temp_dir(), fs::path(want)) << (c.tmpdir ? *c.tmpdir : "(unset)");
  }
  if (old) setenv("TMPDIR", old->c_str(), 1);
  else unsetenv("TMPDIR");
}

}  // namespace
}  // namespace brisel::test
