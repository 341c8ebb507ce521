#pragma once
// The disaster-recovery test register: the restore and failover tests a
// provider plans and runs, with their recovery targets beside the values
// reached. Nothing is encrypted or computed; every text is stored as given.
// Logs under brisel_lib::commands::dr_testing.
#include <optional>
#include <string>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// One row of dr_tests as it is answered: the fourteen columns under their
// names in table order, null for NULL (no member is ever left out).
using DrTest = Json;

// One result row holding the fourteen columns by name; a NULL where a text is
// required, a text where an integer is, or an integer beyond 32 bits is the
// row's read error.
Result<DrTest> dr_test_from_row(const db::Statement& row);
// The test with that id on a locked connection; "Query returned no rows".
Result<DrTest> load_dr_test(db::Connection& conn, const std::string& id);

// Newest first; with a tenant only that tenant's, else every test. Rows that
// cannot be read are left out.
Result<Json> get_dr_tests(AppState& state, const std::optional<std::string>& tenant_id);
// `input`: a CreateDrTestInput as the argument reader answers it (every
// member present, null when not given).
Result<Json> create_dr_test(AppState& state, const Json& input);
// `input`: an UpdateDrTestInput. The given members are written together or
// not at all; the answer is the row as read back.
Result<Json> update_dr_test(AppState& state, const std::string& id, const Json& input);
Result<Json> delete_dr_test(AppState& state, const std::string& id);

void register_dr_testing_commands(dispatch::Registry& r);

}  // namespace brisel::commands
