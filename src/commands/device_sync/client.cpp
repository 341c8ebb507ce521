/*
 * Runs the client side of a device sync over one TCP connection. Both commands go through
 * `exchange`, which checks the address, connects, takes the vault lock, sends the manifest and
 * waits for the answer frame. A preview parses that answer; a sync only needs it to arrive and
 * then marks the pending rows. The device's identity and name, and the count of pending rows, are
 * gathered for the manifest under the same lock.
 */
#include "commands/device_sync/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "platform/machine_id.hpp"
#include "utf8.hpp"

namespace brisel::commands::device_sync {
namespace {

// Selects the wording of a connection failure, how the answer is read and whether pending rows are
// stamped.
enum class Exchange { Preview, Stamp };

#ifdef BRISEL_AUTOMATION
// Guards test_host_name, which is set and read through separate functions.
std::mutex test_host_mutex;
std::optional<std::string> test_host_name;
#endif

std::optional<std::string> host_name() {
#ifdef BRISEL_AUTOMATION
  {
    std::lock_guard lock(test_host_mutex);
    if (test_host_name) return test_host_name;
  }
#endif
  return platform::host_name();
}

// Connects within `limit`; the socket stays non-blocking for the exchange.
Result<Socket> connect_within(std::uint32_t address, std::uint16_t port, std::chrono::milliseconds limit) {
  // Non-blocking from the start, so connect returns at once with EINPROGRESS and the poll below
  // can enforce the limit.
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return fail(paths::os_error_text(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return s;
  if (errno != EINPROGRESS) return fail(paths::os_error_text(errno));
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Rounded up, so 0.4 ms left polls for 1 ms; rounding down would give 0 and end the wait
    // early. The rest is recomputed on each pass, so interruptions do not extend the limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail(paths::os_error_text(ETIMEDOUT));
    pollfd p{s.fd(), POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(paths::os_error_text(errno));
    // The top of the loop decides whether the deadline has really passed and reports ETIMEDOUT.
    if (n == 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    // Being writable only says that the attempt has ended; SO_ERROR tells whether it succeeded.
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return fail(paths::os_error_text(err));
    return s;
  }
}

// The manifest frame out (or the I/O error text).
Status send_manifest(int fd, const SyncManifest& manifest, const ClientLimits& limits) {
  const auto body = write_manifest(manifest);
  const auto head = frame_length_bytes(static_cast<std::uint32_t>(body.size()));
  // One deadline covers length and body together. The length goes out flagged as having more to
  // follow, so the kernel may join it with the body.
  const IoBound writing{Clock::now() + limits.write};
  BRISEL_CHECK(send_all(fd, {head.data(), head.size()}, writing, true));
  return send_all(fd, body, writing);
}

Result<Json> exchange(AppState& state, const SyncPeer& peer, Exchange kind) {
  // The address is checked before a socket exists, so a refused one causes no network traffic.
  BRISEL_TRY(const auto address, check_sync_address(peer.ip));
  auto conn = connect_within(address, peer.port, peer.limits.connect);
  if (!conn) {
    if (kind == Exchange::Preview)
      return fail(
          fmt::format("E_IO: connection failed: {}. Is the sync server running on the other device?", conn.error()));
    return fail(fmt::format("E_IO: connection failed: {}", conn.error()));
  }
  // Held until the answer: the rows counted are the rows stamped.
  BRISEL_TRY(auto vault, lock_vault_db(state));
  SyncManifest manifest;
  manifest.change_count = count_unsynced_changes(vault.conn).value_or(0);
  manifest.device_id = get_or_create_device_id(vault.conn);
  manifest.device_name = local_device_name();
  BRISEL_CHECK(send_manifest(conn->fd(), manifest, peer.limits));
  // The read limit starts once the manifest is sent, so a slow write does not use it up.
  const IoBound reading{Clock::now() + peer.limits.read};
  if (kind == Exchange::Preview) return read_preview_frame(conn->fd(), reading);
  // The content is dropped, but a whole frame must arrive: on a failure this returns before the
  // UPDATE and the rows stay pending.
  BRISEL_CHECK(read_frame(conn->fd(), reading));
  // The condition must match the one in count_unsynced_changes, or the number reported differs
  // from the rows stamped. A failed UPDATE is only logged; those rows stay NULL and are counted
  // again next time.
  if (auto stamped = vault.conn.execute("UPDATE sync_log SET synced_at = datetime('now') WHERE synced_at IS NULL");
      !stamped)
    logging::warn(kLogTarget, "Sync-Log markieren fehlgeschlagen: {}", stamped.error());
  return Json(fmt::format("{} \u00c4nderungen synchronisiert", manifest.change_count));
}

}  // namespace

Result<std::uint32_t> check_sync_address(std::string_view ip) {
  const std::string text(ip);
  in_addr a4{};
  if (::inet_pton(AF_INET, text.c_str(), &a4) != 1) {
    in6_addr a6{};
    // The second parse only chooses the message; an IPv6 address is refused either way.
    if (::inet_pton(AF_INET6, text.c_str(), &a6) == 1) return fail(std::string(kIpv6Refused));
    return fail(std::string(kInvalidAddress));
  }
  const std::uint32_t address = ntohl(a4.s_addr);
  const unsigned first = address >> 24;
  const unsigned second = (address >> 16) & 0xff;
  const bool local =
      first == 10 || first == 127 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
  if (!local) return fail(std::string(kNotLocalNetwork));
  return address;
}

Result<Json> connect_to_device_at(AppState& state, const SyncPeer& peer) {
  return exchange(state, peer, Exchange::Preview);
}

Result<Json> execute_sync_at(AppState& state, const SyncPeer& peer) { return exchange(state, peer, Exchange::Stamp); }

Result<Json> connect_to_device(AppState& state, const std::string& ip) {
  return connect_to_device_at(state, SyncPeer{ip, kSyncPort, {}});
}

Result<Json> execute_sync(AppState& state, const std::string& ip) {
  return execute_sync_at(state, SyncPeer{ip, kSyncPort, {}});
}

std::string get_or_create_device_id(db::Connection& conn) {
  if (auto st = conn.prepare("SELECT value FROM settings WHERE key = 'device_id'")) {
    // A failed query, a missing row and a value that is not text all fall through to a new id.
    if (auto row = st->step(); row && *row && st->column_type(0) == db::ColumnType::Text) return *st->column_text(0);
  }
  // device_id is managed by the system, so it is written here and never
  // through set_setting.
  auto id = core::uuid_v4();
  // REPLACE also covers an existing row whose value was not text. If storing fails, the id is not
  // kept and a later call creates another.
  if (auto stored = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('device_id', ?1)", id); !stored)
    logging::warn(kLogTarget, "device_id speichern fehlgeschlagen: {}", stored.error());
  return id;
}

std::string device_name_from(const std::optional<std::string>& host_name) {
  if (!host_name || !is_valid_utf8(*host_name)) return "Unbekannt";
  // Without a dot, find gives npos and substr keeps the whole name; "studio.local" becomes
  // "studio".
  return host_name->substr(0, host_name->find('.'));
}

std::string local_device_name() { return device_name_from(host_name()); }

Result<std::uint32_t> count_unsynced_changes(db::Connection& conn) {
  BRISEL_TRY(auto st, conn.prepare("SELECT COUNT(*) AS cnt FROM sync_log WHERE synced_at IS NULL"));
  BRISEL_TRY(const bool row, st.step());
  if (!row) return fail(std::string("Query returned no rows"));
  const std::int64_t n = st.column_int(0);
  // The manifest carries 32 bits: 4294967296 would become 0 in the cast below.
  if (n < 0 || n > std::numeric_limits<std::uint32_t>::max())
    return fail(fmt::format("pending sync_log rows out of range: {}", n));
  return static_cast<std::uint32_t>(n);
}

#ifdef BRISEL_AUTOMATION
void set_host_name_for_tests(std::optional<std::string> host_name) {
  std::lock_guard lock(test_host_mutex);
  test_host_name = std::move(host_name);
}
#endif

}  // namespace brisel::commands::device_sync
