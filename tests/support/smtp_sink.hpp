/*
 * Runs a Python SMTP server as a child process and lets a test ask what it received. The
 * constructor forks, executes the script and blocks until the child reports its port over a pipe.
 * From then on the object learns about the child's work through the event file alone, which holds
 * one JSON object per line. The readers parse that file afresh on each call, so clear() between
 * two steps keeps their records apart. The destructor ends the child and reaps it.
 */
#pragma once
// The loopback SMTP sink (tests/support/smtp_sink.py on Debian's aiosmtpd) as
// a test fixture: started on a port the system picks with a certificate of
// the mail test PKI, read back through the event file it appends to, stopped
// with the object.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "brisel/core/codec.hpp"
#include "json/json.hpp"
#include "support/build_paths.hpp"
#include "support/mail_pki.hpp"

namespace brisel::test {

struct SinkMail {
  std::string from;
  std::vector<std::string> rcpt;
  std::string raw;
};

class SmtpSink {
 public:
  enum class Mode { StartTls, ImplicitTls, Plain };

  SmtpSink(Mode mode, const CertFiles& certs, const std::filesystem::path& events, std::string user,
           std::string password)
      : events_(events) {
    // Creates or empties the file before the child exists, so events() has a file to open and sees
    // nothing left from an earlier sink.
    std::ofstream(events_).flush();
    const char* mode_name = mode == Mode::StartTls ? "starttls" : mode == Mode::ImplicitTls ? "tls" : "plain";
    const std::string script = (tests_dir() / "support/smtp_sink.py").string();
    std::vector<std::string> argv = {"/usr/bin/python3", script, "--mode", mode_name, "--out", events_.string(),
                                     "--user", user, "--password", password, "--cert", certs.cert.string(),
                                     "--key", certs.key.string()};
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      // Reached only when execv fails. _exit leaves without running the destructors and exit
      // handlers the child inherited from the test program.
      _exit(127);
    }
    // The parent must drop its write end: while it is open, a child that dies early gives no end
    // of file and read_port would wait out its full deadline.
    close(out[1]);
    port_ = read_port(out[0]);
    close(out[0]);
    if (port_ == 0) {
      // A constructor that throws gets no destructor call, so the child has to be ended and reaped
      // here.
      stop();
      throw std::runtime_error("the SMTP sink did not start");
    }
  }
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;
  ~SmtpSink() { stop(); }

  std::uint16_t port() const { return port_; }

  // Forgets what was recorded so far.
  void clear() const { std::ofstream(events_, std::ios::trunc).flush(); }

  std::vector<Json> events(const std::string& kind) const {
    std::vector<Json> found;
    std::ifstream in(events_);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      Json j = Json::parse(line);
      if (j.value("event", "") == kind) found.push_back(std::move(j));
    }
    return found;
  }
  std::vector<SinkMail> mails() const {
    std::vector<SinkMail> out;
    for (const auto& e : events("mail")) {
      auto raw = core::base64_decode(e["data_b64"].get<std::string>());
      out.push_back({e["from"].get<std::string>(), e["rcpt"].get<std::vector<std::string>>(),
                     raw ? std::string(raw->begin(), raw->end()) : std::string()});
    }
    return out;
  }
  std::size_t connections() const { return events("connect").size(); }
  std::size_t auths() const { return events("auth").size(); }

 private:
  static std::uint16_t read_port(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c = 0;
      // End of file before a newline means the child is gone; port 0 tells the constructor that
      // the start failed.
      if (read(fd, &c, 1) != 1) return 0;
      if (c == '\n') break;
      line += c;
    }
    if (!line.starts_with("PORT ")) return 0;
    return static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }
  void stop() {
    // Makes a second call harmless, and keeps kill() from getting -1, which would signal every
    // process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::filesystem::path events_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace brisel::test
