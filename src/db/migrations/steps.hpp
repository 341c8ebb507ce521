#pragma once
// The operations of the numbered schema steps and the lists of the pass.
#include <span>
#include <string_view>

#include "db/connection.hpp"
#include "db/db_error.hpp"

namespace brisel::db::steps {

DbStatus initial_schema(Connection& conn);            // 1
DbStatus tenant_extended(Connection& conn);           // 2
DbStatus tickets_and_timers(Connection& conn);        // 3
DbStatus iso_compliance(Connection& conn);            // 4
DbStatus kb_and_otp(Connection& conn);                // 5
DbStatus external_api_credentials(Connection& conn);  // 6
DbStatus invoicing(Connection& conn);                 // 7
DbStatus rmm_sync_jobs(Connection& conn);             // 8
DbStatus invoice_sync_state(Connection& conn);        // 9

// Post-migration pass: the fallback `settings`, the column additions, the
// indexes and the three late tables, in that order of use.
extern const std::string_view kSettingsFallback;
std::span<const std::string_view> safe_columns();
std::span<const std::string_view> pass_indexes();
extern const std::string_view kLateTables;

// Runs one ALTER … ADD COLUMN; an error containing "duplicate column" counts as done.
DbStatus add_column_tolerating_duplicate(Connection& conn, std::string_view statement);
// Runs a batch; the first error is the step's Sqlite error.
DbStatus batch(Connection& conn, std::string_view sql);

}  // namespace brisel::db::steps
