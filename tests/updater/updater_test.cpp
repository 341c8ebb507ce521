// The host's update service without the window: the update manifest of the
// endpoint, the download with its events, and the minisign check, against
// keys and signatures made by the minisign program and an HTTPS fake.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brisel/core/codec.hpp"
#include "minisign.hpp"
#include "update/tls_fake.hpp"
#include "updater.hpp"

namespace brisel::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, which the payload comparison depends on. The stream
// state isn't checked, so a file that can't be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// The temporary stream closes at the end of the statement, so the content is on disk before a
// following step signs or reads the file.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string b64(const std::string& s) {
  return core::base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// A key pair made by minisign, without a password.
struct MinisignPair {
  fs::path pub, sec;
  // -W makes a key without a password, so no prompt can stall the run, and -f overwrites key files
  // left by an earlier run under the same name.
  explicit MinisignPair(const std::string& name) {
    const auto dir = update_test_dir() / "keys";
    fs::create_directories(dir);
    pub = dir / (name + ".pub");
    sec = dir / (name + ".key");
    run_command("minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "'");
  }
  // The setting is the whole .pub file, its comment line included, encoded once more as base64,
  // not the bare key line.
  std::string pubkey_setting() const { return b64(read_file(pub)); }
  // The signature file's text; `legacy` signs the file itself ("Ed").
  std::string sign(const fs::path& file, bool legacy) const {
    // Both forms write to the same path beside the file, so a second signing replaces the first.
    // Callers therefore get the text and not the path.
    const auto sig = file.string() + ".minisig";
    run_command(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" + file.string() +
                "' -x '" + sig + "' -t 'BRISEL 2611.0.0'");
    return read_file(sig);
  }
};

// The pair is made on the first call and then shared by the tests. SetUp clears only the updates
// directory, so the key files outlive a single test.
const MinisignPair& release_key() {
  static const MinisignPair k("release");
  return k;
}

class UpdaterTest : public ::testing::Test {
 protected:
  // The CA variable is set before any fixture object exists, so it is in place when the first
  // HTTPS request goes to the fake. The last argument replaces an inherited value.
  static void SetUpTestSuite() { ::setenv("BRISEL_TEST_CA_FILE", test_pki().ca.c_str(), 1); }
  static void TearDownTestSuite() { fs::remove_all(update_test_dir()); }
  // Starting without an updates directory means that whatever files_in_updates() finds was left by
  // the current test.
  void SetUp() override {
    fs::remove_all(updates_dir());
    fs::create_directories(work_dir());
    // The size is 3,158,073 bytes, three MiB and a remainder, so it is no round multiple of a
    // usual buffer size.
    payload_ = std::string(3 * (1 << 20) + 12345, '\0');
    // A fixed pattern gives the same bytes on every run: index 1 gives 7919 >> 3 = 989, stored as
    // 989 - 768 = 221.
    for (std::size_t i = 0; i < payload_.size(); ++i) payload_[i] = static_cast<char>((i * 7919) >> 3);
    write_file(work_dir() / "brisel.AppImage", payload_);
  }

  static fs::path work_dir() { return update_test_dir() / "work"; }
  static fs::path updates_dir() { return update_test_dir() / "data" / "updates"; }
  updater::UpdaterConfig config(const std::string& pubkey) const {
    updater::UpdaterConfig c;
    c.endpoints = {fake_.url("/brisel/update.json")};
    c.pubkey = pubkey;
    c.current_version = "2610.1.0";
    c.updates_dir = updates_dir();
    return c;
  }
  // Builds the offer by hand, so the download tests need neither a manifest nor
  // check_for_update().
  updater::UpdateOffer offer(const std::string& signature) const {
    return {"2611.0.0", "", "", fake_.url("/files/brisel.AppImage"), signature};
  }
  std::vector<std::string> files_in_updates() const {
    std::vector<std::string> names;
    // directory_iterator would throw on a missing path. An absent directory counts as empty, so a
    // refused download may leave either state.
    if (!fs::exists(updates_dir())) return names;
    for (const auto& e : fs::directory_iterator(updates_dir())) names.push_back(e.path().filename().string());
    return names;
  }

