// The release check and the update download through the real dispatcher,
// against an HTTPS fake of the release API on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_state.hpp"
#include "commands/update/update.hpp"
#include "dispatch/dispatcher.hpp"
#include "paths.hpp"
#include "support/build_paths.hpp"
#include "support/open_vault.hpp"
#include "tls_fake.hpp"

namespace brisel::test {
namespace {

namespace fs = std::filesystem;
using commands::is_newer_version;
using commands::parse_version_parts;

// Checks the version and download rules as plain functions first, then runs check_for_update and
// download_update as commands against a TLS fake. Environment variables carry the test CA, the
// release URL and the allowed hosts into the code under test, so they must be set before a command
// runs. A data directory override sends downloads into a temporary tree, where the tests list and
// read what was saved. The last test starts a separate probe program to show that a shipped build
// does not take its settings from those variables.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VersionParts, AgainstTheApplicationVersion) {
  // The literal version recurs in the expected answers of the release checks below, so a version
  // bump has to change them together.
  EXPECT_EQ(commands::app_version(), "2610.1.0");
  EXPECT_EQ(parse_version_parts("2610.1.0"), (std::vector<std::uint32_t>{2610, 1, 0}));
  // A part that is not a plain number is dropped whole: "0-beta" does not become 0, which leaves
  // two parts.
  EXPECT_EQ(parse_version_parts("2611.0.0-beta"), (std::vector<std::uint32_t>{2611, 0}));
  // "+7" is read as 7. The empty part, "x", "-1" and 4294967296, one above the 32-bit maximum,
  // drop out; 4294967295 just fits.
  EXPECT_EQ(parse_version_parts("+7..x.-1.4294967296.4294967295"), (std::vector<std::uint32_t>{7, 4294967295u}));
  EXPECT_TRUE(parse_version_parts("release-7").empty());
  struct Case {
    const char* tag;  // as the release names it; leading "v"s are stripped first
    bool newer;
  };
  // A capital "V" is not stripped, so "V2611" is dropped as a part and only 0, 0 is compared,
  // which is not newer. "release-2612" leaves no parts at all.
  for (const Case& c : {Case{"v2610.1.0", false}, {"2610.1", false}, {"2610.1.0.1", true}, {"vv2611", true},
                        {"V2611.0.0", false}, {"2611.0.0-beta", true}, {"release-2612", false}}) {
    std::string latest = c.tag;
    // Removes every leading "v", so "vv2611" becomes "2611"; for a tag of nothing but "v"s the
    // position is npos and the whole text goes.
    latest.erase(0, latest.find_first_not_of('v'));
    EXPECT_EQ(is_newer_version(latest, "2610.1.0"), c.newer) << c.tag;
  }
  // Parts compare as numbers; as text, "10" would sort before "9" and both results would flip.
  EXPECT_TRUE(is_newer_version("2610.10.0", "2610.9.0"));
  EXPECT_FALSE(is_newer_version("2610.9.0", "2610.10.0"));
}

TEST(DownloadRules, OriginAndFileName) {
  const std::vector<std::string> hosts{"updates.example", "127.0.0.1:8443"};
  EXPECT_TRUE(commands::download_origin_allowed("https://updates.example/a.exe", hosts));
  EXPECT_TRUE(commands::download_origin_allowed("https://127.0.0.1:8443?x", hosts));
  // The host must match in full and in case. A longer host, an allowed name placed before "@" or
  // one that appears only in the path does not count, nor does plain http.
  for (const char* refused : {"http://updates.example/a.exe", "https://updates.example.evil/a.exe",
                              "https://updates.example@evil.example/a.exe", "https://UPDATES.example/a.exe",
                              "https://127.0.0.1/a.exe", "updates.example/a.exe", "https://evil/updates.example/"}) {
    EXPECT_FALSE(commands::download_origin_allowed(refused, hosts)) << refused;
  }
  // The name is the text after the last slash with unsuitable characters removed. Escapes are not
  // decoded and the query is not cut off: "%", "?" and "=" vanish, but "20" and "x1" stay.
  EXPECT_EQ(commands::download_file_name("https://h/x/Setup%201.2.exe?x=1"), "Setup201.2.exex1");
  // Characters beyond ASCII survive intact, so the filter must not work on single bytes.
  EXPECT_EQ(commands::download_file_name("https://h/x/Einf\xC3\xBChrung_\xE2\x85\xA0-2.exe"),
            "Einf\xC3\xBChrung_\xE2\x85\xA0-2.exe");
  // Nothing follows the slash, so the name is empty; the download command turns that into its
  // "invalid filename" refusal.
  EXPECT_EQ(commands::download_file_name("https://h/x/"), "");
  EXPECT_EQ(commands::download_file_name("https://h/x/a b#c"), "abc");
}

// Gives each test its own fake server, state objects and dispatcher; the certificates and the data
// directory are shared by the suite.
class UpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("BRISEL_TEST_CA_FILE", test_pki().ca.c_str(), 1);
    // Without the override, downloads would go to the program's regular data directory.
    paths::set_data_dir_override(update_test_dir() / "data");
  }
  static void TearDownTestSuite() {
    paths::set_data_dir_override(std::nullopt);
    // Removes the certificates too, as they lie in the same tree. Both are made once per program,
    // so a suite that runs later cannot count on them.
    fs::remove_all(update_test_dir());
  }
  // Every test has a new fake_, so the release URL and the host list are written again, replacing
  // those of the previous test. The emptied folder lets files_in_updates() show this test's files
  // only.
  void SetUp() override {
    fs::remove_all(updates());
    ::setenv("BRISEL_TEST_UPDATE_RELEASE_URL", fake_.url("/api/v1/repos/brisel/BRISEL/releases/latest").c_str(), 1);
    ::setenv("BRISEL_TEST_UPDATE_ALLOWED_HOSTS", ("elsewhere.example," + fake_.host()).c_str(), 1);
  }

  Result<Json> call(const std::string& cmd, Json payload = Json::object()) {
    return call_through(dispatcher_, cmd, std::move(payload));
  }
  std::string download_error(const std::string& url) {
    auto r = call("download_update", Json{{"url", url}});
    EXPECT_FALSE(r) << url << " answered " << (r ? r->dump() : "");
    // On an unexpected success the empty string makes the caller's comparison fail as well, and
    // error() is not read from a result that has none.
    return r ? std::string() : r.error();
  }
  // The path must equal the one SetUp puts into the release URL. A second call replaces the
  // answer, which lets one test check several releases.
  void release(const std::string& json) { fake_.serve("/api/v1/repos/brisel/BRISEL/releases/latest", json, "application/json"); }
  static fs::path updates() { return update_test_dir() / "data" / "updates"; }
  static std::vector<std::string> files_in_updates() {
    std::vector<std::string> names;
    // directory_iterator throws on a missing directory, and a refused download may not have
    // created one.
    if (!fs::exists(updates())) return names;
    for (const auto& e : fs::directory_iterator(updates())) names.push_back(e.path().filename().string());
    return names;
  }
  // The hosts appear in the order in which SetUp lists them.
  std::string not_allowed() const {
    return "E_VALIDATION: download URL not allowed. Only updates from elsewhere.example, " + fake_.host() +
           " are permitted.";
  }

  TlsFake fake_;
  AppState app_;
  TimerState timers_;
  SyncServerState sync_;
  // Declared last because it is built from the three members above: members are constructed in
  // this order and destroyed in reverse, so the dispatcher goes before the state it works on.
  dispatch::Dispatcher dispatcher_{dispatch::Context{app_, timers_, sync_}, dispatch::command_registry(), 2};
};

