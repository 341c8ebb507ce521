#pragma once
// The ground of the server-proxy tests: the real dispatcher (no vault: the
// commands need none), one log file per program read back by the tests, and
// no proxy variables from the surrounding environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app_state.hpp"
#include "commands/server_proxy/server_proxy.hpp"
#include "dispatch/dispatcher.hpp"
#include "logging.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

inline std::filesystem::path proxy_test_dir() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("brisel-proxy-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

inline void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY", "BRISEL_TEST_CA_FILE"}) {
    ::unsetenv(name);
  }
}

// Everything the program has logged so far.
inline std::string log_text() {
  std::ifstream in(proxy_test_dir() / "logs" / "brisel.log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    clear_proxy_environment();
    ::setenv("BRISEL_LOG", "trace", 1);
    logging::reset_for_tests();
    logging::setup_logging(proxy_test_dir());
  }
  void TearDown() override {
    logging::reset_for_tests();
    std::filesystem::remove_all(proxy_test_dir());
  }
};

class ProxyTest : public ::testing::Test {
 protected:
  Result<Json> call(const std::string& cmd, Json payload) {
    return call_through(dispatcher_, cmd, std::move(payload));
  }
  std::string err(const std::string& cmd, Json payload) {
    auto r = call(cmd, std::move(payload));
    EXPECT_FALSE(r) << cmd << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
  }
  // The log records written since the test began.
  std::string new_log() const { return log_text().substr(log_mark_); }

  // Every test starts signed in nowhere; a peer that cannot sign in is
  // pinned through the setter.
  void SetUp() override {
    log_mark_ = log_text().size();
    commands::server_proxy::set_pinned_origin_for_tests(std::nullopt);
  }
  static void pin(const std::string& origin) { commands::server_proxy::set_pinned_origin_for_tests(origin); }

  AppState app_;
  TimerState timers_;
  SyncServerState sync_;
  dispatch::Dispatcher dispatcher_{dispatch::Context{app_, timers_, sync_}, dispatch::command_registry(), 2};
  std::size_t log_mark_ = 0;
};

}  // namespace brisel::test
