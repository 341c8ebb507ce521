#pragma once
// The machine's IPv4 address on the local network, as the device-sync status
// shows it and the customer portal's links name it. A UDP socket is connected
// to a probe address: connecting a datagram socket only chooses the route and
// sends nothing, and the socket's local address is then the one that route
// leaves from.
//
// The probe address is the documentation address 192.0.2.1, port 80. Test
// builds (reads_test_network_variables) take BRISEL_TEST_SYNC_PROBE_ADDRESS in
// its place, read at every call, so no test and no test window ever points a
// socket away from the machine: it must be an IPv4 loopback address, and any
// other value makes the probe answer none without opening a socket. The
// shipped build never reads the variable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::net {

inline constexpr std::string_view kLocalIpProbeAddress = "192.0.2.1";
inline constexpr std::uint16_t kLocalIpProbePort = 80;
inline constexpr const char* kSyncProbeVariable = "BRISEL_TEST_SYNC_PROBE_ADDRESS";

// The address the probe connects to: the product address, or, when
// `test_build` and `variable` is set and not empty, the variable's value if it
// is an IPv4 loopback address in dotted form and none otherwise.
std::optional<std::string> local_ip_probe_address(bool test_build, const char* variable);
// The same for this build and the environment as it is now.
std::optional<std::string> local_ip_probe_address();

// The local address of the route towards the probe address, dotted; none when
// there is no probe address, no route or no socket.
std::optional<std::string> detect_local_ip();
// The same towards a given dotted IPv4 address and port.
std::optional<std::string> detect_local_ip_via(const std::string& probe_address,
                                               std::uint16_t port = kLocalIpProbePort);

}  // namespace brisel::net
