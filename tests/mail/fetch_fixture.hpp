#pragma once
// The fetch tests' common ground: a vault with a mail account saved through
// the dispatcher (its password sealed as the save seals it), fetches with a
// resolver that sends every name to one loopback port, and small mails.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

#include <fstream>
#include <sstream>

#include "commands/mail/imap.hpp"
#include "fixture.hpp"
#include "logging.hpp"
#include "support/mail_pki.hpp"

namespace brisel::test {

// Every name resolves to 127.0.0.1:port.
inline commands::imap::Resolver loopback_resolver(std::uint16_t port) {
  return [port](const std::string&, std::uint16_t) -> Result<std::vector<commands::imap::SocketAddress>> {
    commands::imap::SocketAddress a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.addr);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.len = sizeof(sockaddr_in);
    return std::vector<commands::imap::SocketAddress>{a};
  };
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The process's log written into `dir` for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(std::filesystem::path dir) : dir_(std::move(dir)) {
    logging::reset_for_tests();
    logging::setup_logging(dir_);
  }
  ~LogCapture() { logging::reset_for_tests(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const {
    std::ifstream in(dir_ / "logs" / "brisel.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path dir_;
};

class FetchTest : public MailTest {
 protected:
  void SetUp() override {
    MailTest::SetUp();
    ca_ = std::make_unique<ScopedEnv>("BRISEL_TEST_CA_FILE", mail_pki().ca().string());
  }
  void TearDown() override {
    ca_.reset();
    MailTest::TearDown();
  }

  // Saves an account through the dispatcher; answers its id.
  std::string save_account(const std::string& user, const std::string& password, Json extra = Json::object()) {
    Json in = {{"label", "Support " + user}, {"imap_host", "imap.mail.test"}, {"smtp_host", "smtp.mail.test"},
               {"email_address", user + "@mail.test"}, {"username", user}, {"password", password}};
    for (auto it = extra.begin(); it != extra.end(); ++it) in[it.key()] = it.value();
    return ok("save_email_account", args({{"input", in}}))["id"].get<std::string>();
  }
  commands::imap::ConnectOptions to_port(std::uint16_t port) {
    commands::imap::ConnectOptions o;
    o.resolver = loopback_resolver(port);
    o.connect_timeout = std::chrono::milliseconds(2000);
    o.io_timeout = std::chrono::milliseconds(2000);
    return o;
  }
  Result<Json> fetch(const std::string& account, const commands::imap::ConnectOptions& o) {
    return commands::fetch_emails(app_, account, o);
  }
  std::string last_uid(const std::string& account) {
    return one("SELECT COALESCE(last_fetched_uid, '<null>') FROM email_accounts WHERE id = '" + account + "'");
  }
  static std::string numbered_mail(int i, const std::string& extra_headers = "") {
    return "From: Kunde " + std::to_string(i) + " <kunde" + std::to_string(i) + "@customer.test>\r\n" +
           "Subject: Anfrage " + std::to_string(i) + "\r\nMessage-ID: <m" + std::to_string(i) + "@customer.test>\r\n" +
           extra_headers + "Content-Type: text/plain; charset=utf-8\r\n\r\nHallo " + std::to_string(i) + "\r\n";
  }
  static Json counts(int tickets, int messages, int failed) {
    return Json{{"new_tickets", tickets}, {"new_messages", messages}, {"failed_count", failed},
                {"failures", Json::array()}};
  }

  std::unique_ptr<ScopedEnv> ca_;
};

}  // namespace brisel::test
