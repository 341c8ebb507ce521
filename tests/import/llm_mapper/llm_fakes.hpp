#pragma once
// Peers of the language-model transport tests, all on 127.0.0.1:
//  - LlmService: a remote model service (the loopback HTTP fake of the
//    tests) that can also hold a request without answering;
//  - LocalServerScene: the stand-in llama.cpp server placed in a fresh data
//    directory's models folder beside a model file, steered through its
//    environment, with the file of its argument lists;
//  - NoNetwork: the transport replaced by a recorder that fails the test on
//    any request.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/import/llm_mapper/transport.hpp"
#include "db/test_vault.hpp"
#include "paths.hpp"
#include "support/build_paths.hpp"
#include "support/http_fake.hpp"
#include "support/raw_peer.hpp"

namespace brisel::test {

namespace fs = std::filesystem;

// Limits short enough that no test waits long for a time-out.
inline imports::llm::LlmLimits short_limits() {
  imports::llm::LlmLimits l;
  l.connection_test = std::chrono::milliseconds(1500);
  l.remote_mapping = std::chrono::milliseconds(1500);
  l.local_completion = std::chrono::milliseconds(1500);
  l.health_request = std::chrono::milliseconds(500);
  l.health_bound = std::chrono::milliseconds(2000);
  l.health_interval = std::chrono::milliseconds(50);
  return l;
}

class LlmService : public HttpFake {
 public:
  LlmService() {
    // The handler owns the state with the fake, so a request still held when
    // the test ends never touches a destroyed member.
    while_answering([hold = hold_] {
      std::unique_lock lock(hold->mutex);
      hold->cv.wait_for(lock, std::chrono::seconds(20), [&] { return !hold->holding; });
    });
  }
  ~LlmService() { release(); }
  // Requests wait without an answer until release().
  void hold() {
    std::lock_guard lock(hold_->mutex);
    hold_->holding = true;
  }
  void release() {
    {
      std::lock_guard lock(hold_->mutex);
      hold_->holding = false;
    }
    hold_->cv.notify_all();
  }

 private:
  struct Hold {
    std::mutex mutex;
    std::condition_variable cv;
    bool holding = false;
  };
  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
};

// Whether this process has no child at all (a zombie would be reaped here,
// and counts as a child that outlived its stop).
inline bool no_child_left() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A data directory whose models folder holds the model file and the
// stand-in server; the stand-in's steering variables are set for the test's
// lifetime and cleared after it.
class LocalServerScene {
 public:
  LocalServerScene() {
    paths::set_data_dir_override(dir_ / "data");
    fs::create_directories(models());
    write_file(models() / "phi-3-mini-q4.gguf", "gguf");
    fs::create_symlink(build_path("fake_llama_server"), models() / "llama-server");
    set("FAKE_LLAMA_ARGV_FILE", (dir_ / "argv.txt").string());
    set("FAKE_LLAMA_REQUEST_FILE", (dir_ / "completion.json").string());
  }
  ~LocalServerScene() {
    for (const char* n : {"FAKE_LLAMA_ARGV_FILE", "FAKE_LLAMA_REQUEST_FILE", "FAKE_LLAMA_MODE", "FAKE_LLAMA_HEALTH_503",
                          "FAKE_LLAMA_COMPLETION"}) {
      ::unsetenv(n);
    }
    paths::set_data_dir_override(std::nullopt);
  }
  LocalServerScene(const LocalServerScene&) = delete;
  LocalServerScene& operator=(const LocalServerScene&) = delete;

  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  fs::path models() const { return dir_ / "data" / "models"; }
  std::string model_path() const { return paths::path_text(models() / "phi-3-mini-q4.gguf"); }
  // One entry per start of the stand-in, its arguments in order.
  std::vector<std::vector<std::string>> starts() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_ / "argv.txt");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> args;
      std::stringstream fields(line);
      for (std::string a; std::getline(fields, a, '\t');) args.push_back(a);
      out.push_back(args);
    }
    return out;
  }
  Json completion_request() const {
    std::ifstream in(dir_ / "completion.json");
    std::stringstream s;
    s << in.rdbuf();
    return Json::parse(s.str(), nullptr, false);
  }
  // The completion answer whose text (in `member`) is `text`.
  static void answer(const std::string& text, const char* member = "completion") {
    set("FAKE_LLAMA_COMPLETION", Json{{member, text}}.dump());
  }

 private:
  TempDir dir_;
};

// The transport replaced by a recorder that fails the test on any call.
class NoNetwork {
 public:
  NoNetwork() {
    imports::llm::set_llm_http_for_tests([](const net::HttpRequest& r) -> tl::expected<net::HttpResponse, net::HttpFailure> {
      ADD_FAILURE() << "a request was sent to " << r.url.href();
      return tl::unexpected(net::HttpFailure{net::HttpFailureKind::Refused, "recorder", 0});
    });
  }
  ~NoNetwork() { imports::llm::set_llm_http_for_tests({}); }
  NoNetwork(const NoNetwork&) = delete;
  NoNetwork& operator=(const NoNetwork&) = delete;
};

}  // namespace brisel::test
