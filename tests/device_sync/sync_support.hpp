#pragma once
// Loopback helpers of the device-sync tests: frames as bytes, a bare peer
// that connects to 127.0.0.1, sends bytes and reads until the other side
// closes, and waiting for the server thread to finish.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/device_sync/frames.hpp"
#include "net/local_ip.hpp"

namespace brisel::test {

// The status answers probe the route towards 127.0.0.1 only.
inline void probe_loopback_only() { ::setenv(net::kSyncProbeVariable, "127.0.0.1", 1); }

inline std::string length_bytes(std::uint32_t n) {
  const auto b = commands::device_sync::frame_length_bytes(n);
  return std::string(b.data(), b.size());
}
inline std::string frame(std::string_view body) {
  return length_bytes(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A connected socket to 127.0.0.1:port, or -1.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto a = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool can_connect(std::uint16_t port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A port of 127.0.0.1 that nobody listens on (bound once, then released).
inline std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(0);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Everything the other side sent until it closed; none when it did not close
// within `limit`.
inline std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;  // closed (or reset)
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Connects, sends `bytes` and answers what came back before the close.
inline std::optional<std::string> talk(std::uint16_t port, std::string_view bytes,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  auto out = read_to_end(fd, limit);
  ::close(fd);
  return out;
}

// Polls `done` until it holds or ten seconds pass (the server thread ends
// just after its peer sees the close).
inline bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace brisel::test
