#pragma once
// Commands of the end-to-end harness, offered only by test builds started
// with --automation: answers for the native dialogs, the URLs that would have
// been opened, and commands that exercise the bridge's threading.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/dispatcher.hpp"

namespace brisel::app {

class Host;

// The error text a command answers instead of running, as set by
// test_fail_command; none for a command that runs normally.
std::optional<std::string> injected_failure(std::string_view cmd);

class TestHarness {
 public:
  explicit TestHarness(dispatch::Context ctx);
  ~TestHarness();
  void attach(Host& host);
  dispatch::Dispatcher& dispatcher() { return *dispatcher_; }
  const dispatch::Registry& registry() const { return registry_; }

 private:
  Host* host_ = nullptr;
  dispatch::Registry registry_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

}  // namespace brisel::app
