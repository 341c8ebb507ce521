#pragma once
// The trash: deleted records kept as encrypted snapshots for 30 days.
//
// Table `trash`, one row per deleted record:
//   id           new random UUID per row
//   entity_type  the entity-type word ("credential", …), the import undo's
//                rows included; older rows may hold plural table names
//                ("credentials"), which every reader maps back with
//                canonical_entity_type()
//   entity_id    the record's id
//   entity_data  the payload (below)
//   deleted_at   datetime('now');  expires_at  datetime('now', '+30 days')
//   wipe_method / wipe_verified / wiped_at   set by a permanent deletion
//
// Payload: "enc:" + lower-case hex of encrypt_bytes(snapshot UTF-8, field key)
// (12-byte nonce, ciphertext, 16-byte tag), so n snapshot bytes give
// 4 + 2 * (28 + n) characters. Text without that exact prefix is a legacy
// plain snapshot and is read unchanged.
//
// Snapshot: a JSON object built by SQLite's json_object() over the table's
// column list; every `_encrypted` column enters as hex() of its blob
// (upper-case, "" for NULL). Readers accept either hex case and look members
// up by name.
//
// Every function taking a connection relies on its caller holding the db
// member of AppState; the field key is always taken after db.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}
namespace brisel::core {
class Encryptor;
}

namespace brisel::commands {

// --- payload and snapshots -------------------------------------------------

// "enc:" + hex, or "E_CRYPTO: trash encryption failed: …".
Result<std::string> encrypt_trash_payload(std::string_view snapshot, const core::Key32& field_key);
// The same under a key already set up, for many payloads of one batch.
Result<std::string> encrypt_trash_payload(std::string_view snapshot, core::Encryptor& sealer);
// The snapshot text; a payload without the "enc:" prefix comes back unchanged.
// Errors: "E_CRYPTO: trash hex decoding failed: …", "E_CRYPTO: trash
// decryption failed (wrong key?)", "E_CRYPTO: trash UTF-8 decoding failed: …".
Result<std::string> decrypt_trash_payload(std::string_view payload, const core::Key32& field_key);
// The decrypted snapshot, or the stored payload when it does not decrypt.
std::string trash_payload_text(std::string_view payload, const core::Key32& field_key);

// The json_object() argument list of a table whose catalogue row the shared
// delete snapshots (db/entities.hpp: its columns in order); any other table
// gets "'id', id".
std::string snapshot_columns(std::string_view table);
// The snapshot of one row of a table the catalogue marks fetchable (the nine
// that share the generic delete: credentials, licenses, contracts, documents,
// time_entries, infrastructure, risk_assessments, backup_solutions,
// infra_connections). A missing row is "Query returned no rows".
Result<std::string> fetch_entity_snapshot(db::Connection& conn, std::string_view table, std::string_view id);

// A copy of the field key, "E_AUTH: field key not available (vault locked?)"
// or the poison text.
Result<core::Key32> trash_field_key(AppState& state);

// Plural table names (found in older trash rows) mapped to entity-type words.
std::string canonical_entity_type(std::string_view stored);
// The table of an entity-type word (canonical or plural), or none.
std::optional<std::string_view> trash_table_for(std::string_view entity_type);
// Member tenant_id, else /ticket/tenant_id; an empty string counts as none.
std::optional<std::string> snapshot_tenant_id(const Json& snapshot);
// The first string among name, title, risk_name, software_name; else "".
std::string snapshot_display_name(const Json& snapshot);

// Whether a legal hold stands in the way of removing or restoring the record.
// A hold check that cannot be answered blocks: nothing is destroyed on doubt.
bool hold_blocks(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                 std::optional<std::string_view> tenant_id);
// The hold check of one trash row (stored type, decrypted or stored payload).
bool trash_entry_is_held(db::Connection& conn, std::string_view stored_type, std::string_view entity_id,
                         std::string_view payload_text);

// --- delete to trash -------------------------------------------------------

struct TrashDelete {
  std::string entity_type;  // entity-type word (or the plural table name); it fixes the table
  std::string entity_id;
  // The writer's own snapshot text; none: the row's snapshot_columns.
  std::optional<std::string> snapshot;
  // Snapshot member holding the display name (e.g. "task"); empty: snapshot_display_name.
  std::string name_member;
  // The deletes of vendors, services, incident runbooks and mail accounts ask no hold.
  bool check_hold = true;
  // Rows removed as part of a parent's delete (an item's connections) leave
  // the parent's entry as the only audit record.
  bool audit = true;
  // Statements (?1 the entity id) run in the savepoint before the record's own
  // DELETE: the rows that reference it and that its snapshot carries.
  std::vector<std::string> child_deletes = {};
  // Off for a record the caller already removed in the same savepoint, with
  // one statement for many rows (an item's connections): only its trash row
  // is written, from the snapshot given.
  bool delete_row = true;
};

// The delete-to-trash sequence on a connection whose key the caller checked:
// hold check (ensure_not_under_legal_hold: held, kLegalHoldRefusal; check
// failed, "E_DB: legal hold check failed: …"), snapshot, payload, then — in one savepoint — the trash row, the
// child deletes and the DELETE of the record (a failed DELETE leaves no trash
// row), then the audit entry "deleted" (unless `audit` is off).
Status move_to_trash(db::Connection& conn, const core::Key32& field_key, const TrashDelete& del);
// The same sequence for several records, one after another in their order, in
// one savepoint and with each statement prepared once; the audit entries
// follow in the same order. The trash rows, snapshots and audit entries are
// those of one move_to_trash per record, but a failure leaves none of the
// records moved.
Status move_all_to_trash(db::Connection& conn, const core::Key32& field_key, std::span<const TrashDelete> dels);
// The whole single-record delete command: field key, db lock, key unchanged,
// move_to_trash; answers null.
Result<Json> delete_to_trash_command(AppState& state, const TrashDelete& del);

// --- listing, purge, permanent deletion ------------------------------------

// Deletes the expired entries that no hold covers, each row and then the files
// its snapshot names; answers the count or the database's own text.
Result<std::int64_t> purge_expired_trash(db::Connection& conn, const core::Key32& field_key);
// The days from `today` (local date) to the date part of expires_at; 30 when
// that is no date.
std::int64_t days_remaining(std::string_view expires_at, std::chrono::sys_days today);

// `today` overrides the local date (dates::local_today(); tests).
Result<Json> get_trash(AppState& state, std::optional<std::chrono::sys_days> today = std::nullopt);
Result<Json> permanently_delete(AppState& state, const std::string& trash_id);
Result<Json> empty_trash(AppState& state);

void register_trash_commands(dispatch::Registry& r);

}  // namespace brisel::commands
