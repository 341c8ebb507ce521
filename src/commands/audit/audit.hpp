#pragma once
// The audit trail's hash chain and the commands that read the trail.
//
// Chain format. A security event is an audit_log row with a non-NULL
// event_hash. The events form one chain in the order (created_at, chain_seq):
// created_at is local wall-clock text "%Y-%m-%d %H:%M:%S" (one-second
// resolution), chain_seq an integer the writer draws as one more than the
// largest chain_seq stored, so events of the same second keep the order in
// which they were written, also after VACUUM renumbers rowids. A row without
// chain_seq (written before the column existed) sorts before the events of
// its second that have one.
//
//   event text = event_code "|" security_severity "|" entity_type "|"
//                entity_id "|" entity_name "|" created_at
//                (UTF-8; NULL and empty are both written as nothing)
//   event_hash = lower-case hex SHA-256(previous event_hash || event text)
//                (64 characters; no separator, length prefix or terminator)
//
// The first event's previous hash is kGenesisHash. id, action, details,
// source_info and chain_seq are outside the hash. Verification recomputes
// each event from the stored hash of its predecessor, so one altered event is
// one break and a removed event is a break at its successor.
//
// Anchor: the newest event's hash and created_at and the number of events,
// signed with HMAC-SHA256 under the vault's field key over
//   last_hash "|" last_timestamp "|" total_events (decimal, "-" if negative).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kGenesisHash = "BRISEL-GENESIS-0";
static_assert(kGenesisHash.size() == 16);

inline constexpr std::string_view kAuditLogTarget = "brisel_lib::commands::audit";
// The answer of the audit commands that find no open vault.
inline constexpr std::string_view kAuditDbNotOpen = "DB not open";

// Local wall-clock time now as "%Y-%m-%d %H:%M:%S" (no fraction, no zone).
std::string local_timestamp_now();

// The event text above; callers pass a NULL column as empty text.
std::string chain_event_text(std::string_view event_code, std::string_view severity, std::string_view entity_type,
                             std::string_view entity_id, std::string_view entity_name, std::string_view created_at);
// lower-case hex SHA-256(previous || event_text).
std::string chain_hash(std::string_view previous, std::string_view event_text);
// The signed text of an anchor.
std::string anchor_signed_text(std::string_view last_hash, std::string_view last_timestamp, std::int64_t total_events);

// Reads column `col` as text the way the record readers need it: `out` is the
// text (valid UTF-8) or nullopt for NULL. False when the value is of another
// type or not valid UTF-8: the caller leaves the row out.
bool read_text_cell(const db::Statement& st, int col, std::optional<std::string>& out);

Result<Json> verify_audit_chain(AppState& state);
Result<Json> export_audit_anchor(AppState& state);
Result<Json> verify_audit_anchor(AppState& state, const std::string& anchor_json);
// limit: none = 100; 0 = nothing; negative = no limit.
Result<Json> get_security_events(AppState& state, const std::optional<std::string>& severity,
                                 std::optional<std::int32_t> limit);
// An entity id without an entity type is ignored; at most 200 rows. Each row
// carries the read credential's or licence's name and its tenant (id and name).
Result<Json> get_field_access_log(AppState& state, const std::optional<std::string>& entity_type,
                                  const std::optional<std::string>& entity_id);

void register_audit_commands(dispatch::Registry& r);

namespace testing {
// Freezes local_timestamp_now() at `stamp` (nullopt: the real clock again).
void set_local_timestamp(std::optional<std::string> stamp);
}  // namespace testing

}  // namespace brisel::commands
