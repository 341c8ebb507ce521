#pragma once
// The device-sync client: `connect_to_device` sends a peer on the local
// network this installation's manifest and answers the preview it returns;
// `execute_sync` makes the same exchange and then stamps every pending
// `sync_log` row as synchronised.
//
// Order of one exchange: the address rule, the TCP connection (5 s), then the
// vault's db lock, held until the answer, so the rows counted for the manifest
// are the rows stamped. Without an open vault the connection is closed before
// anything is sent. Writing the manifest and reading the answer have
// ClientLimits each, so a silent peer holds the vault for a bounded time.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "commands/device_sync/frames.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands::device_sync {

inline constexpr std::string_view kInvalidAddress = "E_VALIDATION: invalid IP address";
inline constexpr std::string_view kIpv6Refused = "E_VALIDATION: IPv6 not supported for sync";
inline constexpr std::string_view kNotLocalNetwork =
    "E_VALIDATION: only local network addresses allowed (192.168.x.x, 10.x.x.x, 172.16-31.x.x)";

// The address rule: exactly a dotted IPv4 address (no leading zeros, no port,
// no blanks) in 10/8, 127/8, 172.16/12 or 192.168/16. Answers the address in
// host byte order, or one of the three refusals above.
Result<std::uint32_t> check_sync_address(std::string_view ip);

struct ClientLimits {
  std::chrono::milliseconds connect{5'000};
  std::chrono::milliseconds write{10'000};  // the whole manifest frame
  std::chrono::milliseconds read{10'000};   // the whole answer frame
};

// Where the client connects (tests: a fake peer's ephemeral port).
struct SyncPeer {
  std::string ip;
  std::uint16_t port = kSyncPort;
  ClientLimits limits;
};

// Commands.
Result<Json> connect_to_device(AppState& state, const std::string& ip);
Result<Json> execute_sync(AppState& state, const std::string& ip);
// The same towards `peer`.
Result<Json> connect_to_device_at(AppState& state, const SyncPeer& peer);
Result<Json> execute_sync_at(AppState& state, const SyncPeer& peer);

// The identity under the settings key `device_id`; a new UUID v4 is stored
// (and answered even when storing fails) when no text can be read there.
std::string get_or_create_device_id(db::Connection& conn);
// The host name cut at its first "."; "Unbekannt" when it cannot be read or
// is not UTF-8.
std::string local_device_name();
std::string device_name_from(const std::optional<std::string>& host_name);
// Rows of `sync_log` whose `synced_at` is NULL.
Result<std::uint32_t> count_unsynced_changes(db::Connection& conn);

#ifdef BRISEL_AUTOMATION
// Tests: local_device_name reads this host name instead of the computer's
// (none: the computer's again).
void set_host_name_for_tests(std::optional<std::string> host_name);
#endif

}  // namespace brisel::commands::device_sync
