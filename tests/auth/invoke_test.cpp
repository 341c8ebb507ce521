// A vault set up and filled by brisel-invoke opens again in a new process with
// its password, and with no other.
#include "support.hpp"
#include "support/invoke.hpp"

namespace brisel::test {
namespace {

// Runs brisel-invoke twice on one data folder, feeding it one JSON command per line and comparing
// one answer per line. The first run sets up a vault and stores a setting; the second can know
// them only from what was left on disk.
TEST(Invoke, AVaultOpensAgainInANewProcessWithItsPasswordOnly) {
  TempDir root;
  const fs::path data = root.path() / "data";
  const std::string pw = nlohmann::json(kPassword).dump();
  auto first = invoke(data, "{\"cmd\":\"setup_master_password\",\"args\":{\"password\":" + pw + "}}\n"
                            "{\"cmd\":\"set_setting\",\"args\":{\"key\":\"firma\",\"value\":\"Muster GmbH\"}}\n");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto a = answers(first.out);
  ASSERT_EQ(a.size(), 2u) << first.out;
  EXPECT_EQ(a[0].dump(), R"({"ok":null})");
  EXPECT_EQ(a[1].dump(), R"({"ok":null})");

  // The order matters: the read after the wrong password must fail, which shows that the refused
  // unlock left the vault closed. The same read after the right password returns the value. The
  // first-run check stays true because set-up alone doesn't finish the onboarding.
  auto second = invoke(data, "{\"cmd\":\"check_first_run\"}\n"
                             "{\"cmd\":\"unlock\",\"args\":{\"password\":\"Falsches-Passwort-123!\"}}\n"
                             "{\"cmd\":\"get_setting\",\"args\":{\"key\":\"firma\"}}\n"
                             "{\"cmd\":\"unlock\",\"args\":{\"password\":" + pw + "}}\n"
                             "{\"cmd\":\"get_setting\",\"args\":{\"key\":\"firma\"}}\n");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  a = answers(second.out);
  ASSERT_EQ(a.size(), 5u) << second.out;
  EXPECT_EQ(a[0].dump(), R"({"ok":true})");
  EXPECT_EQ(a[1].dump(), R"({"error":"E_AUTH: wrong master password"})");
  EXPECT_EQ(a[2].dump(), R"({"error":"E_AUTH: database not open"})");
  EXPECT_EQ(a[3].dump(), R"({"ok":null})");
  EXPECT_EQ(a[4].dump(), R"({"ok":"Muster GmbH"})");
}

}  // namespace
}  // namespace brisel::test