// Inside the raw string "\n" is two characters, a JSON escape that the reader turns into a line
// break. The "id" is a field the answer does not use, and an empty assets text gives an empty
// array.
std::string release_json(const std::string& tag, const std::string& assets) {
  return R"({"id": 9, "tag_name": ")" + tag + R"(", "body": "Neu:\nMehr", "published_at": "2026-12-01T10:00:00Z",
            "assets": [)" + assets + "]}";
}
std::string asset(const std::string& name) {
  return R"({"name": ")" + name + R"(", "size": 1, "browser_download_url": "https://h/)" + name + R"("})";
}

TEST_F(UpdateTest, ReleaseCheckAnswersTheLatestRelease) {
  release(release_json("v2611.0.0", asset("notes.txt") + "," + asset("Setup.EXE") + "," + asset("app-setup.exe.sig")));
  auto r = call("check_for_update");
  ASSERT_TRUE(r) << r.error();
  // Comparing the dumped text fixes the order of the keys as well as their values, and shows the
  // tag without its "v".
  EXPECT_EQ(r->dump(), R"({"available":true,"current_version":"2610.1.0","latest_version":"2611.0.0",)"
                       R"("download_url":"https://h/app-setup.exe.sig","release_notes":"Neu:\nMehr",)"
                       R"("published_at":"2026-12-01T10:00:00Z"})");

  release(release_json("2610.1", asset("notes.txt")));
  r = call("check_for_update");
  ASSERT_TRUE(r) << r.error();
  // 2610.1 is not newer than 2610.1.0, yet version and URL are still filled in, so a caller has to
  // look at "available" and not at the URL.
  EXPECT_EQ((*r)["available"], false);
  EXPECT_EQ((*r)["latest_version"], "2610.1");
  EXPECT_EQ((*r)["download_url"], "https://h/notes.txt");

  release(release_json("2612", ""));
  r = call("check_for_update");
  ASSERT_TRUE(r) << r.error();
  // A release without assets is still a valid answer, with an empty URL.
  EXPECT_EQ((*r)["download_url"], "");
}

