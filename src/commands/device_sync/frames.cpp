#include "commands/device_sync/frames.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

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

template <class T>
std::optional<T> read_record(Json& v, const TextRecord<T>& record) {
  auto m = members_of(v, record.names);
  if (!m) return std::nullopt;
  T out;
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    if (!take_text((*m)[i], out.*record.fields[i])) return std::nullopt;
  }
  return out;
}

// Each element is released once read, so the tree shrinks as the list grows.
template <class T>
bool take_list(Json* v, std::vector<T>& out, const TextRecord<T>& record) {
  if (v == nullptr || !v->is_array()) return false;
  out.reserve(v->size());
  for (auto& element : *v) {
    auto item = read_record(element, record);
    if (!item) return false;
    out.push_back(std::move(*item));
    element = nullptr;
  }
  return true;
}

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
  auto v = parse_message(body);
  if (!v) return std::nullopt;
  auto m = members_of(*v, kPreviewMembers);
  SyncPreview out;
  if (!m || !take_list((*m)[0], out.incoming, kChange) || !take_list((*m)[1], out.outgoing, kChange) ||
      !take_list((*m)[2], out.conflicts, kConflict))
    return std::nullopt;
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
  unsigned char b[4];
  BRISEL_CHECK(recv_exact(fd, reinterpret_cast<char*>(b), sizeof b, bound));
  const std::uint32_t length =
      (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
  if (length > kMaxFrameBody) return fail(std::string(kFrameTooLarge));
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
