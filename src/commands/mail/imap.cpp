// The IMAP client of the mail fetch: tagged commands, responses read as lines
// with their literals ({n} CRLF and n bytes), and the few answers the fetch
// needs parsed out of them.
#include "commands/mail/imap.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace brisel::commands::imap {

// Longest response line outside literals; a SEARCH answer for a large mailbox
// is one line, so this is generous.
constexpr std::size_t kMaxLine = 16 * 1024 * 1024;

// One server response: its text with every literal left as "{n}" in place,
// and the literals' bytes in order.
struct Client::Response {
  std::string text;
  std::vector<std::string> literals;
  // Where in `text` each literal's "{n}" ends: a "{3}" that a server put
  // inside a quoted string is never mistaken for a literal.
  std::vector<std::size_t> literal_ends;

  bool untagged() const { return text.starts_with("* "); }
  bool continuation() const { return text.starts_with("+"); }
};

namespace {

// Tokens of a response, walked from a position: atoms, quoted strings,
// literals, NIL and parenthesised lists.
struct Token {
  enum Kind { Atom, String, Nil, Open, Close, End } kind = End;
  std::string value;
};

class Tokens {
 public:
  Tokens(const Client::Response& r, std::size_t pos)
      : r_(r),
        pos_(pos),
        literal_(static_cast<std::size_t>(
            std::upper_bound(r.literal_ends.begin(), r.literal_ends.end(), pos) - r.literal_ends.begin())) {}

  Token next() {
    const auto& t = r_.text;
    while (pos_ < t.size() && t[pos_] == ' ') ++pos_;
    if (pos_ >= t.size()) return {Token::End, {}};
    const char c = t[pos_];
    if (c == '(') return ++pos_, Token{Token::Open, {}};
    if (c == ')') return ++pos_, Token{Token::Close, {}};
    if (c == '"') {
      std::string v;
      ++pos_;
      while (pos_ < t.size() && t[pos_] != '"') {
        if (t[pos_] == '\\' && pos_ + 1 < t.size()) ++pos_;
        v += t[pos_++];
      }
      ++pos_;
      return {Token::String, std::move(v)};
    }
    if (c == '{' && literal_at(pos_)) {
      pos_ = t.find('}', pos_) + 1;
      std::string v = literal_ < r_.literals.size() ? r_.literals[literal_] : std::string();
      ++literal_;
      return {Token::String, std::move(v)};
    }
    std::size_t end = pos_;
    // An atom may carry a bracketed section (BODY[TEXT]) with spaces inside.
    int depth = 0;
    while (end < t.size()) {
      const char e = t[end];
      if (e == '[') ++depth;
      if (e == ']' && depth > 0) --depth;
      if (depth == 0 && (e == ' ' || e == '(' || e == ')')) break;
      ++end;
    }
    std::string v = t.substr(pos_, end - pos_);
    pos_ = end;
    if (v == "NIL" || v == "nil") return {Token::Nil, {}};
    return {Token::Atom, std::move(v)};
  }

  // Skips one value (a whole list when it opens one).
  void skip_value(const Token& first) {
    if (first.kind != Token::Open) return;
    int depth = 1;
    while (depth > 0) {
      auto t = next();
      if (t.kind == Token::End) return;
      if (t.kind == Token::Open) ++depth;
      if (t.kind == Token::Close) --depth;
    }
  }

 private:
  // Whether the "{" at i opens one of the response's literals.
  bool literal_at(std::size_t i) const {
    const auto close = r_.text.find('}', i);
    return close != std::string::npos &&
           std::binary_search(r_.literal_ends.begin(), r_.literal_ends.end(), close + 1);
  }

