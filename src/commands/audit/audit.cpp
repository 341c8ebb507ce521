// Chain verification, signed anchors and the two read-only lists of the
// audit trail. None of these commands writes anything.
#include "commands/audit/audit.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "dispatch/dispatcher.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kVaultLockedBare = "VAULT_LOCKED";
constexpr std::string_view kNoEvents = "E_NOT_FOUND: no audit events with hash available";
constexpr std::string_view kSignatureMismatch =
    "Signatur ungueltig \u2013 Anker wurde manipuliert oder mit anderem Tresor erstellt";
constexpr std::string_view kHashNotFound = "Anker-Hash nicht in der DB gefunden \u2013 Audit-Log wurde manipuliert";
constexpr std::size_t kHashLen = 64;
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::int32_t kDefaultEventLimit = 100;
constexpr std::int32_t kFieldAccessLimit = 200;

// The chain query, answered along the chain index, whose order settles ties too.
constexpr std::string_view kChainQuery =
    "SELECT id, event_hash, event_code, security_severity, entity_type, entity_id, entity_name, created_at "
    "FROM audit_log WHERE event_hash IS NOT NULL ORDER BY created_at ASC, chain_seq ASC";

// The chain query on the raw statement: the verifier reads every event of
// the trail, and views into the row save a copy of each of its columns.
class ChainCursor {
 public:
  static Result<ChainCursor> open(db::Connection& conn) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn.handle(), kChainQuery.data(), static_cast<int>(kChainQuery.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(stmt);
      return fail(conn.last_error());
    }
    return ChainCursor(stmt);
  }
  ChainCursor(ChainCursor&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)) {}
  ChainCursor(const ChainCursor&) = delete;
  ChainCursor& operator=(const ChainCursor&) = delete;
  ChainCursor& operator=(ChainCursor&&) = delete;
  ~ChainCursor() { sqlite3_finalize(stmt_); }

  Result<bool> step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(std::string(sqlite3_errmsg(sqlite3_db_handle(stmt_))));
  }
  // The column as text or NULL (present = false); false for any other kind
  // of value, as read_text_cell (which also wants valid UTF-8: the walk checks that).
  // The column is looked up once; its type, text and length are then read
  // from the value itself (each column call of its own would look it up and
  // settle the statement's error state again, three times a column).
  bool text(int col, std::string_view& out, bool& present) const {
    sqlite3_value* value = sqlite3_column_value(stmt_, col);
    const int type = sqlite3_value_type(value);
    present = type != SQLITE_NULL;
    if (!present) {
      out = std::string_view("", 0);
      return true;
    }
    if (type != SQLITE_TEXT) return false;
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
    out = std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
    return true;
  }

 private:
  explicit ChainCursor(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_;
};

// The high bits of every byte of `s` gathered, eight bytes at a time: zero
// for ASCII alone, and so valid UTF-8 (the columns of the chain are almost
// always ASCII).
std::uint64_t high_bits(std::string_view s) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    high |= word;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return high & 0x8080808080808080ULL;
}

// Every byte's two hex digits, in lower case.
constexpr auto kHexPairs = [] {
  std::array<char, 512> pairs{};
  for (std::size_t b = 0; b < 256; ++b) {
    pairs[2 * b] = kHexDigits[b >> 4];
    pairs[2 * b + 1] = kHexDigits[b & 0xF];
  }
  return pairs;
}();

// Whether a stored hash differs from the one computed over the previous
// hash and the event text. A stored hash of another length is passed over:
// neither confirmed nor a break.
bool is_break(core::Sha256Stream& digest, std::string_view stored, std::string_view previous, std::string_view text) {
  if (stored.size() != kHashLen) return false;
  digest.update(core::bytes_of(previous));
  digest.update(core::bytes_of(text));
  const auto computed = digest.finish();
  char expected[kHashLen];
  for (std::size_t i = 0; i < computed.size(); ++i) std::memcpy(expected + 2 * i, &kHexPairs[2 * computed[i]], 2);
  return std::memcmp(stored.data(), expected, kHashLen) != 0;
}

