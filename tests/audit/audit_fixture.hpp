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
    // Log records reach stderr only once a logger is installed.
    static TempDir log_dir;
    setenv("BRISEL_LOG", "warn", 0);
    logging::setup_logging(log_dir.path());
  }

  // Creating a vault runs every schema step; the tests open copies of one.
  static const fs::path& template_vault() {
    static TempDir dir;
    static const fs::path path = [] {
      const fs::path p = dir / "template.db";
      create_vault(p, template_key());
      return p;
    }();
    return path;
  }
  static const core::Key32& template_key() {
    static const core::Key32 key = core::random_key();
    return key;
  }

  void SetUp() override {
    fs::copy_file(template_vault(), dir_ / "brisel.db");
    auto conn = open_vault(dir_ / "brisel.db", template_key());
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
