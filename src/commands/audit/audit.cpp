// Chain verification, signed anchors and the two read-only lists of the
// audit trail. None of these commands writes anything.
#include "commands/audit/audit.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/huge_pages.hpp"
#include "db/utf8.hpp"
#include "dispatch/dispatcher.hpp"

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

constexpr std::string_view kChainQuery =
    "SELECT id, event_hash, event_code, security_severity, entity_type, entity_id, entity_name, created_at "
    "FROM audit_log WHERE event_hash IS NOT NULL ORDER BY created_at ASC, chain_seq ASC";

// The chain query on the raw statement: the verifier reads every event of
// the trail, and views into the row save a copy of each of its columns.
class ChainCursor {
 public:
  static Result<ChainCursor> open(db::Connection& conn) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn.handle(), kChainQuery.data(), static_cast<int>(kChainQuery.size()), &stmt,
                           nullptr) != SQLITE_OK) {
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
  // of value, as read_text_cell (which also wants valid UTF-8: the hasher checks that).
  // The column is looked up once; its type, text and length are then read
  // from the value itself (each column call of its own would look it up and
  // settle the statement's error state again, three times a column).
  bool text(int col, std::string_view& out, bool& present) const {
    sqlite3_value* value = sqlite3_column_value(stmt_, col);
    const int type = sqlite3_value_type(value);
    present = type != SQLITE_NULL;
    if (!present) {
      out = {};
      return true;
    }
    if (type != SQLITE_TEXT) return false;
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
    out = std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
    return true;
  }
  // Whether text is ASCII alone (and so valid UTF-8), eight bytes at a
  // time: the columns of the chain are almost always ASCII.
  static bool valid_ascii(std::string_view s) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      high |= word;
    }
    for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
    return (high & 0x8080808080808080ULL) == 0;
  }

 private:
  explicit ChainCursor(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_;
};

// The walk's state, carried from block to block by whoever hashes them.
struct ChainTally {
  std::int64_t breaks = 0;
  std::int64_t total = 0;
  std::optional<std::string> first_break;
  std::string previous{kGenesisHash};
  core::Sha256Stream digest;  // one context for every event: no allocation or lookup per row
};

// Chain rows on their way from the reader to the hasher, packed as read
// (NULL as empty): per row the eight column lengths, then id, event_hash
// and the event text already joined ("code|severity|type|id|name|created"),
// so the hasher feeds the text to the digest where it lies. The reader only
// steps and copies; the checks of the text and the hashing happen where the
// block is checked.
class ChainBlock {
 public:
  static constexpr int kColumns = 8;
  enum Column { kId, kHash, kFirstText };  // the event text's six columns follow kHash
  static constexpr std::size_t kHeader = kColumns * sizeof(std::uint32_t);

  // A block over `bytes` bytes of memory that outlives it.
  ChainBlock(char* memory, std::size_t bytes) : data_(memory), capacity_(bytes) {}
  void clear() { used_ = 0; }
  bool empty() const { return used_ == 0; }
  // The bytes a row of these columns takes in a block.
  static std::size_t row_size(const std::string_view (&cells)[kColumns]) {
    std::size_t n = kHeader + kColumns - 3;  // the five separators of the event text
    for (const auto& c : cells) n += c.size();
    return n;
  }
  bool fits(std::size_t row) const { return row <= capacity_ - used_; }
  // Room for one row larger than a whole block, asked of an empty block;
  // the block keeps the size until the verification ends.
  void make_room(std::size_t row) {
    if (row <= capacity_) return;
    own_ = std::make_unique_for_overwrite<char[]>(row);
    data_ = own_.get();
    capacity_ = row;
  }
  // cells in block order: id, event_hash, then the six columns of the text.
  void add(const std::string_view (&cells)[kColumns]) {
    char* p = data_ + used_;
    std::uint32_t lengths[kColumns];
    // SQLite holds no text longer than 2^31 - 1 bytes.
    for (int c = 0; c < kColumns; ++c) lengths[c] = static_cast<std::uint32_t>(cells[c].size());
    std::memcpy(p, lengths, kHeader);
    p += kHeader;
    for (int c = 0; c < kColumns; ++c) {
      if (c > kFirstText) *p++ = '|';
      std::memcpy(p, cells[c].data(), cells[c].size());
      p += cells[c].size();
    }
    used_ = static_cast<std::size_t>(p - data_);
  }
  // Walks the block's rows: a row with text that is not valid UTF-8 is left
  // out; the others are counted, and a stored hash of the right length that
  // differs from the one recomputed is a break (the first one's created_at
  // kept). The walk resynchronises on what is stored, whatever the outcome.
  void check(ChainTally& t) const {
    const char* p = data_;
    const char* const end = p + used_;
    while (p < end) {
      std::uint32_t lengths[kColumns];
      std::memcpy(lengths, p, kHeader);
      p += kHeader;
      const std::string_view id(p, lengths[kId]);
      const std::string_view stored(id.data() + id.size(), lengths[kHash]);
      const char* text = stored.data() + stored.size();
      std::size_t text_size = kColumns - 3;
      for (int c = kFirstText; c < kColumns; ++c) text_size += lengths[c];
      p = text + text_size;
      if (!readable(id.data(), lengths, p)) continue;
      ++t.total;
      t.digest.update(core::bytes_of(t.previous));
      t.digest.update(core::bytes_of(std::string_view(text, text_size)));
      const auto digest = t.digest.finish();
      char expected[kHashLen];
      for (std::size_t i = 0; i < digest.size(); ++i) {
        expected[2 * i] = kHexDigits[digest[i] >> 4];
        expected[2 * i + 1] = kHexDigits[digest[i] & 0xF];
      }
      // A stored hash of another length is passed over: neither confirmed nor a break.
      if (stored.size() == kHashLen && stored != std::string_view(expected, kHashLen)) {
        ++t.breaks;
        if (!t.first_break) t.first_break = std::string(p - lengths[kColumns - 1], lengths[kColumns - 1]);
      }
      t.previous.assign(stored);
    }
  }

