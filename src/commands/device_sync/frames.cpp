#include "commands/device_sync/frames.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "json/depth.hpp"
#include "paths.hpp"

namespace brisel::commands::device_sync {
namespace {

// Message members in the order the writers put them and the array form lists them.
constexpr std::array<std::string_view, 5> kManifestMembers = {"device_id", "device_name", "protocol_version",
                                                              "last_sync", "change_count"};
// The two list entries are four texts each: their names and where they go.
template <class T>
struct TextRecord {
  std::array<std::string_view, 4> names;
  std::array<std::string T::*, 4> fields;
};
constexpr TextRecord<SyncChange> kChange = {
    {"entity_type", "entity_name", "action", "timestamp"},
    {&SyncChange::entity_type, &SyncChange::entity_name, &SyncChange::action, &SyncChange::timestamp}};
constexpr TextRecord<SyncConflict> kConflict = {{"entity_type", "entity_name", "local_updated", "remote_updated"},
                                                {&SyncConflict::entity_type, &SyncConflict::entity_name,
                                                 &SyncConflict::local_updated, &SyncConflict::remote_updated}};
constexpr std::array<std::string_view, 3> kPreviewMembers = {"incoming", "outgoing", "conflicts"};

std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The body as JSON, or none: it must open with an object or an array after
// the blanks (so a byte-order mark is refused like any other character), nest
// within the bound, parse completely and repeat no member anywhere.
std::optional<Json> parse_message(std::string_view body) {
  const auto first = std::find_if_not(body.begin(), body.end(), is_blank);
  if (first == body.end() || (*first != '{' && *first != '[')) return std::nullopt;
  if (json_text_too_deep(body)) return std::nullopt;
  std::vector<std::string> duplicate;
  Json v = parse_json_noting_duplicate(body, duplicate, false);
  if (v.is_discarded() || !duplicate.empty()) return std::nullopt;
  return v;
}

// The members of a message given as an object or as an array of exactly its
// members in order; an absent or null member is nullptr.
template <std::size_t N>
std::optional<std::array<Json*, N>> members_of(Json& v, const std::array<std::string_view, N>& names) {
  std::array<Json*, N> out{};
  if (v.is_array()) {
    if (v.size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) out[i] = v[i].is_null() ? nullptr : &v[i];
    return out;
  }
  if (!v.is_object()) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    const auto it = v.find(std::string(names[i]));
    out[i] = it == v.end() || it->is_null() ? nullptr : &*it;
  }
  return out;
}

bool take_text(Json* v, std::string& out) {
  if (v == nullptr || !v->is_string()) return false;
  out = std::move(v->get_ref<std::string&>());
  return true;
}

bool take_u32(const Json* v, std::uint32_t& out) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (v == nullptr) return false;
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > kMax) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  if (v->is_number_integer()) {  // "-0"
    const auto n = v->get<std::int64_t>();
    if (n < 0 || n > static_cast<std::int64_t>(kMax)) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  return false;
}

// The names an object has given so far, looked up in a list while it is
// short and in a set once it is not. Cleared, not freed, between objects.
class MemberNames {
 public:
  // False when the name was given before.
  bool note(const std::string& name) {
    if (!many_.empty()) return many_.insert(name).second;
    for (std::size_t i = 0; i < listed_; ++i) {
      if (names_[i] == name) return false;
    }
    if (listed_ == names_.size()) names_.emplace_back();
    names_[listed_++] = name;
    if (listed_ > kListed) {
      many_.insert(names_.begin(), names_.begin() + static_cast<std::ptrdiff_t>(listed_));
      listed_ = 0;
    }
    return true;
  }
  void clear() {
    listed_ = 0;
    many_.clear();
  }

 private:
  static constexpr std::size_t kListed = 16;
  std::vector<std::string> names_;
  std::size_t listed_ = 0;
  std::unordered_set<std::string> many_;
};

