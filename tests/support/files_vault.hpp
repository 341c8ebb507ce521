#pragma once
// A real vault with two tenants, a data directory of its own for stored
// copies, source files to upload, and (in test builds) the opener recording
// what it would open instead of starting programs.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "paths.hpp"
#include "platform/opener.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

class FilesVaultTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    paths::set_data_dir_override(dir_.path());
    ensure_logging();
    OpenVaultTest::SetUp();
    fs::create_directories(src_);
#ifdef BRISEL_AUTOMATION
    platform::opener::record_opens(true);
    (void)platform::opener::take_recorded_opens();
#endif
    exec_ok(conn(), "INSERT INTO tenants (id, name) VALUES ('t1', 'Muster GmbH'), ('t2', 'Andere AG')");
  }
  void TearDown() override {
    // Never the user's own data directory: a stray lookup finds nothing.
    paths::set_data_dir_override(fs::path("/nonexistent/brisel-test-no-data-dir"));
  }

  // A source file to upload, outside the data directory.
  fs::path source(const std::string& name, const std::string& bytes) {
    const fs::path p = src_ / name;
    write_file(p, bytes);
    return p;
  }
  fs::path sized_source(const std::string& name, std::uint64_t size) {
    const fs::path p = source(name, "");
    fs::resize_file(p, size);
    return p;
  }
  // The names in the attachments folder.
  std::vector<std::string> stored() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_dir() / "attachments", ec)) names.push_back(e.path().filename());
    return names;
  }
  // What the opener was asked to open since the last look.
  static Json opened() {
#ifdef BRISEL_AUTOMATION
    return platform::opener::take_recorded_opens();
#else
    return Json::array();
#endif
  }
  const fs::path& data_dir() const { return dir_.path(); }
  std::int64_t n(const std::string& sql) { return count(conn(), sql); }
  std::vector<std::vector<std::string>> q(const std::string& sql) { return rows(conn(), sql); }

  static bool is_rfc3339_utc(const std::string& t) {
    return std::regex_match(t, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)"));
  }
  static bool is_sqlite_datetime(const std::string& t) {
    return std::regex_match(t, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"));
  }

  fs::path src_ = fs::temp_directory_path() / ("brisel-src-" + core::uuid_v4());
  struct SrcCleanup {
    fs::path p;
    ~SrcCleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } src_cleanup_{src_};
};

}  // namespace brisel::test
