#pragma once
// A bare socket on 127.0.0.1 standing in for an HTTP peer that misbehaves:
// it records the request bytes as sent and then answers fixed bytes, closes
// without a status, or never answers. Started by its constructor, stopped by
// its destructor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisel::test {

class RawPeer {
 public:
  enum class Mode { Answer, CloseAfterRead, NeverAnswer };

  explicit RawPeer(Mode mode, std::string reply = {}) : mode_(mode), reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  // Waits for readability up to 50 ms, so the loop sees stop_.
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }

  void serve() {
    while (!stop_) {
      if (!readable(fd_)) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      std::string data = read_request(c);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(data);
      }
      if (mode_ == Mode::Answer) {
        (void)!::write(c, reply_.data(), reply_.size());
      } else if (mode_ == Mode::NeverAnswer) {
        char b;
        while (!stop_)
          if (readable(c) && ::read(c, &b, 1) <= 0) break;
      }
      ::close(c);
    }
  }

  // The head and, by its Content-Length, the body.
  std::string read_request(int c) {
    std::string data;
    char buf[4096];
    std::size_t want = std::string::npos;
    while (!stop_ && data.size() < want) {
      if (!readable(c)) continue;
      const auto got = ::read(c, buf, sizeof buf);
      if (got <= 0) break;
      data.append(buf, static_cast<std::size_t>(got));
      const auto end = data.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        std::size_t length = 0;
        const auto at = data.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
        want = end + 4 + length;
      }
    }
    return data;
  }

  Mode mode_;
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace brisel::test