TEST_F(UpdateTest, ReleaseCheckWithoutAnAnswerOffersNothing) {
  // Having no update and getting no answer look the same to the caller: the latest version repeats
  // the current one and no error is raised.
  const Json none = Json::parse(R"({"available":false,"current_version":"2610.1.0","latest_version":"2610.1.0",)"
                                R"("download_url":"","release_notes":"","published_at":""})");
  // No route: the fake answers 404.
  auto r = call("check_for_update");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, none);
  // Nothing listens: a port of a server that was stopped.
  std::string closed;
  {
    // The inner block ends the server before the request is made; only its URL is kept.
    TlsFake gone;
    closed = gone.url("/latest");
  }
  ::setenv("BRISEL_TEST_UPDATE_RELEASE_URL", closed.c_str(), 1);
  r = call("check_for_update");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, none);
}

// Unlike a failed request, which is answered quietly, a reply that arrives but does not fit is an
// error. A null, missing or doubled "body" each has its own message.
TEST_F(UpdateTest, ReleaseCheckReadsTheAnswerStrictly) {
  struct Case {
    std::string body;
    std::string begins;
  };
  const std::string prefix = "E_IO: JSON error: Failed to read JSON: ";
  for (const Case& c : std::vector<Case>{
           {R"({"tag_name":"1","published_at":"","assets":[]})", prefix + "missing field `body` at line 1 column"},
           {R"({"tag_name":"1","body":null,"published_at":"","assets":[]})",
            prefix + "invalid type: null, expected a string at line 1 column"},
           {R"({"tag_name":"1","body":"a","body":"b","published_at":"","assets":[]})",
            prefix + "duplicate field `body` at line 1 column"},
           {R"({"tag_name":"1","body":"","published_at":"","assets":[{"name":"a"}]})",
            prefix + "missing field `browser_download_url` at line 1 column"},
           {R"({"tag_name":"1","body":"","published_at":"","assets":{}})", prefix + "invalid type: map, expected a sequence"},
           {R"([1])", prefix + "invalid type: sequence, expected struct GiteaRelease"},
           {R"({"tag_name":"1",)", prefix + "invalid JSON at line 1 column"}}) {
    release(c.body);
    auto r = call("check_for_update");
    ASSERT_FALSE(r) << c.body << " answered " << r->dump();
    // Only the beginning is compared, since some expected texts stop before the column number.
    EXPECT_EQ(r.error().rfind(c.begins, 0), 0u) << r.error();
  }
}