// The columns of the chain query, as the walk reads them.
constexpr int kColumns = 8;
enum Column { kId, kHash, kFirstText, kCreatedAt = kColumns - 1 };  // the event text runs kFirstText..kCreatedAt
constexpr std::size_t kSeparators = kColumns - 1 - kFirstText;      // the '|' between the text's columns

// Events in chain order, as the checks want them, packed as
// read: per event the sizes of its eight columns, then id, stored hash and
// the event text already joined ("code|severity|type|id|name|created_at"),
// NULL as empty, so the digest reads the text where it lies. The reader only
// copies the columns in; whether their text is valid UTF-8 is left to the
// checks, which have the time for it.
class EventBlock {
 public:
  static constexpr std::size_t kHeader = kColumns * sizeof(std::uint32_t);

  EventBlock() = default;
  EventBlock(const EventBlock&) = delete;
  EventBlock& operator=(const EventBlock&) = delete;

  // The bytes an event of these columns takes in a block.
  static std::size_t event_size(const std::string_view (&cells)[kColumns]) {
    std::size_t n = kHeader + kSeparators;
    for (const auto& c : cells) n += c.size();
    return n;
  }
  bool fits(std::size_t event) const { return event <= capacity_ - used_; }
  bool empty() const { return used_ == 0; }
  void clear() { used_ = 0; }
  // Room for `bytes` (an event larger than the whole block, asked of an
  // empty block, which keeps it until the walk ends).
  void make_room(std::size_t bytes) {
    if (bytes <= capacity_) return;
    capacity_ = std::max(bytes, kLeastOwn);
    data_ = std::make_unique_for_overwrite<char[]>(capacity_);
  }
  // Appends an event that fits.
  void add(const std::string_view (&cells)[kColumns]) {
    char* at = data_.get() + used_;
    std::uint32_t sizes[kColumns];
    // SQLite holds no text longer than 2^31 - 1 bytes.
    for (int c = 0; c < kColumns; ++c) sizes[c] = static_cast<std::uint32_t>(cells[c].size());
    std::memcpy(at, sizes, kHeader);
    at += kHeader;
    for (int c = 0; c < kColumns; ++c) {
      if (c > kFirstText) *at++ = '|';
      if (!cells[c].empty()) std::memcpy(at, cells[c].data(), cells[c].size());
      at += cells[c].size();
    }
    used_ = static_cast<std::size_t>(at - data_.get());
  }
  // Calls `take(sizes, columns)` for each event in order: its column sizes,
  // and its columns from the id to the end of the text.
  template <class Take>
  void for_each(Take&& take) const {
    const char* at = data_.get();
    const char* const end = at + used_;
    while (at < end) {
      std::uint32_t sizes[kColumns];
      std::memcpy(sizes, at, kHeader);
      at += kHeader;
      std::size_t size = kSeparators;
      for (const std::uint32_t n : sizes) size += n;
      take(sizes, std::string_view(at, size));
      at += size;
    }
  }

 private:
  static constexpr std::size_t kLeastOwn = 4096;  // own memory for a few events at least
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// The walk along the chain: each event is hashed over the stored hash of the
// readable event before it (the genesis text for the first), whatever that
// one's outcome. The vault connection reads the events into blocks; a trail
// longer than one block is checked on a thread of its own while the next
// blocks are read.
class ChainWalk {
 public:
  // Reads and checks every row of `st`. A read error part-way would make an
  // unread tail look verified: it is answered as an error.
  Status walk(ChainCursor& st) {
    EventBlock blocks[kSlots];
    for (auto& b : blocks) b.make_room(kBlockBytes);
    std::optional<Hasher> hasher;
    EventBlock* block = &blocks[0];
    std::size_t filled = 0;  // blocks handed on
    Status read = read_all(st, [&](const std::string_view(&cells)[kColumns]) {
      const std::size_t size = EventBlock::event_size(cells);
      if (!block->fits(size)) {
        if (!block->empty()) {
          if (!hasher) hasher.emplace(*this, blocks);
          block = hasher->pass(filled++);
          block->clear();
        }
        block->make_room(size);
      }
      block->add(cells);
    });
    if (!hasher) {
      if (read) check(*block);
      return read;
    }
    if (read && !block->empty()) hasher->pass(filled);
    hasher->finish();
    return read;
  }

