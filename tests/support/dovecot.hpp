#pragma once
// A private Dovecot (Debian's dovecot-imapd) for the mail tests: its own
// configuration, run and state folders and maildirs in a temporary folder,
// IMAP over TLS only (ssl = required, TLS 1.2 at least) with a certificate
// of the test PKI, users from a passwd file, listening on 127.0.0.1 on a
// free port. Mail is put in with `doveadm save`, flags changed with
// `doveadm flags`. The instance stops with the object.
//
// Run as root it keeps Dovecot's own service users and stores mail as
// "nobody"; otherwise it uses Dovecot's rootless settings (every service as
// the running user, no chroot).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/mail_pki.hpp"

namespace brisel::test {

inline bool dovecot_available() { return ::access("/usr/sbin/dovecot", X_OK) == 0; }

class Dovecot {
 public:
  explicit Dovecot(const std::string& cert_name = "imap.mail.test") {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/brisel-dovecot-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("dovecot fixture: mkdtemp failed");
    dir_ = tmpl;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* d : {"run", "state", "home"}) fs::create_directories(dir_ / d);
    const auto cert = mail_pki().server(cert_name);
    port_ = free_port();

    const bool root = ::geteuid() == 0;
    std::string mail_uid = "65534", mail_gid = "65534";
    std::string rootless;
    if (root) {
      fs::permissions(dir_ / "home", fs::perms::all);
    } else {
      const passwd* pw = ::getpwuid(::geteuid());
      const std::string user = pw ? pw->pw_name : "nobody";
      const group* gr = ::getgrgid(::getegid());
      const std::string group_name = gr ? gr->gr_name : user;
      mail_uid = std::to_string(::geteuid());
      mail_gid = std::to_string(::getegid());
      rootless = "default_internal_user = " + user + "\ndefault_internal_group = " + group_name +
                 "\ndefault_login_user = " + user +
                 "\nservice imap-login {\n  chroot =\n}\nservice auth-worker {\n  user = " + user + "\n}\n";
    }
    const std::string d = dir_.string();
    std::ofstream(dir_ / "dovecot.conf") << "base_dir = " << d << "/run\n"
                                         << "state_dir = " << d << "/state\n"
                                         << "log_path = " << d << "/dovecot.log\n"
                                         << "protocols = imap\n"
                                         << "listen = 127.0.0.1\n"
                                         << "ssl = required\n"
                                         << "ssl_min_protocol = TLSv1.2\n"
                                         << "ssl_cert = <" << cert.cert.string() << "\n"
                                         << "ssl_key = <" << cert.key.string() << "\n"
                                         << "auth_mechanisms = plain login\n"
                                         << "auth_failure_delay = 0\n"
                                         << "first_valid_uid = 0\n"
                                         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
                                         << d << "/passwd\n}\n"
                                         << "userdb {\n  driver = static\n  args = uid=" << mail_uid
                                         << " gid=" << mail_gid << " home=" << d << "/home/%u allow_all_users=yes\n}\n"
                                         << "mail_location = maildir:~/Maildir\n"
                                         << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
                                         << "  inet_listener imaps {\n    port = " << port_
                                         << "\n    ssl = yes\n  }\n}\n"
                                         << rootless;
    std::ofstream(dir_ / "passwd");
    try {
      if (!run("/usr/sbin/dovecot -c '" + conf() + "'")) throw std::runtime_error("dovecot did not start: " + log());
      wait_listening();
    } catch (...) {
      // No destructor runs for a constructor that throws.
      run("doveadm -c '" + conf() + "' stop");
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      throw;
    }
  }
  ~Dovecot() {
    run("doveadm -c '" + conf() + "' stop");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  std::uint16_t port() const { return port_; }
  std::string conf() const { return (dir_ / "dovecot.conf").string(); }
  std::filesystem::path dir() const { return dir_; }

  // A user with a plain-text password (no ':' or newline in either).
  // Dovecot looks at the file at most once a second, so a user added right
  // after a login may stay unknown for that second: add users up front.
  void add_user(const std::string& user, const std::string& password) {
    std::ofstream(dir_ / "passwd", std::ios::app) << user << ":{PLAIN}" << password << "\n";
  }
  // One message into the user's INBOX; answers its UID.
  std::uint32_t save(const std::string& user, const std::string& raw) {
    const auto file = dir_ / "msg.eml";
    std::ofstream(file, std::ios::binary) << raw;
    const std::string said =
        output("doveadm -c '" + conf() + "' save -u '" + user + "' < '" + file.string() + "' 2>&1 && echo saved");
    if (said.find("saved") == std::string::npos) throw std::runtime_error("doveadm save failed: " + said);
    const std::string out = output("doveadm -c '" + conf() + "' search -u '" + user + "' mailbox INBOX all");
    // Lines "guid uid"; the last is the newest.
    const auto nl = out.find_last_of(' ');
    return nl == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(out.substr(nl + 1)));
  }
  void flags(const std::string& user, const std::string& action, const std::string& flag, const std::string& query) {
    if (!run("doveadm -c '" + conf() + "' flags " + action + " -u '" + user + "' '" + flag + "' mailbox INBOX " +
             query))
      throw std::runtime_error("doveadm flags failed: " + log());
  }
  // The UIDs of the user's INBOX that match the doveadm query ("unseen", "seen", "all").
  std::string uids(const std::string& user, const std::string& query) {
    const std::string out = output("doveadm -c '" + conf() + "' search -u '" + user + "' mailbox INBOX " + query);
    std::string list;
    std::size_t pos = 0;
    while (pos < out.size()) {
      auto end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(pos, end - pos);
      const auto sp = line.find(' ');
      if (sp != std::string::npos) list += (list.empty() ? "" : ",") + line.substr(sp + 1);
      pos = end + 1;
    }
    return list;
  }
  std::string log() const {
    std::ifstream in(dir_ / "dovecot.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
  static std::string output(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
  static std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }
  void wait_listening() const {
    for (int i = 0; i < 500; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("dovecot is not listening: " + log());
  }

  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
};

}  // namespace brisel::test
