// The four audit writers and the chain format they produce (layout in
// commands/audit.hpp). Each writer runs one insert: a failed write stores
// nothing, so a failed security event leaves the chain as it was.
#include "commands/audit/audit_writer.hpp"

#include <array>
#include <ctime>
#include <mutex>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit.hpp"
#include "logging.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

// Guards g_frozen_stamp, which set_local_timestamp may replace while another thread asks for the
// time.
std::mutex g_clock_mutex;
std::optional<std::string> g_frozen_stamp;

// The newest chained event in chain order; the verifier walks the same order
// upwards.
constexpr std::string_view kPreviousHash =
    "SELECT event_hash FROM audit_log WHERE event_hash IS NOT NULL "
    "ORDER BY created_at DESC, chain_seq DESC LIMIT 1";

// chain_seq is drawn inside the insert itself: with 7 as the largest stored value the new event
// gets 8, and the first event gets 0 + 1 = 1. It settles the order of events that share a
// created_at second.
constexpr std::string_view kInsertEvent =
    "INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, details, event_code, "
    "security_severity, event_hash, created_at, chain_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
    "(SELECT COALESCE(MAX(chain_seq), 0) + 1 FROM audit_log WHERE event_hash IS NOT NULL))";

// Names neither event_hash nor created_at, so both take their column defaults. A row without a
// hash is outside the chain: the verifier and the previous-hash lookup both filter on event_hash
// IS NOT NULL.
constexpr std::string_view kInsertEntry =
    "INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, details) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

Status insert_entry(db::Connection& conn, std::string_view action, std::string_view entity_type,
                    std::string_view entity_id, std::string_view entity_name,
                    std::optional<std::string_view> details) {
  return conn.execute(kInsertEntry, core::uuid_v4(), action, entity_type, entity_id, entity_name, details);
}

// The previous hash for a new event: the newest stored one, or the genesis
// text when the vault has none. A failing lookup is an error, never a silent
// restart of the chain.
Result<std::string> previous_hash(db::Connection& conn) {
  BRISEL_TRY(auto st, conn.prepare(kPreviousHash));
  BRISEL_TRY(bool row, st.step());
  // The verifier starts from the same genesis text, so the first event checks like any other.
  if (!row) return std::string(kGenesisHash);
  return st.column_text(0).value_or("");
}

}  // namespace

std::string local_timestamp_now() {
  {
    std::lock_guard<std::mutex> g(g_clock_mutex);
    if (g_frozen_stamp) return *g_frozen_stamp;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own tm rather than a shared static one, so this part can run
  // without the mutex.
  localtime_r(&now, &tm);
  std::array<char, 32> buf{};
  // The result is 19 characters, such as "2024-03-09 07:05:02", well within the buffer. Zero
  // padding makes the text comparison of ORDER BY created_at follow the clock reading.
  const std::size_t n = std::strftime(buf.data(), buf.size(), "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf.data(), n);
}

std::string chain_event_text(std::string_view event_code, std::string_view severity, std::string_view entity_type,
                             std::string_view entity_id, std::string_view entity_name, std::string_view created_at) {
  std::string text;
  text.reserve(event_code.size() + severity.size() + entity_type.size() + entity_id.size() + entity_name.size() +
               created_at.size() + 5);
  // An empty field keeps its separator: LOGIN, low and three empty fields give
  // "LOGIN|low||||2024-03-09 07:05:02". The verifier joins the stored columns in the same way, so
  // any change of order or separator here turns existing events into breaks.
  text.append(event_code).append("|").append(severity).append("|").append(entity_type).append("|");
  text.append(entity_id).append("|").append(entity_name).append("|").append(created_at);
  return text;
}

std::string chain_hash(std::string_view previous, std::string_view event_text) {
  std::string input;
  input.reserve(previous.size() + event_text.size());
  input.append(previous).append(event_text);
  return core::hex_encode(core::sha256(core::bytes_of(input)));
}

std::string anchor_signed_text(std::string_view last_hash, std::string_view last_timestamp, std::int64_t total_events) {
  std::string text;
  // Export signs this text and verification rebuilds it from the anchor's members, so changing the
  // layout invalidates every anchor already exported.
  text.append(last_hash).append("|").append(last_timestamp).append("|").append(std::to_string(total_events));
  return text;
}

bool read_text_cell(const db::Statement& st, int col, std::optional<std::string>& out) {
  switch (st.column_type(col)) {
    case db::ColumnType::Null: out.reset(); return true;
    // On invalid UTF-8 `out` is already filled although the answer is false, so callers must test
    // the result before using it.
    case db::ColumnType::Text: out = st.column_text(col); return is_valid_utf8(*out);
    default: return false;
  }
}

namespace testing {
void set_local_timestamp(std::optional<std::string> stamp) {
  std::lock_guard<std::mutex> g(g_clock_mutex);
  g_frozen_stamp = std::move(stamp);
}
}  // namespace testing

Status write_audit_entry(DbMember& db, std::string_view action, std::string_view entity_type,
                         std::string_view entity_id, std::string_view entity_name,
                         std::optional<std::string_view> details) {
  BRISEL_TRY(auto conn, db.lock());
  if (!*conn) return fail(std::string(kDbNotOpen));
  return insert_entry(**conn, action, entity_type, entity_id, entity_name, details);
}

void write_audit_entry_conn(db::Connection& conn, std::string_view action, std::string_view entity_type,
                            std::string_view entity_id, std::string_view entity_name,
                            std::optional<std::string_view> details) {
  // Works on a connection the caller already holds and takes no lock. A failed insert is only
  // logged, so the caller's own operation goes on without the entry.
  if (auto r = insert_entry(conn, action, entity_type, entity_id, entity_name, details); !r)
    logging::error(kAuditLogTarget, "Audit-Log Fehler: {}", r.error());
}

Status record_security_event(DbMember& db, std::string_view event_code, std::string_view severity,
                             std::string_view entity_type, std::string_view entity_id,
                             std::string_view entity_name, std::optional<std::string_view> details) {
  BRISEL_TRY(auto guard, db.lock());
  if (!*guard) return fail(std::string(kAuditDbNotOpen));
  db::Connection& conn = **guard;
  // The lookup and the insert run under one hold of the lock, so no other
  // event can slip in between.
  BRISEL_TRY(const std::string previous, previous_hash(conn));
  // Read once and used for both the hash and the row. Two readings could fall in different
  // seconds, and the stored created_at would then no longer match its hash.
  const std::string created_at = local_timestamp_now();
  const std::string hash =
      chain_hash(previous, chain_event_text(event_code, severity, entity_type, entity_id, entity_name, created_at));
  // event_code is bound twice, as the action (?2) and as the hashed event_code (?7); the arguments
  // must stay in placeholder order.
  return conn.execute(kInsertEvent, core::uuid_v4(), event_code, entity_type, entity_id, entity_name, details,
                      event_code, severity, hash, created_at);
}

Status log_field_access(DbMember& db, std::string_view entity_type, std::string_view entity_id,
                        std::string_view field_name) {
  BRISEL_TRY(auto conn, db.lock());
  if (!*conn) return fail(std::string(kAuditDbNotOpen));
  // SQLite's datetime('now') is UTC, whereas the created_at of security events is local time, so
  // the two columns cannot be compared directly.
  return (*conn)->execute(
      "INSERT INTO field_access_log (id, entity_type, entity_id, field_name, accessed_at) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now'))",
      core::uuid_v4(), entity_type, entity_id, field_name);
}

}  // namespace brisel::commands