  const Client::Response& r_;
  std::size_t pos_;
  std::size_t literal_;
};

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// The status word and the rest of a tagged or untagged status response.
struct Status_ {
  std::string word;
  std::string rest;
};
Status_ split_status(std::string_view after_tag) {
  const auto sp = after_tag.find(' ');
  if (sp == std::string_view::npos) return {std::string(after_tag), {}};
  return {std::string(after_tag.substr(0, sp)), std::string(after_tag.substr(sp + 1))};
}

bool numeric(std::string_view s) {
  return !s.empty() && s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> to_u32(std::string_view s) {
  if (!numeric(s)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

Result<Client::Response> Client::read_response() {
  Response r;
  for (;;) {
    BRISEL_TRY(auto line, stream_.read_line(kMaxLine - std::min(kMaxLine, r.text.size())));
    r.text += line;
    // A literal announcement closes the line: "{n}" at its end.
    if (line.empty() || line.back() != '}') break;
    const auto open = line.rfind('{');
    if (open == std::string::npos) break;
    std::string_view digits(line.data() + open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      break;
    if (digits.size() > 18) return fail(std::string("literal too large"));
    std::size_t n = 0;
    for (char c : digits) n = n * 10 + static_cast<std::size_t>(c - '0');
    r.literal_ends.push_back(r.text.size());
    std::string literal;
    BRISEL_CHECK(stream_.read_exact(n, literal));
    r.literals.push_back(std::move(literal));
  }
  return r;
}

std::string Client::next_tag() { return fmt::format("A{}", ++tag_counter_); }

Status Client::finish(const std::string& tag, const std::function<void(const Response&)>& untagged) {
  for (;;) {
    auto r = read_response();
    if (!r) return fail(bye_ ? "server closed the connection: " + *bye_ : r.error());
    if (r->untagged()) {
      const auto st = split_status(std::string_view(r->text).substr(2));
      if (ieq(st.word, "BYE")) bye_ = st.rest;
      if (untagged) untagged(*r);
      continue;
    }
    if (r->continuation()) return fail("unexpected continuation: " + r->text);
    if (!r->text.starts_with(tag + " ")) continue;  // an answer to no command of ours
    const auto st = split_status(std::string_view(r->text).substr(tag.size() + 1));
    if (ieq(st.word, "OK")) return {};
    return fail(st.word + " " + st.rest);
  }
}

Status Client::send_simple(const std::string& command, const std::function<void(const Response&)>& untagged) {
  const std::string tag = next_tag();
  BRISEL_CHECK(stream_.write(tag + " " + command + "\r\n"));
  BRISEL_CHECK(stream_.flush());
  return finish(tag, untagged);
}

Status Client::read_greeting() {
  BRISEL_TRY(auto r, read_response());
  if (!r.untagged()) return fail("unexpected greeting: " + r.text);
  const auto st = split_status(std::string_view(r.text).substr(2));
  if (ieq(st.word, "OK") || ieq(st.word, "PREAUTH")) return {};
  return fail(st.word + " " + st.rest);
}

Status Client::write_string(std::span<const std::uint8_t> value) {
  bool literal = false;
  for (auto b : value) {
    if (b == 0) return fail(std::string("user name or password contains a NUL byte"));
    if (b == '\r' || b == '\n' || b >= 0x80) literal = true;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
  if (literal) {
    // A synchronising literal: the server must invite the bytes first.
    BRISEL_CHECK(stream_.write(fmt::format("{{{}}}\r\n", value.size())));
    BRISEL_CHECK(stream_.flush());
    for (;;) {
      BRISEL_TRY(auto r, read_response());
      if (r.continuation()) break;
      if (r.untagged()) continue;
      const auto sp = r.text.find(' ');
      return fail(sp == std::string::npos ? r.text : r.text.substr(sp + 1));
    }
    return stream_.write(bytes);
  }
  BRISEL_CHECK(stream_.write("\""));
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '"' || bytes[i] == '\\') {
      BRISEL_CHECK(stream_.write(bytes.substr(start, i - start)));
      BRISEL_CHECK(stream_.write("\\"));
      start = i;
    }
  }
  BRISEL_CHECK(stream_.write(bytes.substr(start)));
  return stream_.write("\"");
}

Status Client::login(std::span<const std::uint8_t> user, std::span<const std::uint8_t> password) {
  for (auto b : user)
    if (b == 0) return fail(std::string("user name or password contains a NUL byte"));
  for (auto b : password)
    if (b == 0) return fail(std::string("user name or password contains a NUL byte"));
  const std::string tag = next_tag();
  BRISEL_CHECK(stream_.write(tag + " LOGIN "));
  BRISEL_CHECK(write_string(user));
  BRISEL_CHECK(stream_.write(" "));
  BRISEL_CHECK(write_string(password));
  BRISEL_CHECK(stream_.write("\r\n"));
  BRISEL_CHECK(stream_.flush());
  return finish(tag, {});
}

Status Client::select_inbox() { return send_simple("SELECT \"INBOX\"", {}); }

Result<std::vector<std::uint32_t>> Client::uid_search(const std::string& criteria) {
  std::vector<std::uint32_t> uids;
  BRISEL_CHECK(send_simple("UID SEARCH " + criteria, [&](const Response& r) {
    std::string_view t(r.text);
    t.remove_prefix(2);
    if (t.size() < 6 || !ieq(t.substr(0, 6), "SEARCH")) return;
    t.remove_prefix(6);
    while (!t.empty()) {
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      auto sp = t.find(' ');
      auto word = t.substr(0, sp);
      if (auto v = to_u32(word)) uids.push_back(*v);
      if (sp == std::string_view::npos) break;
      t.remove_prefix(sp);
    }
  }));
  return uids;
}

Result<std::vector<FetchedMessage>> Client::uid_fetch_rfc822(std::uint32_t uid) {
  std::vector<FetchedMessage> out;
  BRISEL_CHECK(send_simple(fmt::format("UID FETCH {} RFC822", uid), [&](const Response& r) {
    // "* n FETCH (item value ...)"
    Tokens tok(r, 2);
    if (tok.next().kind != Token::Atom) return;
    auto word = tok.next();
    if (word.kind != Token::Atom || !ieq(word.value, "FETCH")) return;
    if (tok.next().kind != Token::Open) return;
    FetchedMessage m;
    bool saw_body_item = false;
    for (;;) {
      auto name = tok.next();
      if (name.kind != Token::Atom) break;
      auto value = tok.next();
      if (ieq(name.value, "UID") && value.kind == Token::Atom) {
        m.uid = to_u32(value.value);
      } else if (ieq(name.value, "RFC822")) {
        saw_body_item = true;
        if (value.kind == Token::String) m.body = std::move(value.value);
      } else {
        tok.skip_value(value);
      }
    }
    // Flag updates for other messages come as FETCH answers too; only those
    // carrying the item asked for are messages of this answer.
    if (saw_body_item) out.push_back(std::move(m));
  }));
  return out;
}

Status Client::logout() {
  const std::string tag = next_tag();
  BRISEL_CHECK(stream_.write(tag + " LOGOUT\r\n"));
  BRISEL_CHECK(stream_.flush());
  bye_.reset();
  auto r = finish(tag, {});
  // The BYE that LOGOUT brings is expected; a server that closes right after
  // it has logged us out.
  if (!r && bye_ && r.error().starts_with("server closed the connection")) return {};
  return r;
}

Result<Client> connect_imap_tls(const std::string& host, std::uint16_t port, const TlsSettings& tls,
                                const ConnectOptions& options) {
  BRISEL_TRY(auto stream, connect_tls(host, port, tls, options, "IMAP"));
  Client client(std::move(stream));
  if (auto g = client.read_greeting(); !g) return fail("E_IO: IMAP greeting failed: " + g.error());
  return client;
}

}  // namespace brisel::commands::imap