 private:
  // Whether each column of the row [begin, end) is valid UTF-8. A row of
  // ASCII alone is, whole; otherwise each column is checked on its own (two
  // columns' halves of one character make no character).
  static bool readable(const char* begin, const std::uint32_t (&lengths)[kColumns], const char* end) {
    if (ChainCursor::valid_ascii(std::string_view(begin, static_cast<std::size_t>(end - begin)))) return true;
    for (int c = 0; c < kColumns; ++c) {
      if (c > kFirstText) ++begin;  // the separator
      if (!db::is_valid_utf8(std::string_view(begin, lengths[c]))) return false;
      begin += lengths[c];
    }
    return true;
  }

  char* data_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::unique_ptr<char[]> own_;  // a row larger than a block
};

// The blocks' memory: one huge page where the system gives one. Every
// verification starts on fresh memory, and a first write to each small page
// of it costs as much as reading dozens of rows; a huge page is one fault.
class ChainMemory {
 public:
  static constexpr std::size_t kBytes = core::kHugePageBytes;
  ChainMemory() : data_(static_cast<char*>(core::map_huge_block(kBytes))) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ChainMemory(const ChainMemory&) = delete;
  ChainMemory& operator=(const ChainMemory&) = delete;
  ~ChainMemory() { core::unmap_huge_block(data_, kBytes); }
  char* data() const { return data_; }

 private:
  char* data_;
};

