#pragma once
// A scripted IMAP server of our own on loopback: a mailbox of messages with
// UIDs and a seen flag, the commands the fetch speaks, and the faults a real
// server will not produce on demand (refusals, a failing FETCH, an answer
// without body, a stall, answers cut into small TLS records). It records what
// the client sent, one entry per command without its tag, a literal's bytes
// inline after "{n}" and CRLF.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace brisel::test {

struct FakeImapScript {
  std::string greeting = "* OK [CAPABILITY IMAP4rev1] fake IMAP ready";
  // Tagged answers ("NO ...", "BAD ...") that replace the normal one, by
  // command word: LOGIN, SELECT, SEARCH, FETCH, LOGOUT.
  std::map<std::string, std::string> refuse;
  std::optional<std::uint32_t> fail_fetch_uid;     // UID FETCH of it answers NO
  std::set<std::uint32_t> no_body_uids;             // answered without RFC822
  std::optional<std::string> stall_before;          // "GREETING" or a command word
  std::size_t piece = 0;                            // answers sent in pieces of this size
  std::optional<std::string> search_answer;         // "* SEARCH ..." contents, replacing the mailbox's
  std::function<void(std::uint32_t)> on_fetch;      // runs before a UID FETCH is answered
};

class FakeImap {
 public:
  struct Message {
    std::uint32_t uid;
    std::string raw;
    bool seen = false;
  };

  explicit FakeImap(FakeImapScript script = {}, ServerTls tls = default_tls())
      : script_(std::move(script)), server_(std::move(tls), [this](ServerConn& c) { session(c); }) {}

  static ServerTls default_tls() { return ServerTls{true, mail_pki().server("imap.mail.test")}; }

  void add(std::uint32_t uid, std::string raw, bool seen = false) {
    std::lock_guard lock(mu_);
    box_.push_back({uid, std::move(raw), seen});
  }
  std::vector<std::string> transcript() {
    std::lock_guard lock(mu_);
    return transcript_;
  }
  bool seen(std::uint32_t uid) {
    std::lock_guard lock(mu_);
    for (const auto& m : box_)
      if (m.uid == uid) return m.seen;
    return false;
  }
  std::uint16_t port() const { return server_.port(); }
  int connections() const { return server_.connections(); }

 private:
  // A client command with its literals: each "{n}" is answered with a
  // continuation and its bytes are read before the line goes on.
  std::optional<std::string> read_command(ServerConn& c) {
    std::string cmd;
    for (;;) {
      auto line = c.read_line();
      if (!line) return std::nullopt;
      cmd += *line;
      const auto open = line->rfind('{');
      if (line->empty() || line->back() != '}' || open == std::string::npos) return cmd;
      const std::size_t n = std::stoul(line->substr(open + 1));
      c.send("+ go ahead\r\n");
      auto bytes = c.read_exact(n);
      if (!bytes) return std::nullopt;
      cmd += "\r\n" + *bytes;
    }
  }

  std::string answer(const std::string& word, const std::string& tag, const std::string& ok) {
    auto it = script_.refuse.find(word);
    return tag + " " + (it != script_.refuse.end() ? it->second : ok) + "\r\n";
  }

  void session(ServerConn& c) {
    if (script_.stall_before == "GREETING") return c.stall();
    c.send(script_.greeting + "\r\n", script_.piece);
    for (;;) {
      auto cmd = read_command(c);
      if (!cmd) return;
      const auto sp = cmd->find(' ');
      const std::string tag = cmd->substr(0, sp);
      const std::string rest = sp == std::string::npos ? "" : cmd->substr(sp + 1);
      {
        std::lock_guard lock(mu_);
        transcript_.push_back(rest);
      }
      std::string word = rest.substr(0, rest.find(' '));
      if (word == "UID") {
        const auto w2 = rest.substr(4);
        word = w2.substr(0, w2.find(' '));
      }
      if (script_.stall_before == word) return c.stall();
      std::string out;
      if (word == "LOGIN") {
        out = answer(word, tag, "OK LOGIN completed");
      } else if (word == "SELECT") {
        std::size_t exists;
        {
          std::lock_guard lock(mu_);
          exists = box_.size();
        }
        out = "* " + std::to_string(exists) + " EXISTS\r\n" + answer(word, tag, "OK [READ-WRITE] SELECT completed");
      } else if (word == "SEARCH") {
        out = "* SEARCH" + search(rest.substr(std::string("UID SEARCH ").size())) + "\r\n" +
              answer(word, tag, "OK SEARCH completed");
        if (script_.refuse.count(word)) out = answer(word, tag, "");
      } else if (word == "FETCH") {
        out = fetch(tag, rest);
      } else if (word == "LOGOUT") {
        c.send("* BYE logging out\r\n" + answer(word, tag, "OK LOGOUT completed"), script_.piece);
        return;
      } else {
        out = tag + " BAD unknown command\r\n";
      }
      if (!c.send(out, script_.piece)) return;
    }
  }

  // The mailbox's answer to "UNSEEN" or "UID a:*" (which, like a real
  // server, names the highest UID when none lies at or above a).
  std::string search(const std::string& criteria) {
    if (script_.search_answer) return *script_.search_answer;
    std::lock_guard lock(mu_);
    std::string out;
    if (criteria == "UNSEEN") {
      for (const auto& m : box_)
        if (!m.seen) out += " " + std::to_string(m.uid);
      return out;
    }
    if (criteria.starts_with("UID ")) {
      const std::uint64_t from = std::stoull(criteria.substr(4));
      std::uint32_t highest = 0;
      for (const auto& m : box_) {
        highest = std::max(highest, m.uid);
        if (m.uid >= from) out += " " + std::to_string(m.uid);
      }
      if (out.empty() && highest) out = " " + std::to_string(highest);
    }
    return out;
  }

  std::string fetch(const std::string& tag, const std::string& rest) {
    // "UID FETCH u RFC822"
    const std::uint32_t uid = static_cast<std::uint32_t>(std::stoul(rest.substr(std::string("UID FETCH ").size())));
    if (script_.on_fetch) script_.on_fetch(uid);
    if (script_.fail_fetch_uid == uid) return tag + " NO [SERVERBUG] fetch failed\r\n";
    std::lock_guard lock(mu_);
    std::string out;
    for (std::size_t i = 0; i < box_.size(); ++i) {
      auto& m = box_[i];
      if (m.uid != uid) continue;
      const std::string seq = std::to_string(i + 1);
      if (script_.no_body_uids.count(uid)) {
        out += "* " + seq + " FETCH (UID " + std::to_string(uid) + " FLAGS (\\Seen))\r\n";
      } else {
        out += "* " + seq + " FETCH (UID " + std::to_string(uid) + " RFC822 {" + std::to_string(m.raw.size()) +
               "}\r\n" + m.raw + " FLAGS (\\Seen))\r\n";
      }
      m.seen = true;
    }
    auto it = script_.refuse.find("FETCH");
    return out + tag + " " + (it != script_.refuse.end() ? it->second : "OK FETCH completed") + "\r\n";
  }

  FakeImapScript script_;
  std::mutex mu_;
  std::vector<Message> box_;
  std::vector<std::string> transcript_;
  LoopbackServer server_;  // last: its thread stops before the rest goes
};

}  // namespace brisel::test
