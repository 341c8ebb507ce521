#pragma once
// The frame that every write of a record shares (credentials, licences,
// contracts, documents and their uploads, attachments, infrastructure,
// tickets, stopped timers, knowledge-base articles):
//
//   1. the caller fetches the field key (require_field_key) before it encrypts
//      anything, and prepares every value outside the lock;
//   2. write_record locks the db member ("E_AUTH: database not open" or the
//      poison text), then checks with ensure_vault_key_unchanged that the key
//      is still the one fetched, right before the first write, so no value
//      sealed under a key that a password change has replaced is stored;
//   3. it runs the caller's statements inside one named savepoint: a failure
//      of any of them rolls all of them back and is answered unchanged;
//   4. it releases the db member and only then writes the audit entry (which
//      takes the lock itself); a failing entry never fails the command and is
//      logged at Warn under the caller's target, after the write's own text
//      ("Audit log warning: …" unless the write names another).
//
// Lock order is always db, then field_key (the key check runs under db).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "brisel/core/decryptor.hpp"
#include "brisel/core/secret.hpp"
#include "commands/records/field_update.hpp"
#include "commands/records/support.hpp"
#include "db/connection.hpp"
#include "json/answer_text.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::string_view kAuditWarning = "Audit log warning: ";
inline constexpr std::string_view kAuditError = "Audit log error: ";

struct RecordAudit {
  std::string action;       // "created", "updated", …
  std::string entity_type;  // "credential", "license", …
  std::string entity_id;
  std::string entity_name;  // may be empty
  std::optional<std::string> details;
};

struct RecordWrite {
  std::string_view savepoint;   // a program constant of [A-Za-z0-9_]
  std::string_view log_target;  // e.g. "brisel_lib::commands::credentials"
  // Written after the lock is released, only when the statements succeeded;
  // none: this write has no audit entry. The body may still adjust it (a name
  // it read on the connection, say): it is written as it stands afterwards.
  std::optional<RecordAudit> audit;
  // The text a failed audit entry is logged after. Most record types warn;
  // the registers whose audit trail is part of their record (business
  // functions, services, problems) log "Audit log error: ".
  std::string_view audit_failure = kAuditWarning;
};

// The statements of one write, on the locked connection inside the savepoint.
using RecordBody = std::function<Status(db::Connection& conn)>;

// Steps 2 to 4 above with the key the caller fetched. Answers the first
// failure (lock, key check, savepoint, body, release) with nothing written.
Status write_record(AppState& state, const core::Key32& key, RecordWrite& write, const RecordBody& body);
// The same for a write that stores nothing sealed under the field key (a
// contract update without new notes, say): no key is fetched or checked.
Status write_record(AppState& state, RecordWrite& write, const RecordBody& body);

// The field-by-field update of the members `input` gives to the row `id`, for
// a field list without sealed members (no key is fetched): every statement
// runs in the write's savepoint, or none does.
Status update_plain_fields(AppState& state, std::string_view table, std::span<const FieldColumn> fields,
                           const std::string& id, const Json& input, RecordWrite& write,
                           UpdatedAt stamp = UpdatedAt::Stamp);

// A tenant's records: `select` (columns and table, "WHERE tenant_id = ?1"
// follows) read with one decryptor of the field key for every sealed column
// of every row, rows that `read` refuses left out, a failing step ending the
// list with the rows read so far (db::rows_as_json_array), then ordered by
// record_support::sort_records(first, second). A listing whose order is not
// two text members (a computed score, say) gives `order` instead, which sorts
// the records as read (in C++ too, for the reason sort_records gives).
struct TenantListing {
  std::string_view select;
  std::string_view first;
  std::string_view second;
  std::function<void(Json& records)> order = {};
};
using RowRead = std::function<Result<Json>(const db::Statement& row, core::Decryptor& key)>;
Result<Json> list_tenant_records(AppState& state, const std::string& tenant_id, const TenantListing& listing,
                                 const RowRead& read);

// The same listing written as its text while the rows are read, for record
// types whose rows carry long sealed notes (licences, contracts): a tree of
// values, each note a fresh allocation, costs more than opening the notes.
// `write` appends one row's record to `out` (opening sealed values into
// `opened`, a buffer kept from row to row) and answers its two order texts,
// or the error of a row that is left out. The records are in the order of
// sort_records on those texts, answered as one whole text.
struct RecordOrderTexts {
  std::optional<std::string> first;  // none: null, sorted last
  std::string second;
  // Before both texts: a higher rank first (a risk's probability × impact).
  std::int64_t rank = 0;
};
using RowWrite = std::function<Result<RecordOrderTexts>(std::string& out, std::string& opened, const db::Statement& row,
                                                        core::Decryptor& key)>;
Result<Answer> list_tenant_records_as_text(AppState& state, const std::string& tenant_id, std::string_view select,
                                           const RowWrite& write,
                                           record_support::FirstOrder order = record_support::FirstOrder::Ascending);
// One record read back through its listing's writer (`write` being a RowWrite
// bound to the row and key): its text read as a value, or the writer's error.
Result<Json> record_written_as_value(
    const std::function<Result<RecordOrderTexts>(std::string& out, std::string& opened)>& write);

// Runs right after a command has fetched its field key; tests use it to
// replace the key before the write, as a concurrent password change would.
using AfterKeyFetch = std::function<void()>;

// Logs a failed trace (audit entry, field-access entry, security event) as
// `text` followed by the error ("Audit log warning: {error}" by default) at
// Warn under `log_target`; success is silent.
void warn_if_failed(std::string_view log_target, const Status& trace, std::string_view text = kAuditWarning);

}  // namespace brisel::commands
