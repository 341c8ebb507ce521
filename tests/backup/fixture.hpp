#pragma once
// The backup tests' ground: a vault folder per test with a clock the test
// sets, and small readers of the backups folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "auth/support.hpp"
#include "commands/auth/session.hpp"
#include "dates/clock.hpp"
#include "dates/rfc3339.hpp"
#include "paths.hpp"

namespace brisel::test {

using namespace std::chrono_literals;

inline dates::TimePoint at(const char* rfc3339) {
  auto t = dates::parse_rfc3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t.value_or(dates::TimePoint{});
}

// The test clock moves only when told to.
class TestClock {
 public:
  TestClock() {
    dates::set_clock_for_tests([this] { return now; });
  }
  ~TestClock() { dates::set_clock_for_tests({}); }
  dates::TimePoint now = at("2026-03-07T13:05:09.1234567+00:00");
};

// Names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline nlohmann::json read_json(const fs::path& p) { return nlohmann::json::parse(read_file(p)); }

// The first word that sha256sum prints for the file.
inline std::string sha256sum_of(const fs::path& p) {
  std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return "";
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  ::pclose(f);
  std::string out(buf, n);
  return out.substr(0, out.find(' '));
}

inline void set_mtime(const fs::path& p, dates::TimePoint t) {
  const auto since = t.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = secs.count();
  times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// An open vault in a folder of its own, installed as the session (with the
// folder as the data directory), and the test clock.
class BackupTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    OpenVaultTest::SetUp();
    paths::set_data_dir_override(dir_.path());
    **app_.vault_dir.lock() = dir_.path();
  }
  void TearDown() override { paths::set_data_dir_override(fs::path("/nonexistent/brisel-test-no-data-dir")); }

  fs::path backups() const { return dir_.path() / "backups"; }
  std::vector<std::string> backup_names() const { return names_in(backups()); }

  TestClock clock_;
};

}  // namespace brisel::test
