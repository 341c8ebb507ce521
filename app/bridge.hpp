#pragma once
// The host's side of the command bridge. It knows nothing of the commands:
// it forwards the page's text to the dispatcher (or to a host service) and
// the answer's text back.
//
// Message from the page: {"cmd": NAME, "args": {...}} or {"cmd": NAME,
// "bytes": [0..255, ...]} for a raw-bytes request. Reply: "o" followed by the
// answer's JSON text, or "e" followed by the error text; the host hands it to
// WebKit as the text of the reply's error (host.cpp says why).
#include <functional>
#include <string>
#include <string_view>

#include "dispatch/dispatcher.hpp"
#include "dispatch/sync_lanes.hpp"
#include "permissions.hpp"

namespace brisel::app {

std::string ok_reply(Answer&& value);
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
  dispatch::SyncLanes sync_lanes_;
};

}  // namespace brisel::app
