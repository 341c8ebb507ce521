// A vault set up and filled by brisel-invoke opens again in a new process with
// its password, and with no other.
#include <cstdlib>

#include "support.hpp"

namespace brisel::test {
namespace {

struct Run {
  int exit_code;
  std::string out;
  std::string err;
};

// One brisel-invoke process on `data_dir`, fed request lines on stdin.
Run invoke(const fs::path& data_dir, const std::string& lines) {
  const fs::path in = data_dir.parent_path() / (data_dir.filename().string() + ".in");
  const fs::path out = data_dir.parent_path() / (data_dir.filename().string() + ".out");
  const fs::path err = data_dir.parent_path() / (data_dir.filename().string() + ".err");
  write_file(in, lines);
  const std::string cmd = std::string("'") + BRISEL_INVOKE_BIN + "' --data-dir '" + data_dir.string() + "' < '" +
                          in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
  const int rc = std::system(cmd.c_str());
  Run r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(out), read_file(err)};
  fs::remove(in);
  fs::remove(out);
  fs::remove(err);
  return r;
}

std::vector<nlohmann::json> answers(const std::string& out) {
  std::vector<nlohmann::json> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) v.push_back(nlohmann::json::parse(line));
  return v;
}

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
