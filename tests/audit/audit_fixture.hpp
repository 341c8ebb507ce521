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
#include "commands/audit.hpp"
#include "db/test_vault.hpp"
#include "dispatch/dispatcher.hpp"
#include "logging.hpp"

namespace brisel::test {

inline Json args(std::initializer_list<std::pair<const char*, Json>> members) {
  Json j = Json::object();
  for (const auto& [k, v] : members) j[k] = v;
  return j;
}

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

class AuditVault : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("BRISEL_LOG", "warn", 0);
    ensure_logging();
  }

  void SetUp() override {
    auto conn = copy_of_new_vault(dir_ / "brisel.db");
    **app_.db.lock() = std::make_unique<db::Connection>(std::move(conn));
    **app_.field_key.lock() = field_key_;
  }
  void TearDown() override { commands::testing::set_local_timestamp(std::nullopt); }

  Result<Json> call(const std::string& cmd, Json payload = Json::object()) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    dispatch::Request req{cmd, std::move(payload), false, [&p](Result<Json> r) { p.set_value(std::move(r)); }};
    if (!dispatcher_.invoke_handler(std::move(req))) return fail(dispatch::not_found_text(cmd));
    return f.get();
  }
  // Asserts success and answers the value.
  Json ok(const std::string& cmd, Json payload = Json::object()) {
    auto r = call(cmd, std::move(payload));
    EXPECT_TRUE(r) << cmd << ": " << r.error();
    return r ? *r : Json();
  }
  std::string err(const std::string& cmd, Json payload = Json::object()) {
    auto r = call(cmd, std::move(payload));
    EXPECT_FALSE(r) << cmd << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
  }

  db::Connection& conn() { return ***app_.db.lock(); }
  void close_vault() { (**app_.db.lock()).reset(); }
  void drop_field_key() { (**app_.field_key.lock()).reset(); }

  TempDir dir_;
  core::Key32 field_key_ = core::random_key();
  AppState app_;
  TimerState timers_;
  SyncServerState sync_;
  dispatch::Context ctx_{app_, timers_, sync_};
  dispatch::Dispatcher dispatcher_{ctx_, dispatch::command_registry(), 1};
};

}  // namespace brisel::test