// Hashes full blocks in order on a thread of its own, started with the
// second block: a trail of one block is checked where it was read.
//
// Waking the hasher is a system call and a signal to another processor, and
// costs as much as reading dozens of rows: it is woken once several blocks
// wait, not for each one, and then hashes until none is left. The reader,
// which fills one block while others wait or are hashed, is only held up
// when every other block is still queued.
class ChainHasher {
 public:
  ChainHasher() {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks_[i].emplace(memory_.data() + i * kBlockBytes, kBlockBytes);
      free_.push_back(&*blocks_[i]);
    }
  }
  ChainHasher(const ChainHasher&) = delete;
  ChainHasher& operator=(const ChainHasher&) = delete;
  ~ChainHasher() { stop(); }

  ChainBlock* take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty(); });
    ChainBlock* b = free_.back();
    free_.pop_back();
    b->clear();
    return b;
  }
  // Queues a full block and answers an empty one.
  ChainBlock* pass(ChainBlock* full) {
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(full);
      wake = queue_.size() >= kWakeAt;
    }
    if (wake) queued_.notify_one();
    return take();
  }
  // The tally once the last block is hashed too (the hasher's own, kept
  // while the hasher lives).
  ChainTally& finish(ChainBlock* last) {
    if (!worker_.joinable()) {
      last->check(tally_);
      return tally_;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(last);
    }
    stop();
    return tally_;
  }

 private:
  static constexpr std::size_t kBlocks = 4;
  static constexpr std::size_t kBlockBytes = ChainMemory::kBytes / kBlocks;
  static constexpr std::size_t kWakeAt = 2;  // fewer than kBlocks, or the reader could wait for itself
  void stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    queued_.notify_one();
    if (worker_.joinable()) worker_.join();
  }
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return done_ || queue_.size() >= kWakeAt; });
      if (queue_.empty()) return;
      while (!queue_.empty()) {
        ChainBlock* b = queue_.front();
        queue_.pop_front();
        lock.unlock();
        b->check(tally_);
        lock.lock();
        free_.push_back(b);
        freed_.notify_one();
      }
    }
  }

  ChainMemory memory_;
  std::optional<ChainBlock> blocks_[kBlocks];
  std::vector<ChainBlock*> free_;
  std::deque<ChainBlock*> queue_;
  std::mutex mutex_;
  std::condition_variable queued_;  // the hasher's: enough blocks queued, or the end
  std::condition_variable freed_;   // the reader's: a block to fill
  bool done_ = false;
  ChainTally tally_;  // the worker's alone until it is joined
  std::thread worker_;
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
  BRISEL_TRY(auto guard, state.db.lock());
  if (!*guard) return fail(std::string(kAuditDbNotOpen));
  BRISEL_TRY(ChainCursor st, ChainCursor::open(**guard));

  // The reader steps the statement and copies each row's columns into
  // blocks; a trail longer than one block is checked and hashed on a second
  // thread while the next rows are read.
  ChainHasher hasher;
  ChainBlock* block = hasher.take();
  std::string_view cells[ChainBlock::kColumns];
  for (;;) {
    // A read error part-way would make an unread tail look verified: it is
    // answered as an error, like a query that cannot be prepared.
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    bool readable = true;
    bool present[ChainBlock::kColumns];
    for (int c = 0; c < ChainBlock::kColumns && readable; ++c) readable = st.text(c, cells[c], present[c]);
    // id, event_hash and created_at must be text; the other four may be NULL.
    if (!readable || !present[ChainBlock::kId] || !present[ChainBlock::kHash] || !present[ChainBlock::kColumns - 1])
      continue;
    const std::size_t size = ChainBlock::row_size(cells);
    if (!block->fits(size)) {
      if (!block->empty()) block = hasher.pass(block);
      block->make_room(size);
    }
    block->add(cells);
  }
  ChainTally& tally = hasher.finish(block);

  Json out = Json::object();
  out["chain_breaks"] = tally.breaks;
  out["first_break_at"] = tally.first_break ? Json(*tally.first_break) : Json(nullptr);
  out["last_verified_hash"] = std::move(tally.previous);
  out["total_events"] = tally.total;
  out["valid"] = tally.breaks == 0;
  return out;
}

Result<Json> export_audit_anchor(AppState& state) {
  BRISEL_TRY(auto guard, state.db.lock());
  if (!*guard) return fail(std::string(kAuditDbNotOpen));
  BRISEL_TRY(const core::Key32 key, copy_field_key(state));
  auto point = read_anchor_point(**guard);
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

  BRISEL_TRY(auto guard, state.db.lock());
  if (!*guard) return fail(std::string(kAuditDbNotOpen));
  bool present = false;
  if (auto n = (*guard)->query_int(
          "SELECT EXISTS(SELECT 1 FROM audit_log WHERE event_hash = ?1) AS hash_exists", hash_text);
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
  BRISEL_TRY(auto guard, state.db.lock());
  if (!*guard) return fail(std::string(kAuditDbNotOpen));
  const std::int64_t n = limit.value_or(kDefaultEventLimit);
  // chain_seq only orders events of the same second newest first.
  constexpr std::string_view kColumns =
      "SELECT id, action, entity_type, entity_id, entity_name, details, event_code, security_severity, event_hash, "
      "source_info, created_at FROM audit_log ";
  auto st = severity ? (*guard)->prepare(std::string(kColumns) +
                                         "WHERE security_severity = ?1 AND security_severity != 'none' "
                                         "ORDER BY created_at DESC, chain_seq DESC LIMIT ?2")
                     : (*guard)->prepare(std::string(kColumns) +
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
  BRISEL_TRY(auto guard, state.db.lock());
  if (!*guard) return fail(std::string(kAuditDbNotOpen));
  std::string sql =
      "SELECT id, entity_type, entity_id, field_name, accessed_by, accessed_at, access_reason FROM field_access_log ";
  if (entity_type && entity_id) {
    sql += "WHERE entity_type = ?1 AND entity_id = ?2 ";
  } else if (entity_type) {
    sql += "WHERE entity_type = ?1 ";
  }
  // rowid only orders the rows of one second newest first.
  sql += "ORDER BY accessed_at DESC, rowid DESC LIMIT " + std::to_string(kFieldAccessLimit);
  BRISEL_TRY(auto st, (*guard)->prepare(sql));
  if (entity_type) st.bind(1, *entity_type);
  if (entity_type && entity_id) st.bind(2, *entity_id);
  return list_rows(st, {"access_reason", "accessed_at", "accessed_by", "entity_id", "entity_type", "field_name", "id"},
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