  TlsFake fake_;
  std::string payload_;
};

TEST_F(UpdaterTest, CorrectSignaturesInBothFormsAreAcceptedWithTheirEvents) {
  fake_.serve("/files/brisel.AppImage", payload_);
  for (const bool legacy : {false, true}) {
    const std::string signature = release_key().sign(work_dir() / "brisel.AppImage", legacy);
    ASSERT_TRUE(signature.find("trusted comment: BRISEL 2611.0.0") != std::string::npos) << signature;
    std::vector<std::string> events;
    std::optional<std::uint64_t> total;
    std::uint64_t sum = 0;
    updater::DownloadEvents ev;
    ev.started = [&](std::optional<std::uint64_t> n) {
      events.push_back("Started");
      total = n;
    };
    ev.progress = [&](std::uint64_t n) {
      events.push_back("Progress");
      sum += n;
    };
    ev.finished = [&] { events.push_back("Finished"); };
    auto path = updater::download_update(config(release_key().pubkey_setting()), offer(signature), ev);
    // The label names the algorithm mark of the signature: "ED" for the default prehashed form,
    // "Ed" for the legacy one.
    ASSERT_TRUE(path) << (legacy ? "Ed: " : "ED: ") << path.error();
    EXPECT_EQ(*path, updates_dir() / "brisel.AppImage");
    EXPECT_EQ(read_file(*path), payload_);
    // An empty optional never equals a number, so this also requires that the size was announced.
    EXPECT_EQ(total, payload_.size());
    EXPECT_EQ(sum, payload_.size());
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "Started");
    EXPECT_EQ(events.back(), "Finished");
    // A leftover partial or temporary file would show up here as a second name.
    EXPECT_EQ(files_in_updates(), std::vector<std::string>{"brisel.AppImage"});
    // Without this the legacy round could pass on the file that the first round left behind.
    fs::remove_all(updates_dir());
  }
}

TEST_F(UpdaterTest, AnyOtherFileKeyOrCommentIsRefusedAndNothingStays) {
  const MinisignPair other("other");
  const std::string good = release_key().sign(work_dir() / "brisel.AppImage", false);
  const std::string good_legacy = release_key().sign(work_dir() / "brisel.AppImage", true);
  std::string changed_comment = good;
  // 15 is the length of "BRISEL 2611.0.0". The file's own signature stays valid; minisign covers
  // the trusted comment with a second signature, hence the separate error.
  changed_comment.replace(changed_comment.find("BRISEL 2611.0.0"), 15, "BRISEL 2699.0.0");
  std::string changed = payload_;
  // Flipping one bit keeps the length, so a size check could not notice the change.
  changed[changed.size() / 2] ^= 1;
  struct Case {
    std::string name, body, signature, pubkey, error;
  };
  const std::string key = release_key().pubkey_setting();
  for (const Case& c : std::vector<Case>{
           {"changed byte", changed, good, key, "E_VALIDATION: update signature verification failed"},
           {"changed byte, Ed", changed, good_legacy, key, "E_VALIDATION: update signature verification failed"},
           {"another key", payload_, other.sign(work_dir() / "brisel.AppImage", false), key,
            "E_VALIDATION: update signed with another key"},
           {"trusted comment", payload_, changed_comment, key,
            "E_VALIDATION: trusted comment signature verification failed"},
           {"placeholder key", payload_, good,
            "RmFrZVZlcmlmeUtleUZvclVwZGF0ZVNpZ25hdHVyZXNPbmx5SW5TcGVjVGV4dDAxMjM0NTY3ODlBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWmFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6MDEyMzQ1",
            "E_VALIDATION: invalid update public key"},
           {"no signature", payload_, "", key, "E_VALIDATION: invalid update signature"}}) {
    fake_.serve("/files/brisel.AppImage", c.body);
    // The events are left unset here, so the download must cope with empty callbacks.
    auto path = updater::download_update(config(c.pubkey), offer(c.signature), {});
    ASSERT_FALSE(path) << c.name;
    EXPECT_EQ(path.error(), c.error) << c.name;
    EXPECT_TRUE(files_in_updates().empty()) << c.name;
  }
}

