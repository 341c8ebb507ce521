#pragma once
// A loopback HTTP/1.1 peer that keeps every request exactly as its bytes
// arrived (head and body), for the checks that a parsing server would blur:
// multipart framing, header values with trailing blanks. It answers each
// request "200 ok" and closes the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisel::test {

// A TCP socket bound to 127.0.0.1 and an ephemeral port (not listening yet).
inline int bind_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

struct WireRequest {
  std::string head;  // request line and headers, up to and with the blank line
  std::string body;
};

class WireRecorder {
 public:
  WireRecorder() {
    fd_ = bind_loopback(port_);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~WireRecorder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  WireRecorder(const WireRecorder&) = delete;
  WireRecorder& operator=(const WireRecorder&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<WireRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  static std::size_t content_length(const std::string& head) {
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 17, nullptr, 10);
  }

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string data;
      char buf[65536];
      std::size_t end = std::string::npos;
      while (end == std::string::npos) {
        const auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        end = data.find("\r\n\r\n");
      }
      if (end != std::string::npos) {
        WireRequest req{data.substr(0, end + 4), data.substr(end + 4)};
        const auto want = content_length(req.head);
        while (req.body.size() < want) {
          const auto n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          req.body.append(buf, static_cast<std::size_t>(n));
        }
        {
          std::lock_guard lock(mutex_);
          seen_.push_back(std::move(req));
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<WireRequest> seen_;
};

}  // namespace brisel::test
