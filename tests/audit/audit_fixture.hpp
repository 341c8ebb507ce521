#pragma once
// A real SQLCipher vault opened with a random raw key, installed in AppState
// with a random field key, and the real dispatcher in front of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "logging.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

// Runs a short Python program (the independent reference computations of
// the tests) and answers its standard output without the final line break.
inline std::string python(const std::string& program) {
  TempDir dir;
  const fs::path script = dir / "check.py";
  write_file(script, program);
  std::string out;
  FILE* p = popen(("python3 " + script.string()).c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "python3 could not be started";
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << program;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A Python bytes literal of `s` (any bytes).
inline std::string py_bytes(std::string_view s) {
  return "bytes.fromhex('" + core::hex_encode(core::bytes_of(s)) + "')";
}

class AuditVault : public OpenVaultTest {
 protected:
  static void SetUpTestSuite() {
    setenv("BRISEL_LOG", "warn", 0);
    ensure_logging();
  }
  void TearDown() override { commands::testing::set_local_timestamp(std::nullopt); }

};

}  // namespace brisel::test