TEST_F(UpdateTest, ReleaseCheckTimeOutInTheBodyIsAReadError) {
  // The headers arrive at once; the body stalls past the 10-second limit.
  fake_.route("/api/v1/repos/brisel/BRISEL/releases/latest", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
      // The 12 bytes are the whole literal. The offset grows by what was written, so the next call
      // arrives with 12 and goes on to the stall.
      if (offset == 0) return sink.write("{\"tag_name\":", 12);
      std::this_thread::sleep_for(std::chrono::seconds(11));
      return false;
    });
  });
  auto r = call("check_for_update");
  ASSERT_FALSE(r) << r->dump();
  // The request had already been answered when time ran out, so this is reported and not treated
  // like an unreachable server.
  EXPECT_EQ(r.error().rfind("E_IO: JSON error: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST_F(UpdateTest, DownloadSavesTheFilteredNameAndReplacesIt) {
  // The fake is given the decoded path while the client asks for "%20"; the saved name is still
  // built from the undecoded URL.
  fake_.serve("/files/Setup 1.2.exe", "first");
  auto r = call("download_update", Json{{"url", fake_.url("/files/Setup%201.2.exe?x=1")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->get<std::string>(), (updates() / "Setup201.2.exex1").string());
  EXPECT_EQ(read_file(updates() / "Setup201.2.exex1"), "first");
  fake_.serve("/files/Setup 1.2.exe", "second, longer");
  r = call("download_update", Json{{"url", fake_.url("/files/Setup%201.2.exe?x=1")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(updates() / "Setup201.2.exex1"), "second, longer");
  // One entry after two downloads: the second took the place of the first, with no extra copy or
  // partial file beside it.
  EXPECT_EQ(files_in_updates(), std::vector<std::string>{"Setup201.2.exex1"});
}

TEST_F(UpdateTest, DownloadRefusalsLeaveNothing) {
  // Same host and port but plain http, so it is the scheme alone that gets this redirect refused.
  fake_.route("/to-http", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://" + fake_.host() + "/ok.exe");
  });
  fake_.route("/to-other", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://127.0.0.2:1/ok.exe");
  });
  fake_.route("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  struct Case {
    std::string url;
    std::string error;
  };
  const std::string h = fake_.host();
  // The cases run from the empty URL through origin and file name to the HTTP exchange. A name of
  // ".." is refused although dots are allowed characters, because it would point to the parent
  // folder.
  for (const Case& c : std::vector<Case>{
           {"", "E_NOT_FOUND: no download URL"},
           {"https://" + h + ".evil/a.exe", not_allowed()},
           {"https://" + h + "@127.0.0.2/a.exe", not_allowed()},
           {"http://" + h + "/a.exe", not_allowed()},
           {"https://" + h + "/dir/", "E_VALIDATION: invalid filename in download URL"},
           {"https://" + h + "/..", "E_VALIDATION: invalid filename in download URL"},
           {fake_.url("/missing.exe"), "E_IO: download error: " + fake_.url("/missing.exe") + ": status code 404"},
           {fake_.url("/to-http"), not_allowed()},
           {fake_.url("/to-other"), not_allowed()},
           {fake_.url("/loop"), "E_IO: download error: " + fake_.url("/loop") + ": too many redirects"}}) {
    EXPECT_EQ(download_error(c.url), c.error) << c.url;
    // Checked after each case, so a leftover is reported with the URL that caused it.
    EXPECT_TRUE(files_in_updates().empty()) << c.url;
  }
  EXPECT_EQ(fake_.hits("/loop"), 6);  // the first request and five redirects
  // The redirect target itself was never asked for.
  EXPECT_EQ(fake_.hits("/ok.exe"), 0);
}

TEST_F(UpdateTest, DownloadHoldsTheSizeLimit) {
  // Being constexpr, the limit can be used in the handlers below without a capture.
  constexpr std::uint64_t limit = commands::kMaxUpdateBytes;
  fake_.route("/exact.exe", [](const httplib::Request&, httplib::Response& res) { stream_sized(res, limit); });
  fake_.route("/over.exe", [](const httplib::Request&, httplib::Response& res) { stream_sized(res, limit + 1); });
  // No length is announced here, so the excess shows only by counting the bytes as they arrive;
  // "/over.exe" states its size in the headers.
  fake_.route("/chunked.exe", [](const httplib::Request&, httplib::Response& res) { stream_chunked(res, limit + 1); });
  const std::string too_large = "E_VALIDATION: update file too large (max 500 MB)";

  EXPECT_EQ(download_error(fake_.url("/over.exe")), too_large);
  EXPECT_TRUE(files_in_updates().empty());
  EXPECT_EQ(download_error(fake_.url("/chunked.exe")), too_large);
  EXPECT_TRUE(files_in_updates().empty());

  auto r = call("download_update", Json{{"url", fake_.url("/exact.exe")}});
  ASSERT_TRUE(r) << r.error();
  // The limit itself is allowed; one byte more is refused above.
  EXPECT_EQ(fs::file_size(updates() / "exact.exe"), limit);
  EXPECT_EQ(files_in_updates(), std::vector<std::string>{"exact.exe"});
  // Frees the space at once instead of waiting for the suite's teardown.
  fs::remove(updates() / "exact.exe");
}

TEST(UpdateSettings, ShippedBuildIgnoresTheTestVariables) {
  ::setenv("BRISEL_TEST_UPDATE_RELEASE_URL", "https://127.0.0.1:9/latest", 1);
  ::setenv("BRISEL_TEST_UPDATE_ALLOWED_HOSTS", "127.0.0.1:9", 1);
  ::setenv("BRISEL_TEST_UPDATER_ENDPOINT", "https://127.0.0.1:9/update.json", 1);
  ::setenv("BRISEL_TEST_UPDATER_PUBKEY", "test-key", 1);
  // Shows that the variables take effect in this program; otherwise the probe ignoring them would
  // prove nothing.
  EXPECT_EQ(commands::update_settings().release_url, "https://127.0.0.1:9/latest");  // this program is a test build
  // The probe is a child process and inherits the variables just set. If it cannot run, its lines
  // are absent and the next check fails.
  const auto out = run_command(build_path("shipped_update_probe"));
  EXPECT_NE(out.find("reads_test_update_settings=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("release_url=https://code.brisel.example/api/v1/repos/brisel/BRISEL/releases/latest\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("allowed_host=code.brisel.example\n"), std::string::npos) << out;
  EXPECT_NE(out.find("endpoint=https://shipped.example/brisel/update.json\npubkey=shipped-key\n"), std::string::npos)
      << out;
  // Catches a test value in any other line of the output; the checks above make sure that there is
  // output to search.
  EXPECT_EQ(out.find("127.0.0.1"), std::string::npos) << out;
  // The variables belong to the whole process, so they are cleared for whatever test runs next.
  for (const char* v : {"BRISEL_TEST_UPDATE_RELEASE_URL", "BRISEL_TEST_UPDATE_ALLOWED_HOSTS",
                        "BRISEL_TEST_UPDATER_ENDPOINT", "BRISEL_TEST_UPDATER_PUBKEY"}) {
    ::unsetenv(v);
  }
}

}  // namespace
}  // namespace brisel::test