  std::int64_t events() const { return events_; }
  std::int64_t breaks() const { return breaks_; }
  const std::optional<std::string>& first_break() const { return first_break_; }
  std::string& last_hash() { return previous_; }

 private:
  // The row's columns, or false when the row is left out: a column holding
  // something other than text or NULL, or NULL in id, event_hash or
  // created_at. Text that is not valid UTF-8 leaves it out too: the checks
  // see to that (is_readable).
  static bool read_event(const ChainCursor& st, std::string_view (&cells)[kColumns]) {
    bool present[kColumns];
    for (int c = 0; c < kColumns; ++c) {
      if (!st.text(c, cells[c], present[c])) return false;
    }
    return present[kId] && present[kHash] && present[kCreatedAt];
  }

  // Whether every column of an event is valid UTF-8. An event of ASCII
  // alone is, whole; otherwise each column is checked on its own (two
  // columns' halves of one character make no character).
  static bool is_readable(const std::uint32_t (&sizes)[kColumns], std::string_view columns) {
    if (high_bits(columns) == 0) return true;
    const char* at = columns.data();
    for (int c = 0; c < kColumns; ++c) {
      if (c > kFirstText) ++at;  // the separator
      if (!is_valid_utf8(std::string_view(at, sizes[c]))) return false;
      at += sizes[c];
    }
    return true;
  }

  // Calls `take` with the columns of every row of `st` read_event keeps, in order.
  template <class Take>
  static Status read_all(ChainCursor& st, Take&& take) {
    std::string_view cells[kColumns];
    for (;;) {
      BRISEL_TRY(const bool row, st.step());
      if (!row) return {};
      if (read_event(st, cells)) take(cells);
    }
  }

  // Checks the events of `b` after those checked before.
  void check(const EventBlock& b) {
    b.for_each([&](const std::uint32_t(&sizes)[kColumns], std::string_view columns) {
      if (!is_readable(sizes, columns)) return;
      const std::string_view stored = columns.substr(sizes[kId], sizes[kHash]);
      const std::string_view text = columns.substr(sizes[kId] + sizes[kHash]);
      const std::string_view created_at = text.substr(text.size() - sizes[kCreatedAt]);
      if (is_break(digest_, stored, previous_, text)) {
        ++breaks_;
        if (!first_break_) first_break_ = std::string(created_at);
      }
      ++events_;
      previous_.assign(stored);
    });
  }

  // The thread that checks the blocks the walk hands it, in turn, while the
  // walk fills the others.
  class Hasher {
   public:
    // Checks into `s` the blocks of `blocks`, kSlots of them, taken in turn.
    Hasher(ChainWalk& w, EventBlock* blocks) : walk_(w), blocks_(blocks), thread_([this] { run(); }) {}
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    ~Hasher() { stop(); }

    // Hands on block `n` (in its slot) and returns the slot of block n + 1,
    // once the block that slot held is checked.
    EventBlock* pass(std::size_t n) {
      std::unique_lock lock(mutex_);
      passed_ = n + 1;
      if (passed_ == checked_ + kWakeAt) changed_.notify_all();
      changed_.wait(lock, [&] { return checked_ + kSlots > passed_; });
      return &blocks_[passed_ % kSlots];
    }
    // Waits for every block handed on to be checked; rethrows what the check threw.
    void finish() {
      stop();
      if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    }

