#pragma once
// A tenant's contracts: table `contracts` (created by the core schema).
//
// The notes are stored only in `notes_encrypted` under the field key; the
// plain `notes` column is a legacy value shown only when no encrypted notes
// decrypt. `next_cancellation_date` holds what compute_next_cancellation_date
// gives for the stored start, term and notice ("%Y-%m-%d" or NULL), written at
// creation and at the end of every update; reads never recompute it, so a
// stored date ages until the contract is next updated.
#include <string>

#include "app_state.hpp"
#include "commands/records/record_write.hpp"
#include "json/answer_text.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// The Contract records of a tenant, ordered by next_cancellation_date (NULL
// last), then title; rows that do not fit the record are left out.
Result<Answer> get_contracts(AppState& state, const std::string& tenant_id);
// `input` is a CreateContractInput as the argument reader gives it.
Result<Json> create_contract(AppState& state, const Json& input, const AfterKeyFetch& after_key = {});
// The given members after an entity version, then the recomputed next
// cancellation date, all in one savepoint; answers the contract as read back.
Result<Json> update_contract(AppState& state, const std::string& id, const Json& input,
                             const AfterKeyFetch& after_key = {});
// To the trash (hold check, snapshot, audit "deleted"); answers null.
Result<Json> delete_contract(AppState& state, const std::string& id);

void register_contracts_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
