/*
 * Picks a probe address and learns from the kernel which local IPv4 address would be used to reach
 * it. detect_local_ip settles the address through the two local_ip_probe_address overloads, then
 * leaves the socket work to detect_local_ip_via. A failure at any step ends as an empty optional,
 * with no reason given.
 */
#include "net/local_ip.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "net/http_client.hpp"

namespace brisel::net {
namespace {

std::optional<in_addr> dotted_ipv4(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return a;
}

}  // namespace

std::optional<std::string> local_ip_probe_address(bool test_build, const char* variable) {
  if (!test_build || variable == nullptr || *variable == '\0') return std::string(kLocalIpProbeAddress);
  const auto a = dotted_ipv4(variable);
  if (!a || (ntohl(a->s_addr) >> 24) != 127) return std::nullopt;
  return std::string(variable);
}

std::optional<std::string> local_ip_probe_address() {
  const bool test_build = reads_test_network_variables();
  return local_ip_probe_address(test_build, test_build ? std::getenv(kSyncProbeVariable) : nullptr);
}

std::optional<std::string> detect_local_ip() {
  const auto probe = local_ip_probe_address();
  if (!probe) return std::nullopt;
  return detect_local_ip_via(*probe);
}

std::optional<std::string> detect_local_ip_via(const std::string& probe_address, std::uint16_t port) {
  const auto target = dotted_ipv4(probe_address);
  if (!target) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  // The port stays zero, so the kernel picks a free one.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = *target;
  to.sin_port = htons(port);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  // The first call to fail ends the chain and leaves `out` empty; the socket is closed either way.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
    out = std::string(text);
  ::close(fd);
  return out;
}

}  // namespace brisel::net