// Reads a preview from the parser's events straight into the answer the
// front end gets, so that a body near the frame limit is never held as a
// second tree. The rules are the other messages': an object, or an array of
// exactly its members, for the preview and for each entry; no member given
// twice anywhere; nesting within the bound; members the preview does not
// know are skipped. The answer lists each entry's members in the writers'
// order, whatever order the peer gave them in.
class PreviewReader {
 public:
  bool null() { return value(Kind::Null); }
  bool boolean(bool) { return value(Kind::Other); }
  bool number_integer(Json::number_integer_t) { return value(Kind::Other); }
  bool number_unsigned(Json::number_unsigned_t) { return value(Kind::Other); }
  bool number_float(Json::number_float_t, const std::string&) { return value(Kind::Other); }
  bool binary(Json::binary_t&) { return value(Kind::Other); }
  bool string(std::string& text) {
    const auto slot = arriving(Kind::String);
    if (!slot) return false;
    // Copied, not moved: the copy is exactly as long as the text, and the
    // parser keeps its grown buffer for the next one.
    if (*slot >= 0) (entry_->begin() + *slot)->second = text;
    return true;
  }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool key(std::string& name) {
    Frame& f = stack_[depth_ - 1];
    if (!f.names.note(name)) return false;
    f.slot = slot_of(f, name);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The preview, once the document ended with it read whole.
  std::optional<Json> take() {
    if (!done_) return std::nullopt;
    return std::move(answer_);
  }

 private:
  enum class Kind { Null, String, Array, Object, Other };
  // What an open container is: the preview, one of its lists, an entry of
  // one, or a value skipped.
  enum class Role { Preview, List, Entry, Skipped };
  struct Frame {
    Role role = Role::Skipped;
    bool object = false;
    std::size_t list = 0;  // which of the three lists a list or an entry belongs to
    int slot = -1;         // the member the next value fills; -1 when skipped
    std::size_t next = 0;  // in an array, the position of the next value
    unsigned filled = 0;   // the members given, one bit each
    MemberNames names;
  };
  static constexpr std::size_t kConflicts = 2;

  static const std::array<std::string_view, 4>& entry_names(std::size_t list) {
    return list == kConflicts ? kConflict.names : kChange.names;
  }
  static std::size_t member_count(const Frame& f) {
    return f.role == Role::Preview ? kPreviewMembers.size() : kChange.names.size();
  }
  static int slot_of(const Frame& f, const std::string& name) {
    if (f.role == Role::Preview) return index_of(kPreviewMembers, name);
    if (f.role == Role::Entry) return index_of(entry_names(f.list), name);
    return -1;
  }
  template <std::size_t N>
  static int index_of(const std::array<std::string_view, N>& names, const std::string& name) {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }

  // For a value arriving in the innermost container: the member of the
  // preview or of the entry it fills (-1 for none), or nothing when the
  // value may not stand there. Notes the member as given.
  std::optional<int> arriving(Kind kind) {
    const bool container = kind == Kind::Object || kind == Kind::Array;
    if (depth_ == 0) return container ? std::optional<int>(-1) : std::nullopt;
    Frame& f = stack_[depth_ - 1];
    if (f.role == Role::Skipped) return -1;
    if (f.role == Role::List) return container ? std::optional<int>(-1) : std::nullopt;
    if (!f.object) {
      if (f.next >= member_count(f)) return std::nullopt;
      f.slot = static_cast<int>(f.next++);
    }
    if (f.slot < 0) return -1;
    if (kind != (f.role == Role::Preview ? Kind::Array : Kind::String)) return std::nullopt;
    f.filled |= 1u << f.slot;
    return f.slot;
  }

  bool value(Kind kind) { return arriving(kind).has_value(); }

  bool open(Kind kind) {
    const auto slot = arriving(kind);
    if (!slot || depth_ >= kMaxJsonDepth) return false;
    Role role = Role::Preview;
    std::size_t list = 0;
    if (depth_ > 0) {
      const Frame& parent = stack_[depth_ - 1];
      role = parent.role == Role::Preview && *slot >= 0 ? Role::List
             : parent.role == Role::List                ? Role::Entry
                                                        : Role::Skipped;
      list = role == Role::List ? static_cast<std::size_t>(*slot) : parent.list;
    }
    if (depth_ == stack_.size()) stack_.emplace_back();
    Frame& f = stack_[depth_++];
    f.role = role;
    f.object = kind == Kind::Object;
    f.list = list;
    f.slot = -1;
    f.next = 0;
    f.filled = 0;
    f.names.clear();
    if (role == Role::Preview) {
      answer_ = Json::object();
      for (const auto name : kPreviewMembers) answer_[std::string(name)] = Json::array();
    } else if (role == Role::Entry) {
      Json& entries = (answer_.get_ref<Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(list))->second;
      entries.push_back(Json::object());
      entry_ = &entries.back().get_ref<Json::object_t&>();
      entry_->reserve(4);
      for (const auto name : entry_names(list)) entry_->emplace(std::string(name), nullptr);
    }
    return true;
  }

  bool close() {
    const Frame& f = stack_[--depth_];
    if ((f.role == Role::Preview || f.role == Role::Entry) && f.filled != (1u << member_count(f)) - 1) return false;
    if (depth_ == 0) done_ = true;
    return true;
  }

  Json answer_;
  Json::object_t* entry_ = nullptr;  // the members of the entry being read
  std::vector<Frame> stack_;
  std::size_t depth_ = 0;
  bool done_ = false;
};

// Waits until `fd` is ready for `events`, the deadline passes (ETIMEDOUT) or
// `stop` turns readable (ECANCELED); 0 when ready.
int wait_ready(int fd, short events, const IoBound& bound) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(bound.deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p[2] = {{fd, events, 0}, {bound.stop, POLLIN, 0}};
    const int n = ::poll(p, bound.stop >= 0 ? 2 : 1,
                         static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (bound.stop >= 0 && p[1].revents != 0) return ECANCELED;
    if (n > 0) return 0;
  }
}

// Reads what has arrived, up to `n` bytes, into `out`; 0 at the end of the
// connection; -1 with `err` set on a failure.
ssize_t recv_some(int fd, char* out, std::size_t n, const IoBound& bound, int& err) {
  for (;;) {
    const ssize_t got = ::recv(fd, out, n, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      err = errno;
      return -1;
    }
    if ((err = wait_ready(fd, POLLIN, bound)) != 0) return -1;
  }
}

std::string early_end() { return "failed to fill whole buffer"; }

// A frame's length, or kFrameTooLarge with nothing after it read.
Result<std::size_t> read_frame_length(int fd, const IoBound& bound) {
  unsigned char b[4];
  BRISEL_CHECK(recv_exact(fd, reinterpret_cast<char*>(b), sizeof b, bound));
  const std::uint32_t length =
      (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
  if (length > kMaxFrameBody) return fail(std::string(kFrameTooLarge));
  return std::size_t{length};
}

// Hands a frame's body to the parser as it arrives, a piece at a time. At
// the first failure to read, the body ends for the parser and the failure
// is kept.
class BodyStream {
 public:
  BodyStream(int fd, std::size_t length, const IoBound& bound) : fd_(fd), left_(length), bound_(bound) {}

  // The next byte is there to be read; false at the end of the body or
  // after a read failure.
  bool ready() {
    if (pos_ < end_) return true;
    if (left_ == 0 || failure_) return false;
    int err = 0;
    const ssize_t r = recv_some(fd_, buffer_.data(), std::min(left_, buffer_.size()), bound_, err);
    if (r <= 0) {
      failure_ = r < 0 ? paths::os_error_text(err) : early_end();
      return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(r);
    left_ -= end_;
    return true;
  }
  char peek() const { return buffer_[pos_]; }
  void advance() { ++pos_; }
  // Reads and drops what is left of the body.
  void drain() {
    while (ready()) pos_ = end_;
  }
  const std::optional<std::string>& failure() const { return failure_; }

  // The parser's view: an input iterator that equals the end once the
  // stream has no byte ready.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    explicit Iterator(BodyStream* s) : s_(s) {}
    char operator*() const { return s_->peek(); }
    Iterator& operator++() {
      s_->advance();
      return *this;
    }
    bool operator==(const Iterator& o) const { return at_end() == o.at_end(); }
    bool operator!=(const Iterator& o) const { return !(*this == o); }

   private:
    bool at_end() const { return s_ == nullptr || !s_->ready(); }
    BodyStream* s_;
  };

 private:
  int fd_;
  std::size_t left_;
  IoBound bound_;
  std::array<char, 64 * 1024> buffer_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::optional<std::string> failure_;
};

template <class T>
Json record_json(T&& item, const TextRecord<T>& record) {
  Json j = Json::object();
  for (std::size_t i = 0; i < record.fields.size(); ++i)
    j[std::string(record.names[i])] = std::move(item.*record.fields[i]);
  return j;
}

template <class T>
Json list_json(std::vector<T>&& items, const TextRecord<T>& record) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(items.size());
  for (auto& item : items) list.push_back(record_json(std::move(item), record));
  items = {};
  return list;
}

}  // namespace

