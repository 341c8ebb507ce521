/*
 * Runs a one-shot TCP responder next to the command thread. A start binds on the caller's thread,
 * so a busy port comes back as the command's error, and only then hands the listening descriptor
 * to a new thread. That thread accepts a peer, reads a manifest, sends the empty preview and
 * closes everything. Commands serialise on the lock in SyncServerState, while the thread shares
 * just the atomic running flag and the wake eventfd with them.
 */
#include "commands/device_sync/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "logging.hpp"
#include "net/local_ip.hpp"
#include "paths.hpp"

namespace brisel::commands::device_sync {
namespace {

// The port is the constant, reported even while nothing listens; `local_ip` is null when no
// address was detected.
Json status_json(bool running) {
  Json j = Json::object();
  j["is_server_running"] = running;
  const auto ip = net::detect_local_ip();
  j["local_ip"] = ip ? Json(*ip) : Json(nullptr);
  j["port"] = kSyncPort;
  return j;
}

// Each failing step gets the same prefix, so the system text at the end tells the real cause. The
// errno value is passed on before `s` is destroyed, so closing the socket cannot change it.
Result<Socket> bind_listener(const ServerPlace& place) {
  const auto refused = [&](int err) {
    return fail(fmt::format("E_IO: port {} in use: {}", place.port, paths::os_error_text(err)));
  };
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(place.port);
  if (::inet_pton(AF_INET, place.address.c_str(), &a.sin_addr) != 1) return refused(EINVAL);
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return refused(errno);
  // Lets a restart bind while the last peer's connection sits in TIME_WAIT;
  // a second listener on the port is still refused.
  const int one = 1;
  if (::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return refused(errno);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return refused(errno);
  if (::listen(s.fd(), SOMAXCONN) != 0) return refused(errno);
  return s;
}

// Asks the kernel, because a place with port 0 gets its number only at bind. Answers 0 when the
// query fails.
std::uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// The caller must hold the state's lock. A false flag does not mean the old thread was joined, and
// assigning over a joinable std::thread terminates the process, hence the stop first.
Result<std::uint16_t> start_server(SyncServer& server, const ServerPlace& place) {
  if (server.running) return fail(std::string("E_CONFLICT: sync server already running"));
  server.stop();  // joins the thread of an earlier start that has served its peer
  BRISEL_TRY(auto listener, bind_listener(place));
  const std::uint16_t port = bound_port(listener.fd());
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail("E_IO: sync server not started: " + paths::os_error_text(errno));
  server.wake = wake;
  // Set before the thread exists: set afterwards, it could overwrite the false of a thread that
  // had already finished, and the flag would stay true.
  server.running = true;
  try {
    server.thread = std::thread([fd = listener.fd(), wake, running = &server.running, limits = place.limits] {
      handle_sync_connection(Socket(fd), wake, *running, limits);
    });
    // The thread now owns the descriptor; without this, the local Socket would close it under the
    // thread. If creating the thread throws, this is skipped and the local Socket still closes it.
    listener.release();
  } catch (const std::system_error& e) {
    server.stop();
    return fail(fmt::format("E_IO: sync server not started: {}", e.what()));
  }
  return port;
}

// Polls without waiting and without reading the eventfd, so the stop stays visible to later waits.
bool stop_requested(int wake) {
  pollfd p{wake, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::string peer_text(const sockaddr_in& peer) {
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
  return fmt::format("{}:{}", ip, ntohs(peer.sin_port));
}

// Waits for one peer, or a stop; an invalid socket when accepting failed.
Socket accept_peer(int listener, int wake, sockaddr_in& peer) {
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Socket();
    }
    // Checked before accepting, so a stop wins over a peer that is ready at the same moment.
    if (p[1].revents != 0) return Socket();
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return Socket(fd);
    // Nothing waiting after all, or a peer that went before it was taken.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
    return Socket();
  }
}

// One peer's exchange; nothing is answered to a frame that is not a manifest.
void serve_peer(int conn, int wake, const ServerLimits& limits) {
  const auto connection_end = Clock::now() + limits.connection;
  // Computed anew for each step: with the default limits, a read that ends after 9 s leaves the
  // next send until min(19, 30) = 19 s.
  const auto bound = [&] { return IoBound{std::min(Clock::now() + limits.per_call, connection_end), wake}; };
  const auto body = read_frame(conn, bound());
  if (!body || !read_manifest(*body)) return;
  if (stop_requested(wake)) return;
  const auto preview = write_preview({});
  const auto head = frame_length_bytes(static_cast<std::uint32_t>(preview.size()));
  if (auto sent = send_all(conn, {head.data(), head.size()}, bound(), true); !sent) {
    logging::warn(kLogTarget, "Sync-Antwort-Laenge senden fehlgeschlagen: {}", sent.error());
    return;
  }
  if (auto sent = send_all(conn, preview, bound()); !sent)
    logging::warn(kLogTarget, "Sync-Antwort senden fehlgeschlagen: {}", sent.error());
}

}  // namespace

void handle_sync_connection(Socket listener, int wake, std::atomic<bool>& running, ServerLimits limits) {
  sockaddr_in peer{};
  if (Socket conn = accept_peer(listener.fd(), wake, peer)) {
    logging::info(kLogTarget, "Sync-Verbindung von {}", peer_text(peer));
    serve_peer(conn.fd(), wake, limits);
  }
  // The listener closes before the flag clears, so whoever sees false no longer finds this thread
  // holding the port.
  listener.reset();
  running = false;
}

Result<std::uint16_t> start_sync_server_at(SyncServerState& state, const ServerPlace& place) {
  BRISEL_TRY(auto server, state.server.lock());
  return start_server(*server, place);
}

Result<Json> start_sync_server(SyncServerState& state) {
  BRISEL_TRY(auto server, state.server.lock());
  BRISEL_CHECK(start_server(*server, ServerPlace{}));
  // Answers true without reading the flag, which a quick peer may already have caused to be
  // cleared.
  return status_json(true);
}

Result<Json> stop_sync_server(SyncServerState& state) {
  BRISEL_TRY(auto server, state.server.lock());
  // Waiting for the thread under the lock cannot deadlock, since the thread never takes that lock.
  server->stop();
  return Json(nullptr);
}

Result<Json> get_sync_status(SyncServerState& state) {
  BRISEL_TRY(auto server, state.server.lock());
  return status_json(server->running);
}

}  // namespace brisel::commands::device_sync