TEST_F(UpdaterTest, CheckReadsTheManifestOfTheEndpoint) {
  const std::string platform = updater::platform_key();
  auto manifest = [&](const std::string& version) {
    return Json{{"version", version},
                {"notes", "Zeile 1\nZeile 2"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms", {{platform, {{"url", fake_.url("/files/brisel.AppImage")}, {"signature", "sig"}}}}}}
        .dump();
  };
  fake_.serve("/brisel/update.json", manifest("2611.0.0"), "application/json");
  auto offer = updater::check_for_update(config("k"));
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version, "2611.0.0");
  EXPECT_EQ((*offer)->notes, "Zeile 1\nZeile 2");
  EXPECT_EQ((*offer)->signature, "sig");

  // These are the same version, a lower minor, and a pre-release of the current version, which
  // sorts below it. Each is a successful check without an offer, not an error.
  for (const char* not_newer : {"2610.1.0", "2610.0.9", "2610.1.0-rc.1"}) {
    fake_.serve("/brisel/update.json", manifest(not_newer), "application/json");
    offer = updater::check_for_update(config("k"));
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_FALSE(*offer) << not_newer;
  }
  // Status 204 means no update; the answer is again a success holding an empty offer.
  fake_.route("/brisel/update.json", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  offer = updater::check_for_update(config("k"));
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_FALSE(*offer);

  // Many JSON parsers silently keep one of two equal members. Here the repetition has to be an
  // error, so that the version can't depend on which one is kept.
  fake_.serve("/brisel/update.json", R"({"version":"2611.0.0","version":"2612.0.0","platforms":{}})", "application/json");
  offer = updater::check_for_update(config("k"));
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error(), "E_VALIDATION: invalid update manifest: duplicate member `version`");

  auto plain = config("k");
  plain.endpoints = {"http://" + fake_.host() + "/brisel/update.json"};
  offer = updater::check_for_update(plain);
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error(), "E_VALIDATION: the update endpoint must be an HTTPS URL");
  // One newer manifest, three that are not newer, one 204 and one duplicate member make six. The
  // count runs on when the path gets a new answer.
  EXPECT_EQ(fake_.hits("/brisel/update.json"), 6);  // the plain-HTTP endpoint was not asked
}

TEST(Semver, GreaterThanThePackageVersion) {
  struct Case {
    const char* offered;
    std::optional<bool> greater;
  };
  // A leading "v" is accepted, 10 beats 1 as a number, and build metadata doesn't count. A missing
  // patch number or a leading zero gives no answer instead of false.
  for (const Case& c : {Case{"2611.0.0", true}, {"v2610.1.1", true}, {"2610.10.0", true}, {"2610.1.0", false},
                        {"2610.1.0-beta", false}, {"2610.1.0+build.5", false}, {"2611.0.0-beta", true},
                        {"2610.1", std::nullopt}, {"02611.0.0", std::nullopt}, {"x", std::nullopt}}) {
    EXPECT_EQ(updater::semver_greater(c.offered, "2610.1.0"), c.greater) << c.offered;
  }
  // Numeric identifiers compare as numbers, so 2 is below 10; as text it would be above. In the
  // next line an alphanumeric identifier outranks a numeric one.
  EXPECT_EQ(updater::semver_greater("1.0.0-rc.2", "1.0.0-rc.10"), false);
  EXPECT_EQ(updater::semver_greater("1.0.0-rc.a", "1.0.0-rc.10"), true);
}

TEST(Install, RefusesNamingTheVerifiedFile) {
  EXPECT_EQ(updater::install_refusal("/data/updates/brisel.AppImage"),
            "E_FORBIDDEN: installing updates is not supported on this platform — the verified update is at "
            "/data/updates/brisel.AppImage");
}

}  // namespace
}  // namespace brisel::test
