#pragma once
// The device-sync server: a listener on TCP port 9847 of every IPv4 interface,
// on a thread of its own, that serves exactly one peer (its manifest is
// answered with the empty preview; the vault is never touched) and then closes
// the connection and the listener.
//
// Lifecycle (SyncServerState in app_state.hpp): a start binds the listener
// (SO_REUSEADDR, so a restart within TIME_WAIT works while a second listener
// is refused), sets the running flag and starts the thread. The thread clears
// the flag when its listener is closed: after its one peer or a failed
// accept. A stop wakes the thread through an eventfd that it polls beside the
// listener and the connection, and returns once the thread has ended and the
// port is closed. No peer can hold the thread: each read and write has
// ServerLimits::per_call, the whole connection ServerLimits::connection.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "app_state.hpp"
#include "commands/device_sync/frames.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands::device_sync {

struct ServerLimits {
  std::chrono::milliseconds per_call{10'000};
  std::chrono::milliseconds connection{30'000};
};

// Where the server listens (tests: 127.0.0.1 and an ephemeral port).
struct ServerPlace {
  std::string address = "0.0.0.0";
  std::uint16_t port = kSyncPort;
  ServerLimits limits;
};

// Commands. SyncStatus: {"is_server_running", "local_ip" (or null), "port": 9847}.
Result<Json> start_sync_server(SyncServerState& state);
Result<Json> stop_sync_server(SyncServerState& state);
Result<Json> get_sync_status(SyncServerState& state);

// start_sync_server's steps at `place`; answers the port bound.
Result<std::uint16_t> start_sync_server_at(SyncServerState& state, const ServerPlace& place);

// The server thread: waits for one peer on `listener` or for `wake`, serves
// the peer, closes the connection and the listener, then clears `running`.
void handle_sync_connection(Socket listener, int wake, std::atomic<bool>& running, ServerLimits limits);

}  // namespace brisel::commands::device_sync
