#pragma once
// Certificates for the mail tests, made once per test program with Debian's
// openssl: a test CA, server certificates it signs for names under the
// reserved .test domain, and a second CA nobody trusts (its certificates
// stand for a server with an untrusted chain).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace brisel::test {

struct CertFiles {
  std::filesystem::path cert;  // the leaf, then the CA that signed it
  std::filesystem::path key;
};

class MailPki {
 public:
  // The folder lives as long as the program; each program gets its own.
  // Under /tmp itself: tests point TMPDIR at folders of their own that go
  // away after each test, while these files live as long as the program.
  MailPki() : dir_(std::filesystem::path("/tmp") / ("brisel-mail-pki-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    make_ca("ca", "BRISEL Mail Test CA");
    make_ca("rogue-ca", "Untrusted Test CA");
  }
  ~MailPki() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  MailPki(const MailPki&) = delete;
  MailPki& operator=(const MailPki&) = delete;

  // The CA file tests hand to BRISEL_TEST_CA_FILE.
  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  std::filesystem::path dir() const { return dir_; }

  // A server certificate for `name` (a DNS name, or an IP address when it
  // parses as one) signed by the test CA, or by the untrusted CA.
  CertFiles server(const std::string& name, bool trusted = true) {
    std::lock_guard lock(mu_);
    const std::string id = (trusted ? "srv-" : "rogue-") + name;
    auto it = made_.find(id);
    if (it != made_.end()) return it->second;
    const std::string ca = trusted ? "ca" : "rogue-ca";
    const bool ip = name.find_first_not_of("0123456789.") == std::string::npos || name.find(':') != std::string::npos;
    const std::string san = (ip ? "IP:" : "DNS:") + name;
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name + "' -keyout '" +
        id + ".key' -out '" + id + ".csr'");
    run("printf 'subjectAltName=" + san +
        "\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > '" + id + ".ext'");
    run("openssl x509 -req -in '" + id + ".csr' -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -days 2 -extfile '" +
        id + ".ext' -out '" + id + ".leaf.pem'");
    run("cat '" + id + ".leaf.pem' " + ca + ".pem > '" + id + ".pem'");
    CertFiles f{dir_ / (id + ".pem"), dir_ / (id + ".key")};
    made_[id] = f;
    return f;
  }

 private:
  void make_ca(const std::string& id, const std::string& cn) {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=" + cn +
        "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " + id +
        ".key -out " + id + ".pem");
  }
  void run(const std::string& cmd) {
    const std::string full = "cd '" + dir_.string() + "' && ( " + cmd + " ) >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) throw std::runtime_error("openssl failed: " + cmd);
  }

  std::filesystem::path dir_;
  std::mutex mu_;
  std::map<std::string, CertFiles> made_;
};

inline MailPki& mail_pki() {
  static MailPki p;
  return p;
}

}  // namespace brisel::test
