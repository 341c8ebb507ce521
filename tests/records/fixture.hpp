#pragma once
// A fresh vault for the tests of the record frame (which writes no record
// type of its own: each test makes the table it writes).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/logged_vault.hpp"

namespace brisel::test {

class RecordFrameTest : public LoggedVaultTest {
 protected:
  std::int64_t count(const std::string& sql) {
    auto n = conn().query_int(sql);
    EXPECT_TRUE(n) << n.error();
    return n && *n ? **n : -1;
  }
};

}  // namespace brisel::test