std::string write_manifest(const SyncManifest& m) {
  Json j = Json::object();
  j["device_id"] = m.device_id;
  j["device_name"] = m.device_name;
  j["protocol_version"] = m.protocol_version;
  j["last_sync"] = m.last_sync ? Json(*m.last_sync) : Json(nullptr);
  j["change_count"] = m.change_count;
  return compact(j);
}

std::string write_preview(const SyncPreview& p) { return compact(preview_json(SyncPreview(p))); }

Json preview_json(SyncPreview&& p) {
  Json j = Json::object();
  j["incoming"] = list_json(std::move(p.incoming), kChange);
  j["outgoing"] = list_json(std::move(p.outgoing), kChange);
  j["conflicts"] = list_json(std::move(p.conflicts), kConflict);
  return j;
}

std::optional<SyncManifest> read_manifest(std::string_view body) {
  auto v = parse_message(body);
  if (!v) return std::nullopt;
  auto m = members_of(*v, kManifestMembers);
  SyncManifest out;
  if (!m || !take_text((*m)[0], out.device_id) || !take_text((*m)[1], out.device_name) ||
      !take_u32((*m)[2], out.protocol_version) || !take_u32((*m)[4], out.change_count))
    return std::nullopt;
  if (Json* last = (*m)[3]) {
    std::string text;
    if (!take_text(last, text)) return std::nullopt;
    out.last_sync = std::move(text);
  }
  return out;
}

