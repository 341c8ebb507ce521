// Name resolution, the TCP connection and TLS of mail connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "brisel/core/secret.hpp"
#include "commands/mail/imap.hpp"

namespace brisel::commands::imap {
namespace {

// Turns a host name and port into a verified TLS byte stream, and supplies the loopback
// redirection that test builds put in front of name resolution. connect_tls ties it together: it
// resolves the host, takes the first address that accepts a TCP connection, bounds socket reads
// and writes with timeouts and runs the handshake with the context TlsSettings::prepare built. The
// resulting TlsStream reads and writes through two fixed buffers, and written bytes wait in the
// output buffer until it fills or flush is called. OpenSSL's error queue and errno are shared by
// all these steps, so they are cleared before the calls whose failure they must explain.
std::string errno_text(int err) { return std::strerror(err); }

// The OpenSSL error queue as one text (emptied), or `fallback`.
std::string ssl_error_text(std::string fallback) {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  // An empty queue is normal for failures outside OpenSSL, such as a closed socket, so the
  // caller's text stands in.
  return out.empty() ? fallback : out;
}

// Decides in connect_tls which identity the certificate must carry. inet_pton takes bare addresses
// only, so "::1" counts as a literal and "[::1]" does not.
bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// --- BRISEL_TEST_CONNECT_TO ----------------------------------------------------

struct ConnectTo {
  std::string host;
  std::uint16_t port = 0;
  SocketAddress target;
};

Result<std::uint16_t> parse_port(std::string_view s) {
  // At most five digits keep the sum below 100000, so it cannot overflow; "70000" gets through
  // here and is refused by the range test below.
  if (s.empty() || s.size() > 5) return fail("bad port '" + std::string(s) + "'");
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fail("bad port '" + std::string(s) + "'");
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return fail("bad port '" + std::string(s) + "'");
  return static_cast<std::uint16_t>(v);
}

bool loopback(const SocketAddress& a) {
  if (a.addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a.addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a.addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a.addr);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// "host:port:address:port"; an IPv6 address may stand in brackets.
Result<ConnectTo> parse_connect_to(std::string_view entry) {
  const auto bad = [&](const std::string& why) {
    return fail("BRISEL_TEST_CONNECT_TO: entry '" + std::string(entry) + "' refused: " + why);
  };
  const auto c1 = entry.find(':');
  if (c1 == std::string_view::npos) return bad("expected host:port:address:port");
  const auto c2 = entry.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return bad("expected host:port:address:port");
  // The target port is found from the right because an IPv6 address has colons of its own. In
  // "mail.test:993:[::1]:4993" the colons used are at 9, 13 and 19, which leaves "[::1]" as the
  // address. With only two colons in the entry, c4 equals c2 and the entry is refused.
  const auto c4 = entry.rfind(':');
  if (c4 <= c2) return bad("expected host:port:address:port");
  ConnectTo out;
  out.host = std::string(entry.substr(0, c1));
  if (out.host.empty()) return bad("no host");
  auto port = parse_port(entry.substr(c1 + 1, c2 - c1 - 1));
  if (!port) return bad(port.error());
  out.port = *port;
  std::string address(entry.substr(c2 + 1, c4 - c2 - 1));
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  auto to_port = parse_port(entry.substr(c4 + 1));
  if (!to_port) return bad(to_port.error());
  auto& ss = out.target.addr;
  if (auto* in = reinterpret_cast<sockaddr_in*>(&ss); ::inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(*to_port);
    // The length must match the family just set, since connect and getnameinfo are given it
    // together with the address.
    out.target.len = sizeof(sockaddr_in);
  } else if (auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
             ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(*to_port);
    out.target.len = sizeof(sockaddr_in6);
  } else {
    return bad("address '" + address + "' is not an IP address");
  }
  // Must come after the branches above, because loopback() reads the family they fill in.
  if (!loopback(out.target)) return bad("address '" + address + "' is not a loopback address");
  return out;
}

// One bad entry fails the whole list, while empty entries are skipped, so a trailing comma does no
// harm.
Result<std::vector<ConnectTo>> parse_connect_to_list(std::string_view text) {
  std::vector<ConnectTo> out;
  std::size_t pos = 0;
  // pos may equal the size, where substr still gives an empty view; the last entry sets pos to
  // size + 1, which ends the loop.
  while (pos <= text.size()) {
    auto end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    auto entry = text.substr(pos, end - pos);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty()) {
      BRISEL_TRY(auto e, parse_connect_to(entry));
      out.push_back(std::move(e));
    }
    pos = end + 1;
  }
  return out;
}

// Read at every resolution so a test can set the variable for one case.
Result<std::vector<ConnectTo>> test_connect_to() {
  if (!reads_test_variables()) return std::vector<ConnectTo>{};
  const char* v = std::getenv("BRISEL_TEST_CONNECT_TO");
  // Unset and empty both mean that nothing is redirected.
  if (!v || !*v) return std::vector<ConnectTo>{};
  return parse_connect_to_list(v);
}

// Compares host names without regard to ASCII case and independently of the locale; other bytes
// must match exactly.
bool same_host(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// --- TCP -----------------------------------------------------------------------

// Connects one address within `limit`; answers the socket or the error text.
Result<int> connect_one(const SocketAddress& a, std::chrono::milliseconds limit) {
  // Non-blocking, so that connect returns at once and the poll below can enforce the limit.
  int fd = ::socket(a.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errno_text(errno));
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len);
  if (rc != 0 && errno != EINPROGRESS) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      ::close(fd);
      return fail(std::string("connection timed out"));
    }
    // A socket also becomes writable when its connect has failed, so only SO_ERROR tells success
    // from refusal.
    int err = 0;
    socklen_t len = sizeof err;
    if (n < 0) err = errno;
    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      ::close(fd);
      return fail(errno_text(err));
    }
  }
  // Back to blocking mode: the stream relies on SO_RCVTIMEO and SO_SNDTIMEO to wait. Left
  // non-blocking, a read with no data yet would return at once and be reported as a timeout.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Splits milliseconds into the two fields of timeval: 1500 ms becomes 1 s and 500000 µs. A zero
