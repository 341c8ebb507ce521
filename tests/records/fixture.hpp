#pragma once
// A fresh vault with the log written to its data folder, for the tests of the
// record frame (which writes no record type of its own: each test makes the
// table it writes).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "logging.hpp"
#include "paths.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

class RecordFrameTest : public OpenVaultTest {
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

  std::int64_t count(const std::string& sql) {
    auto n = conn().query_int(sql);
    EXPECT_TRUE(n) << n.error();
    return n && *n ? **n : -1;
  }
  std::string log_text() {
    logging::reset_for_tests();
    auto s = read_file(dir_ / "logs" / "brisel.log");
    logging::setup_logging(dir_.path());
    return s;
  }
};

}  // namespace brisel::test
