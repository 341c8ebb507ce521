#pragma once
// A tenant's backup solutions: table `backup_solutions` (created by the
// post-migration pass).
//
// The notes are stored only sealed in `notes_encrypted` under the field key;
// the plain `notes` column is a legacy value shown only when no sealed notes
// open. `is_overdue` is never stored: every answer computes it from
// `last_tested` and today's local date, so a solution turns overdue by the
// passing of time alone. `infra_id` names the protected infrastructure item;
// deleting that item detaches the solution and restoring the item links it
// again (the infrastructure delete and the trash restore do both).
#include <cstdint>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "commands/records/record_write.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// One backup solution as every command but the delete answers it; to_json
// writes the members in this order, absent values as null.
struct BackupSolution {
  std::string id;
  std::string tenant_id;
  std::optional<std::string> infra_id;
  std::string name;
  std::string type;
  std::optional<std::string> provider;
  std::optional<std::string> schedule;
  std::optional<std::int32_t> retention_days;
  std::optional<std::string> last_tested;
  std::optional<std::int32_t> rpo_hours;
  std::optional<std::int32_t> rto_hours;
  std::optional<std::string> notes;
  bool is_overdue = true;
  std::optional<std::string> last_restore_verification_date;
  std::optional<std::int32_t> restore_time_achieved_minutes;
  std::string integrity_check_status;
  std::string created_at;
  std::string updated_at;
};
Json to_json(const BackupSolution& b);

// Whether the last restore test is missing or too old: true without a text,
// for a text that dates::parse_flexible_date does not read, and when today
// (local date) lies 91 or more days after it; 90 days back and future dates
// are not overdue.
bool backup_test_overdue(const std::optional<std::string>& last_tested);

// One row holding the table's 18 columns under their own names, read with
// the field key (notes by record_support::notes_or_legacy). A column of
// another type is the reader's text.
Result<BackupSolution> backup_solution_from_row(const db::Statement& row, core::Decryptor& key);
// The row of `id` on a connection the caller holds; no row is
// "Query returned no rows", a row that does not read the reader's text.
Result<BackupSolution> load_backup_solution(db::Connection& conn, const std::string& id, const core::Key32& key);

// The tenant's solutions ordered by name (byte order); rows that do not read
// are left out.
Result<Json> get_backup_solutions(AppState& state, const std::string& tenant_id);
// `input` is a CreateBackupInput as the argument reader gives it. Answers the
// solution built from the input (times as RFC 3339 UTC), not read back.
Result<BackupSolution> insert_backup_solution(AppState& state, const Json& input, const AfterKeyFetch& after_key = {});
// The given members, one statement each, in one savepoint; answers the
// solution as read back. The key is fetched before the writes only for new
// notes.
Result<Json> update_backup_solution(AppState& state, const std::string& id, const Json& input,
                                    const AfterKeyFetch& after_key = {});
// To the trash (hold check, snapshot, audit "deleted"); answers null.
Result<Json> delete_backup_solution(AppState& state, const std::string& id);

// get_backup_solutions, create_backup_solution, update_backup_solution and
// delete_backup_solution.
void register_backup_solution_commands(dispatch::Registry& r);

}  // namespace brisel::commands
