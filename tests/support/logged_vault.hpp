#pragma once
// OpenVaultTest with the data folder and the log in the test's own folder,
// for tests that read what a command logged.
#include <optional>
#include <string>

#include "logging.hpp"
#include "paths.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

class LoggedVaultTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    paths::set_data_dir_override(dir_.path());
    logging::reset_for_tests();
    logging::setup_logging(dir_.path());
    OpenVaultTest::SetUp();
  }
  void TearDown() override {
    logging::reset_for_tests();
    paths::set_data_dir_override(std::nullopt);
  }
  // The log written so far (the logger is closed and reopened around the read).
  std::string log_text() {
    logging::reset_for_tests();
    auto s = read_file(dir_ / "logs" / "brisel.log");
    logging::setup_logging(dir_.path());
    return s;
  }
};

}  // namespace brisel::test
