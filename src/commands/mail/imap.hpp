#pragma once
// The IMAP side of the mail fetch: name resolution, the TCP connection with
// its limits, TLS with the settings every mail connection uses, and a small
// IMAP client that speaks exactly what the fetch needs (LOGIN, SELECT, UID
// SEARCH, UID FETCH of whole messages, LOGOUT).
//
// TLS: lowest version 1.2, no upper limit; the chain is verified against the
// distribution's CA file and folder (never paths from the environment) and
// must match the host the connection was made to; the host name goes out as
// SNI when it is a name; no client certificate. Test builds (BRISEL_AUTOMATION)
// additionally trust the CA file named by BRISEL_TEST_CA_FILE and honour
// BRISEL_TEST_CONNECT_TO ("host:port:address:port" entries, comma-separated,
// every address loopback), so tests keep real host names and ports while
// nothing leaves the machine. The shipped build reads neither variable.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace brisel::commands::imap {

inline constexpr std::size_t kBufferSize = 8192;

struct SocketAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// Host and port to addresses, in the order they are to be tried; the error
// is the resolver's text.
using Resolver = std::function<Result<std::vector<SocketAddress>>(const std::string& host, std::uint16_t port)>;

// The BRISEL_TEST_CONNECT_TO entry for host and port, if any (test builds;
// none in the shipped build). A refused variable is an error.
Result<std::optional<SocketAddress>> connect_to_override(const std::string& host, std::uint16_t port);

// The system resolver; in test builds a BRISEL_TEST_CONNECT_TO entry for the
// host and port answers its address instead, and a refused variable fails
// every resolution.
Result<std::vector<SocketAddress>> system_resolve(const std::string& host, std::uint16_t port);

struct ConnectOptions {
  Resolver resolver;  // empty: system_resolve
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds io_timeout{30'000};  // SO_RCVTIMEO and SO_SNDTIMEO
};

// --- TLS settings ------------------------------------------------------------

// Whether this build reads BRISEL_TEST_CA_FILE and BRISEL_TEST_CONNECT_TO.
bool reads_test_variables();

// Checks BRISEL_TEST_CONNECT_TO as the program starts: an entry that does not
// parse or names an address outside loopback is refused with the reason.
// Always succeeds in the shipped build.
Status check_test_connect_to();

// The TLS settings of mail connections (an OpenSSL context), shared by the
// IMAP fetch and the connection test.
class TlsSettings {
 public:
  // The error is the TLS provider's text.
  static Result<TlsSettings> prepare();
  TlsSettings(TlsSettings&&) noexcept;
  TlsSettings& operator=(TlsSettings&&) noexcept;
  ~TlsSettings();
  void* native() const;  // SSL_CTX*

 private:
  TlsSettings();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A TLS stream over a connected socket, with the 8 KiB buffered reader and
// writer. Reused by every line-based mail protocol of the back end.
class TlsStream {
 public:
  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();

  // One line without its CRLF (a bare LF also ends it); errors are texts such
  // as "connection closed by server" or "read timed out".
  Result<std::string> read_line(std::size_t max_length);
  // Exactly n bytes appended to `out`, whatever the buffer boundaries.
  Status read_exact(std::size_t n, std::string& out);
  // Buffered; nothing is sent before flush().
  Status write(std::string_view bytes);
  // Sends what is buffered and wipes the buffer (it may have held a password).
  Status flush();

  struct Impl;

 private:
  explicit TlsStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend Result<TlsStream> connect_tls(const std::string& host, std::uint16_t port, const TlsSettings& tls,
                                       const ConnectOptions& options, std::string_view what);
};

// Resolve, connect (each address with the connect limit), set the socket
// limits and run the handshake. Texts: "E_IO: DNS resolution failed for {}: {}",
// "E_IO: {what} connection failed: {}", "E_IO: set read timeout: {}",
// "E_IO: set write timeout: {}", "E_IO: TLS handshake failed: {}".
Result<TlsStream> connect_tls(const std::string& host, std::uint16_t port, const TlsSettings& tls,
                              const ConnectOptions& options, std::string_view what);

// --- IMAP --------------------------------------------------------------------

// One message of a UID FETCH answer.
struct FetchedMessage {
  std::optional<std::uint32_t> uid;
  std::optional<std::string> body;  // RFC822; none when the answer had no body
};

// Error texts come from the server's answers (or the stream), never from the
// command sent, so no text carries a credential.
class Client {
 public:
  explicit Client(TlsStream stream) : stream_(std::move(stream)) {}

  Status read_greeting();
  Status login(std::span<const std::uint8_t> user, std::span<const std::uint8_t> password);
  Status select_inbox();
  Result<std::vector<std::uint32_t>> uid_search(const std::string& criteria);
  Result<std::vector<FetchedMessage>> uid_fetch_rfc822(std::uint32_t uid);
  Status logout();

  struct Response;

 private:
  Result<Response> read_response();
  // Reads until the tagged answer of `tag`; untagged answers go to `untagged`.
  Status finish(const std::string& tag, const std::function<void(const Response&)>& untagged);
  Status send_simple(const std::string& command, const std::function<void(const Response&)>& untagged);
  // Writes an astring argument: quoted, or a synchronising literal.
  Status write_string(std::span<const std::uint8_t> value);
  std::string next_tag();

  TlsStream stream_;
  unsigned tag_counter_ = 0;
  std::optional<std::string> bye_;
};

// `connect_tls` for IMAP, then the greeting read:
// "E_IO: IMAP greeting failed: {}".
Result<Client> connect_imap_tls(const std::string& host, std::uint16_t port, const TlsSettings& tls,
                                const ConnectOptions& options = {});

}  // namespace brisel::commands::imap