   private:
    void stop() {
      if (!thread_.joinable()) return;
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
    void run() {
      std::unique_lock lock(mutex_);
      for (;;) {
        changed_.wait(lock, [&] { return checked_ + kWakeAt <= passed_ || done_; });
        if (checked_ == passed_) return;
        while (checked_ < passed_) {
          lock.unlock();
          if (!thrown_) {
            try {
              walk_.check(blocks_[checked_ % kSlots]);
            } catch (...) {
              thrown_ = std::current_exception();
            }
          }
          lock.lock();
          ++checked_;
          changed_.notify_all();
        }
      }
    }

    ChainWalk& walk_;
    EventBlock* blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t passed_ = 0, checked_ = 0;
    bool done_ = false;
    std::exception_ptr thrown_;
    std::thread thread_;
  };
  // Waking the hasher is a system call and a signal to another processor:
  // it is woken once a few blocks wait, and then checks until none is left.
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kWakeAt = 2;  // fewer than kSlots, or the walk would wait for itself
  // Few hand-overs for a long trail, and the blocks in flight still fit the
  // processor's cache between the reading and the checking.
  static constexpr std::size_t kBlockBytes = 512 * 1024;

  std::int64_t events_ = 0;
  std::int64_t breaks_ = 0;
  std::optional<std::string> first_break_;
  std::string previous_{kGenesisHash};  // the stored hash of the last event checked
  core::Sha256Stream digest_;           // one context for every event: no allocation or lookup per row
};

// The field key copied out of its member; the member's lock is released on return.
Result<core::Key32> copy_field_key(AppState& state) {
  BRISEL_TRY(auto key, state.field_key.lock());
  if (!*key) return fail(std::string(kVaultLockedBare));
  return **key;
}

// The newest chained event and the number of chained events.
struct AnchorPoint {
  std::string last_hash;
  std::string last_timestamp;
  std::int32_t total_events = 0;
};

std::optional<AnchorPoint> read_anchor_point(db::Connection& conn) {
  auto st = conn.prepare(
      "SELECT event_hash, created_at, (SELECT COUNT(*) FROM audit_log WHERE event_hash IS NOT NULL) AS total_events "
      "FROM audit_log WHERE event_hash IS NOT NULL ORDER BY created_at DESC, chain_seq DESC LIMIT 1");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  std::optional<std::string> hash, stamp;
  if (!read_text_cell(*st, 0, hash) || !read_text_cell(*st, 1, stamp) || !hash || !stamp) return std::nullopt;
  const std::int64_t total = st->column_int(2);
  if (total > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return AnchorPoint{std::move(*hash), std::move(*stamp), static_cast<std::int32_t>(total)};
}

std::string anchor_signature(const core::Key32& key, std::string_view signed_text) {
  return core::hex_encode(core::hmac_sha256(key.span(), core::bytes_of(signed_text)));
}

Json text_or_null(std::optional<std::string>&& v) { return v ? Json(std::move(*v)) : Json(nullptr); }

// Runs a list query and turns each row into an object whose members are the
// columns in `members` order (all text or null); rows with a value of another
// kind, or NULL in a required column, are left out.
Result<Json> list_rows(db::Statement& st, std::initializer_list<std::string_view> members,
                       std::initializer_list<std::string_view> required) {
  std::vector<int> cols;
  for (auto m : members) cols.push_back(st.column_index(m));
  Json out = Json::array();
  for (;;) {
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) break;
    Json item = Json::object();
    bool ok = true;
    std::size_t i = 0;
    for (auto m : members) {
      std::optional<std::string> v;
      if (!read_text_cell(st, cols[i++], v)) {
        ok = false;
        break;
      }
      if (!v) {
        for (auto r : required) ok = ok && r != m;
        if (!ok) break;
      }
      item[std::string(m)] = text_or_null(std::move(v));
    }
    if (ok) out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

Result<Json> verify_audit_chain(AppState& state) {
  BRISEL_TRY(auto guard, lock_vault_db(state, kAuditDbNotOpen));
  db::Connection& conn = guard.conn;

  ChainWalk chain;
  {
    BRISEL_TRY(ChainCursor st, ChainCursor::open(conn));
    BRISEL_CHECK(chain.walk(st));
  }

  Json out = Json::object();
  out["chain_breaks"] = chain.breaks();
  out["first_break_at"] = chain.first_break() ? Json(*chain.first_break()) : Json(nullptr);
  out["last_verified_hash"] = std::move(chain.last_hash());
  out["total_events"] = chain.events();
  out["valid"] = chain.breaks() == 0;
  return out;
}

Result<Json> export_audit_anchor(AppState& state) {
  BRISEL_TRY(auto guard, lock_vault_db(state, kAuditDbNotOpen));
  BRISEL_TRY(const core::Key32 key, copy_field_key(state));
  auto point = read_anchor_point(guard.conn);
  if (!point) return fail(std::string(kNoEvents));
  const std::string signature =
      anchor_signature(key, anchor_signed_text(point->last_hash, point->last_timestamp, point->total_events));

  Json out = Json::object();
  out["exported_at"] = local_timestamp_now();
  out["last_hash"] = point->last_hash;
  out["last_timestamp"] = point->last_timestamp;
  out["signature"] = signature;
  out["total_events"] = point->total_events;
  out["version"] = 1;
  return out;
}

Result<Json> verify_audit_anchor(AppState& state, const std::string& anchor_json) {
  Json anchor;
  try {
    anchor = Json::parse(anchor_json);
  } catch (const Json::parse_error& e) {
    return fail(std::string("E_VALIDATION: anchor JSON invalid: ") + e.what());
  }
  BRISEL_TRY(const core::Key32 key, copy_field_key(state));

  static const Json kAbsent;
  auto member = [&](const char* name) -> const Json& {
    if (!anchor.is_object()) return kAbsent;
    auto it = anchor.find(name);
    return it == anchor.end() ? kAbsent : *it;
  };
  const Json& last_hash = member("last_hash");
  if (!last_hash.is_string()) return fail("last_hash fehlt");
  const Json& last_timestamp = member("last_timestamp");
  if (!last_timestamp.is_string()) return fail("last_timestamp fehlt");
  const Json& total = member("total_events");
  // Integers only (12.0 and 1e3 are floats to the parser); unsigned values
  // beyond the signed 64-bit range do not qualify.
  const bool total_ok =
      total.is_number_integer() &&
      (!total.is_number_unsigned() ||
       total.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!total_ok) return fail("total_events fehlt");
  const Json& signature = member("signature");
  if (!signature.is_string()) return fail("E_NOT_FOUND: signature missing");

  const std::string& hash_text = last_hash.get_ref<const std::string&>();
  const std::int64_t total_events = total.get<std::int64_t>();
  const auto tag = core::hmac_sha256(
      key.span(), core::bytes_of(anchor_signed_text(hash_text, last_timestamp.get_ref<const std::string&>(),
                                                    total_events)));
  const auto given = core::hex_decode(signature.get_ref<const std::string&>());
  if (!given) return fail("E_VALIDATION: invalid signature");

  Json out = Json::object();
  if (!core::constant_time_equal(*given, tag)) {
    out["reason"] = kSignatureMismatch;
    out["valid"] = false;
    return out;
  }

  BRISEL_TRY(auto guard, lock_vault_db(state, kAuditDbNotOpen));
  bool present = false;
  if (auto n = guard.conn.query_int("SELECT EXISTS(SELECT 1 FROM audit_log WHERE event_hash = ?1) AS hash_exists",
                                    hash_text);
      n && *n) {
    present = **n != 0;
  }
  if (!present) {
    out["reason"] = kHashNotFound;
    out["valid"] = false;
    return out;
  }
  out["anchored_at"] = last_timestamp;
  out["anchored_events"] = total_events;
  out["valid"] = true;
  return out;
}

Result<Json> get_security_events(AppState& state, const std::optional<std::string>& severity,
                                 std::optional<std::int32_t> limit) {
  BRISEL_TRY(auto guard, lock_vault_db(state, kAuditDbNotOpen));
  const std::int64_t n = limit.value_or(kDefaultEventLimit);
  // chain_seq only orders events of the same second newest first.
  constexpr std::string_view kColumns =
      "SELECT id, action, entity_type, entity_id, entity_name, details, event_code, security_severity, event_hash, "
      "source_info, created_at FROM audit_log ";
  auto st = severity ? guard.conn.prepare(std::string(kColumns) +
                                          "WHERE security_severity = ?1 AND security_severity != 'none' "
                                          "ORDER BY created_at DESC, chain_seq DESC LIMIT ?2")
                     : guard.conn.prepare(std::string(kColumns) +
                                          "WHERE security_severity IS NOT NULL AND security_severity != 'none' "
                                          "ORDER BY created_at DESC, chain_seq DESC LIMIT ?1");
  if (!st) return fail(st.error());
  if (severity) {
    st->bind_all(*severity, n);
  } else {
    st->bind(1, n);
  }
  return list_rows(*st,
                   {"action", "created_at", "details", "entity_id", "entity_name", "entity_type", "event_code",
                    "event_hash", "id", "security_severity", "source_info"},
                   {"id"});
}

Result<Json> get_field_access_log(AppState& state, const std::optional<std::string>& entity_type,
                                  const std::optional<std::string>& entity_id) {
  BRISEL_TRY(auto guard, lock_vault_db(state, kAuditDbNotOpen));
  // The read record's name and tenant come along, so a row names what was
  // read as the other lists do; a record deleted since leaves them null.
  std::string sql =
      "SELECT f.id, f.entity_type, f.entity_id, f.field_name, f.accessed_by, f.accessed_at, f.access_reason, "
      "COALESCE(c.name, l.software_name) AS entity_name, tn.id AS tenant_id, tn.name AS tenant_name "
      "FROM field_access_log f "
      "LEFT JOIN credentials c ON f.entity_type = 'credential' AND c.id = f.entity_id "
      "LEFT JOIN licenses l ON f.entity_type = 'license' AND l.id = f.entity_id "
      "LEFT JOIN tenants tn ON tn.id = COALESCE(c.tenant_id, l.tenant_id) ";
  if (entity_type && entity_id) {
    sql += "WHERE f.entity_type = ?1 AND f.entity_id = ?2 ";
  } else if (entity_type) {
    sql += "WHERE f.entity_type = ?1 ";
  }
  // rowid only orders the rows of one second newest first.
  sql += "ORDER BY f.accessed_at DESC, f.rowid DESC LIMIT " + std::to_string(kFieldAccessLimit);
  BRISEL_TRY(auto st, guard.conn.prepare(sql));
  if (entity_type) st.bind(1, *entity_type);
  if (entity_type && entity_id) st.bind(2, *entity_id);
  return list_rows(st,
                   {"access_reason", "accessed_at", "accessed_by", "entity_id", "entity_name", "entity_type",
                    "field_name", "id", "tenant_id", "tenant_name"},
                   {"accessed_at", "entity_id", "entity_type", "field_name", "id"});
}

void register_audit_commands(dispatch::Registry& r) {
  r.sync("verify_audit_chain", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> {
    return verify_audit_chain(ctx.app);
  });
  r.sync("export_audit_anchor", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> {
    return export_audit_anchor(ctx.app);
  });
  r.sync("verify_audit_anchor", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto anchor, a.text("anchorJson"));
    return verify_audit_anchor(ctx.app, anchor);
  });
  r.sync("get_security_events", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto severity, a.opt_text("severity"));
    BRISEL_TRY(auto limit, a.opt_i32("limit"));
    return get_security_events(ctx.app, severity, limit);
  });
  r.sync("get_field_access_log", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto entity_type, a.opt_text("entityType"));
    BRISEL_TRY(auto entity_id, a.opt_text("entityId"));
    return get_field_access_log(ctx.app, entity_type, entity_id);
  });
}

}  // namespace brisel::commands