// time means no timeout to the socket.
Status set_timeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace

// Fixed at compile time: without BRISEL_AUTOMATION the test variables are ignored, both here and
// in the SMTP client that asks this function.
bool reads_test_variables() {
#ifdef BRISEL_AUTOMATION
  return true;
#else
  return false;
#endif
}

// Parses the variable and drops the result, so a malformed entry is reported without any
// connection being made.
Status check_test_connect_to() {
  BRISEL_TRY(auto list, test_connect_to());
  (void)list;
  return {};
}

// The first entry matching both port and host wins. An empty optional means no redirection, while
// an error means the variable itself could not be parsed.
Result<std::optional<SocketAddress>> connect_to_override(const std::string& host, std::uint16_t port) {
  BRISEL_TRY(auto connect_to, test_connect_to());
  for (const auto& e : connect_to)
    if (e.port == port && same_host(e.host, host)) return std::optional<SocketAddress>(e.target);
  return std::optional<SocketAddress>();
}

Result<std::vector<SocketAddress>> system_resolve(const std::string& host, std::uint16_t port) {
  BRISEL_TRY(auto redirected, connect_to_override(host, port));
  // A redirected host never reaches DNS, so tests may use names that do not exist.
  if (redirected) return std::vector<SocketAddress>{*redirected};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // EAI_SYSTEM only says that the reason is in errno; the other codes have their own texts.
  if (rc != 0) return fail(std::string(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  std::vector<SocketAddress> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

// --- TlsSettings -----------------------------------------------------------------

struct TlsSettings::Impl {
  SSL_CTX* ctx = nullptr;
  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

// The special members are defined here, where Impl is complete, because unique_ptr needs that to
// delete it.
TlsSettings::TlsSettings() : impl_(std::make_unique<Impl>()) {}
TlsSettings::TlsSettings(TlsSettings&&) noexcept = default;
TlsSettings& TlsSettings::operator=(TlsSettings&&) noexcept = default;
TlsSettings::~TlsSettings() = default;
// The context stays owned by this object; connect_tls casts the pointer back to SSL_CTX. A
// moved-from object has no Impl and must not be asked.
void* TlsSettings::native() const { return impl_->ctx; }

Result<TlsSettings> TlsSettings::prepare() {
  ERR_clear_error();
  TlsSettings s;
  // Owned by s from here on, so every early return below frees it.
  s.impl_->ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX* ctx = s.impl_->ctx;
  if (!ctx) return fail(ssl_error_text("cannot create TLS context"));
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    return fail(ssl_error_text("cannot set the lowest TLS version"));
  // Makes a certificate that does not verify end the handshake; the null callback keeps OpenSSL's
  // own verdict.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The compiled-in locations of the distribution's store; the environment
  // (SSL_CERT_FILE, SSL_CERT_DIR) is deliberately not consulted.
  const char* file = X509_get_default_cert_file();
  const char* dir = X509_get_default_cert_dir();
  const bool have_file = file && ::access(file, R_OK) == 0;
  const bool have_dir = dir && ::access(dir, R_OK) == 0;
  // Loading with neither a file nor a directory is an error in OpenSSL, so the call is skipped
  // when neither is readable.
  if ((have_file || have_dir) &&
      SSL_CTX_load_verify_locations(ctx, have_file ? file : nullptr, have_dir ? dir : nullptr) != 1)
    return fail(ssl_error_text("cannot load the system trust store"));
  if (reads_test_variables()) {
    const char* ca = std::getenv("BRISEL_TEST_CA_FILE");
    // Adds to the same store, so the system's roots stay accepted beside the test CA.
    if (ca && *ca && SSL_CTX_load_verify_locations(ctx, ca, nullptr) != 1)
      return fail(ssl_error_text(std::string("cannot load BRISEL_TEST_CA_FILE")));
  }
  ERR_clear_error();
  return s;
}

// --- TlsStream -------------------------------------------------------------------

struct TlsStream::Impl {
  int fd = -1;
  SSL* ssl = nullptr;
  std::array<char, kBufferSize> in{};
  // Bytes from in_pos up to in_len are decrypted but not yet handed out; equal values mean the
  // buffer is used up.
  std::size_t in_pos = 0;
  std::size_t in_len = 0;
  std::array<char, kBufferSize> out{};
  std::size_t out_len = 0;

  ~Impl() {
    // The session goes before its descriptor. SSL_set_fd does not pass ownership of the socket, so
    // it is closed separately.
    if (ssl) {
      SSL_free(ssl);
    }
    if (fd >= 0) ::close(fd);
    // Either buffer may still hold credentials or mail text.
    core::secure_zero(out.data(), out.size());
    core::secure_zero(in.data(), in.size());
  }

  // The text of a failed SSL_read or SSL_write.
  std::string io_error(int rc, bool reading) {
    const int err = SSL_get_error(ssl, rc);
    // Taken right away, before building any text can change errno.
    const int sys = errno;
    if (err == SSL_ERROR_ZERO_RETURN) return "connection closed by server";
    if (err == SSL_ERROR_SYSCALL) {
      if (sys == EAGAIN || sys == EWOULDBLOCK) return reading ? "read timed out" : "write timed out";
      // No errno, or a return of 0, means the peer closed the connection without a TLS goodbye.
      if (sys == 0 || rc == 0) return ssl_error_text("connection closed by server");
      return ssl_error_text(errno_text(sys));
    }
    // On this blocking socket an expired socket timeout reaches OpenSSL as a retry request, so it
    // is reported as a timeout and not retried.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
      return reading ? "read timed out" : "write timed out";
    return ssl_error_text("TLS error " + std::to_string(err));
  }

  // Overwrites the input buffer from its start, so callers may refill only once in_pos has reached
  // in_len. On failure the positions stay equal and no stale bytes are handed out.
  Status fill() {
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(ssl, in.data(), static_cast<int>(in.size()));
    if (n <= 0) return fail(io_error(n, true));
    in_pos = 0;
    in_len = static_cast<std::size_t>(n);
    return {};
  }
};

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

// Gathers a line across as many refills as it takes and drops the LF and one CR before it. The
// limit counts the CR but not the LF: with a limit of 5, "hell\r\n" passes and "hello\r\n" fails.
Result<std::string> TlsStream::read_line(std::size_t max_length) {
  auto& s = *impl_;
  std::string line;
  for (;;) {
    if (s.in_pos == s.in_len) BRISEL_CHECK(s.fill());
    const char* begin = s.in.data() + s.in_pos;
    const auto avail = s.in_len - s.in_pos;
    const auto* nl = static_cast<const char*>(std::memchr(begin, '\n', avail));
    const auto take = nl ? static_cast<std::size_t>(nl - begin) : avail;
    if (line.size() + take > max_length) return fail("line longer than " + std::to_string(max_length) + " bytes");
    line.append(begin, take);
    s.in_pos += take;
    if (nl) {
      ++s.in_pos;
      // Tested on the assembled line, so a CR that ended the previous buffer is removed too.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
  }
}

// Appends to out without clearing it, first from what read_line left in the buffer. For 10 bytes
// with 4 buffered it takes 4, refills and takes up to 6 more. After a failure, out keeps what had
// arrived.
Status TlsStream::read_exact(std::size_t n, std::string& out) {
  auto& s = *impl_;
  while (n > 0) {
    if (s.in_pos == s.in_len) BRISEL_CHECK(s.fill());
    const auto take = std::min(n, s.in_len - s.in_pos);
    out.append(s.in.data() + s.in_pos, take);
    s.in_pos += take;
    n -= take;
  }
  return {};
}

// Success means buffered, not sent: even an exactly full buffer waits for the next write or a
// flush, so a caller must flush before awaiting an answer.
Status TlsStream::write(std::string_view bytes) {
  auto& s = *impl_;
  while (!bytes.empty()) {
    if (s.out_len == s.out.size()) BRISEL_CHECK(flush());
    const auto take = std::min(bytes.size(), s.out.size() - s.out_len);
    std::memcpy(s.out.data() + s.out_len, bytes.data(), take);
    s.out_len += take;
    bytes.remove_prefix(take);
  }
  return {};
}

Status TlsStream::flush() {
  auto& s = *impl_;
  std::size_t sent = 0;
  Status result;
  while (sent < s.out_len) {
    ERR_clear_error();
    errno = 0;
    const int n = SSL_write(s.ssl, s.out.data() + sent, static_cast<int>(s.out_len - sent));
    if (n <= 0) {
      result = fail(s.io_error(n, false));
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  // Wiped and emptied after a failure as well, so unsent bytes are dropped and a second flush does
  // not send them again. The wipe needs out_len before it is reset.
  core::secure_zero(s.out.data(), s.out_len);
  s.out_len = 0;
  return result;
}

Result<TlsStream> connect_tls(const std::string& host, std::uint16_t port, const TlsSettings& tls,
                              const ConnectOptions& options, std::string_view what) {
  // OpenSSL writes to the socket with write(2): a peer that went away must
  // give EPIPE, not end the process with SIGPIPE.
  static std::once_flag no_sigpipe;
  // Applies to the whole process and replaces any SIGPIPE handler set before the first connection.
  std::call_once(no_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  auto resolved = options.resolver ? options.resolver(host, port) : system_resolve(host, port);
  if (!resolved) return fail(fmt::format("E_IO: DNS resolution failed for {}: {}", host, resolved.error()));

  auto impl = std::make_unique<TlsStream::Impl>();
  // Stays as it is when the resolver gives an empty list; otherwise the error of the last address
  // tried is reported.
  std::string last = "no address resolved";
  for (const auto& a : *resolved) {
    auto fd = connect_one(a, options.connect_timeout);
    if (fd) {
      // From here impl owns the socket, so each later return closes it. Only a TCP failure moves
      // on to the next address; a failed handshake ends the attempt.
      impl->fd = *fd;
      break;
    }
    last = fd.error();
  }
  if (impl->fd < 0) return fail(fmt::format("E_IO: {} connection failed: {}", what, last));

  // Set before the handshake, so a server that accepts and then stays silent cannot hold
  // SSL_connect forever.
  if (auto r = set_timeout(impl->fd, SO_RCVTIMEO, options.io_timeout); !r)
    return fail("E_IO: set read timeout: " + r.error());
  if (auto r = set_timeout(impl->fd, SO_SNDTIMEO, options.io_timeout); !r)
    return fail("E_IO: set write timeout: " + r.error());

  ERR_clear_error();
  const auto handshake_failed = [](const std::string& why) { return fail("E_IO: TLS handshake failed: " + why); };
  impl->ssl = SSL_new(static_cast<SSL_CTX*>(tls.native()));
  if (!impl->ssl) return handshake_failed(ssl_error_text("cannot create TLS session"));
  SSL* ssl = impl->ssl;
  // An address is checked against the certificate's IP entries and sent without SNI, which carries
  // host names only.
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
      return handshake_failed(ssl_error_text("cannot set the expected address"));
  } else {
    // The first call tells the server which certificate to present, the second makes verification
    // compare its name; chain verification alone would accept any host's valid certificate.
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
      return handshake_failed(ssl_error_text("cannot set the expected host name"));
  }
  SSL_set_fd(ssl, impl->fd);
  errno = 0;
  const int rc = SSL_connect(ssl);
  if (rc != 1) {
    // Asked first, because the verification result names the actual cause, such as an expired
    // certificate, where the error queue is less specific.
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return handshake_failed(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify));
    }
    return handshake_failed(impl->io_error(rc, true));
  }
  return TlsStream(std::move(impl));
}

}  // namespace brisel::commands::imap