std::optional<SyncPreview> read_preview(std::string_view body) {
  const auto first = std::find_if_not(body.begin(), body.end(), is_blank);
  if (first == body.end() || (*first != '{' && *first != '[')) return std::nullopt;
  PreviewReader reader;
  if (!Json::sax_parse(body.begin(), body.end(), &reader)) return std::nullopt;
  auto answer = reader.take();
  if (!answer) return std::nullopt;
  SyncPreview out;
  const auto lift = [](Json& entries, auto& list, const auto& record) {
    list.reserve(entries.size());
    for (auto& entry : entries) {
      auto& item = list.emplace_back();
      for (std::size_t i = 0; i < record.fields.size(); ++i)
        item.*record.fields[i] = std::move((entry.get_ref<Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))
                                               ->second.get_ref<std::string&>());
    }
  };
  lift((*answer)["incoming"], out.incoming, kChange);
  lift((*answer)["outgoing"], out.outgoing, kChange);
  lift((*answer)["conflicts"], out.conflicts, kConflict);
  return out;
}
std::array<char, 4> frame_length_bytes(std::uint32_t size) {
  return {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
          static_cast<char>(size)};
}

Status send_all(int fd, std::string_view bytes, const IoBound& bound, bool more) {
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), flags);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(paths::os_error_text(errno));
    if (const int err = wait_ready(fd, POLLOUT, bound); err != 0) return fail(paths::os_error_text(err));
  }
  return {};
}

Status recv_exact(int fd, char* out, std::size_t n, const IoBound& bound) {
  std::size_t got = 0;
  while (got < n) {
    int err = 0;
    const ssize_t r = recv_some(fd, out + got, n - got, bound, err);
    if (r < 0) return fail(paths::os_error_text(err));
    if (r == 0) return fail(early_end());
    got += static_cast<std::size_t>(r);
  }
  return {};
}

Result<std::string> read_frame(int fd, const IoBound& bound) {
  BRISEL_TRY(const auto length, read_frame_length(fd, bound));
  // The buffer doubles with what has arrived, so a peer that announces much
  // and sends little costs little.
  constexpr std::size_t kFirstPiece = 64 * 1024;
  std::string body;
  std::size_t got = 0;
  while (got < length) {
    if (got == body.size()) body.resize(std::min<std::size_t>(length, std::max(kFirstPiece, 2 * body.size())));
    int err = 0;
    const ssize_t r = recv_some(fd, body.data() + got, body.size() - got, bound, err);
    if (r < 0) return fail(paths::os_error_text(err));
    if (r == 0) return fail(early_end());
    got += static_cast<std::size_t>(r);
  }
  return body;
}

Result<Json> read_preview_frame(int fd, const IoBound& bound) {
  BRISEL_TRY(const auto length, read_frame_length(fd, bound));
  BodyStream body(fd, length, bound);
  // Blanks may lead; then the message opens with an object or an array, so
  // a byte-order mark is refused like any other character.
  while (body.ready() && is_blank(body.peek())) body.advance();
  std::optional<Json> answer;
  if (body.ready() && (body.peek() == '{' || body.peek() == '[')) {
    PreviewReader reader;
    if (Json::sax_parse(BodyStream::Iterator(&body), BodyStream::Iterator(nullptr), &reader)) answer = reader.take();
  }
  // A body that is no preview is still read to its end: whether the
  // connection delivered it decides between an I/O error and the empty
  // preview.
  body.drain();
  if (body.failure()) return fail(*body.failure());
  return answer ? std::move(*answer) : preview_json(SyncPreview{});
}

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void Socket::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace brisel::commands::device_sync
