#pragma once
// The host's side of the command bridge. It knows nothing of the commands:
// it forwards the page's text to the dispatcher (or to a host service) and
// the answer's text back.
//
// Message from the page: {"cmd": NAME, "args": {...}} or {"cmd": NAME,
// "bytes": [0..255, ...]} for a raw-bytes request. Reply: "o" followed by the
// answer's JSON text, or "e" followed by the error text.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "dispatch/dispatcher.hpp"
#include "permissions.hpp"

namespace brisel::app {

std::string ok_reply(const Json& value);
std::string error_reply(std::string_view text);

// Host services answer through the same responder as the commands.
class HostServiceRouter {
 public:
  virtual ~HostServiceRouter() = default;
  // Called on the GTK main thread for an admitted "plugin:" command.
  virtual void call(const std::string& key, Json args, const manifest::Admission& admission,
                    dispatch::Responder respond) = 0;
  // A URL that build_connection_target answered; may be called on any thread.
  virtual void admit_connection_url(const std::string&) {}
};

// Runs the synchronous commands one at a time, in arrival order.
class CommandThread {
 public:
  CommandThread();
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;
  void post(std::function<void()> job);

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

struct BridgeTargets {
  dispatch::Dispatcher& dispatcher;
  const dispatch::Registry& registry;
  const manifest::Authority& authority;
  HostServiceRouter& services;
  // Test builds started with --automation: commands of the test harness.
  dispatch::Dispatcher* test_dispatcher = nullptr;
  const dispatch::Registry* test_registry = nullptr;
};

class CommandBridge {
 public:
  // Takes the reply text; called exactly once, from any thread. The host
  // moves the delivery onto the GTK main thread.
  using Deliver = std::function<void(std::string reply)>;

  explicit CommandBridge(BridgeTargets targets) : t_(targets) {}

  // Main thread: one message of the page. `trusted_origin` says whether the
  // calling page is the application's own.
  void handle(std::string_view message, bool trusted_origin, Deliver deliver);

 private:
  BridgeTargets t_;
  CommandThread sync_thread_;
};

}  // namespace brisel::app
