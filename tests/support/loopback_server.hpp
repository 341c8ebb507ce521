#pragma once
// A line-protocol server on 127.0.0.1 for the mail tests: a free port from
// the OS, one connection at a time on a thread of its own, spoken in TLS
// (OpenSSL, with a certificate of the test PKI and a chosen protocol range)
// from the first byte, in plain text switching to TLS on the session's word
// (STARTTLS), or in plain text. The session function sees a ServerConn; the server stops
// and joins when the object goes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/mail_pki.hpp"

namespace brisel::test {

struct ServerTls {
  bool enabled = true;
  CertFiles cert;
  int min_version = TLS1_2_VERSION;
  int max_version = 0;  // 0: the library's highest
  // With `enabled`: the connection starts in plain text and the session
  // calls ServerConn::start_tls().
  bool deferred = false;
};

// One accepted connection. Reads give up (answer none) when the peer goes
// or the server stops.
class ServerConn {
 public:
  ServerConn(int fd, SSL* ssl, const std::atomic<bool>& stopping, SSL_CTX* deferred_tls = nullptr)
      : fd_(fd), ssl_(ssl), stopping_(stopping), deferred_tls_(deferred_tls) {}
  ~ServerConn() {
    if (own_ssl_) SSL_free(own_ssl_);
  }
  ServerConn(const ServerConn&) = delete;
  ServerConn& operator=(const ServerConn&) = delete;

  // The TLS handshake in the middle of a plain session (after the session
  // answered STARTTLS); plain bytes read ahead are dropped, as a server must.
  bool start_tls() {
    if (!deferred_tls_ || ssl_) return false;
    own_ssl_ = SSL_new(deferred_tls_);
    SSL_set_fd(own_ssl_, fd_);
    pos_ = len_ = 0;
    if (SSL_accept(own_ssl_) != 1) {
      ERR_clear_error();
      return false;
    }
    ssl_ = own_ssl_;
    return true;
  }

  // A line without CRLF.
  std::optional<std::string> read_line() {
    std::string line;
    for (;;) {
      auto c = get();
      if (!c) return std::nullopt;
      if (*c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      line += *c;
    }
  }
  std::optional<std::string> read_exact(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      auto c = get();
      if (!c) return std::nullopt;
      out += *c;
    }
    return out;
  }
  // Sends `bytes`, in pieces of at most `piece` bytes when given (each
  // piece its own TLS record, so the reader sees them arrive apart).
  bool send(std::string_view bytes, std::size_t piece = 0) {
    while (!bytes.empty()) {
      const auto n = piece ? std::min(piece, bytes.size()) : bytes.size();
      if (!write_all(bytes.substr(0, n))) return false;
      bytes.remove_prefix(n);
    }
    return true;
  }
  // Holds the connection open without a word until the server stops.
  void stall() {
    while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool tls() const { return ssl_ != nullptr; }
  void shutdown() {
    if (ssl_) SSL_shutdown(ssl_);
  }

 private:
  std::optional<char> get() {
    if (pos_ == len_) {
      for (;;) {
        if (stopping_) return std::nullopt;
        if (!ssl_ || SSL_pending(ssl_) == 0) {
          pollfd p{fd_, POLLIN, 0};
          const int r = ::poll(&p, 1, 20);
          if (r < 0) return std::nullopt;
          if (r == 0) continue;
        }
        const int n = ssl_ ? SSL_read(ssl_, buf_, sizeof buf_) : static_cast<int>(::recv(fd_, buf_, sizeof buf_, 0));
        if (n <= 0) return std::nullopt;
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        break;
      }
    }
    return buf_[pos_++];
  }
  bool write_all(std::string_view b) {
    while (!b.empty()) {
      const int n = ssl_ ? SSL_write(ssl_, b.data(), static_cast<int>(b.size()))
                         : static_cast<int>(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL));
      if (n <= 0) return false;
      b.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd_;
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
  SSL_CTX* deferred_tls_;
  SSL* own_ssl_ = nullptr;
  char buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
};

class LoopbackServer {
 public:
  using Session = std::function<void(ServerConn&)>;

  LoopbackServer(ServerTls tls, Session session) : tls_(std::move(tls)), session_(std::move(session)) {
    std::signal(SIGPIPE, SIG_IGN);
    if (tls_.enabled) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (tls_.max_version && tls_.max_version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx_, 0);
      SSL_CTX_set_min_proto_version(ctx_, tls_.min_version);
      if (tls_.max_version) SSL_CTX_set_max_proto_version(ctx_, tls_.max_version);
      if (SSL_CTX_use_certificate_chain_file(ctx_, tls_.cert.cert.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx_, tls_.cert.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("fake server: cannot load " + tls_.cert.cert.string() + ": " +
                                 ERR_error_string(ERR_get_error(), nullptr));
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0)
      throw std::runtime_error("fake server: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    thread_.join();
    ::close(listen_fd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      // A client that never finishes its handshake must not hold the server.
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = nullptr;
      bool ok = true;
      if (ctx_ && !tls_.deferred) {
        ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        ok = SSL_accept(ssl) == 1;
        ERR_clear_error();
      }
      if (ok) {
        ServerConn conn(fd, ssl, stopping_, tls_.deferred ? ctx_ : nullptr);
        session_(conn);
        conn.shutdown();
      }
      if (ssl) SSL_free(ssl);
      ::close(fd);
    }
  }

  ServerTls tls_;
  Session session_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace brisel::test
