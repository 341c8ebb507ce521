#pragma once
// Data classification: the provider's ordered register of classification
// levels (table `classification_policies`, no updated_at), and the stamp of
// one level text on a credential, licence, document or infrastructure item
// (their `classification` column).
//
// The handling attributes of a policy (requires_encryption, export_allowed,
// retention_days) are stored and answered only; nothing else reads them, and
// the text classify_entity stores is not compared with the registered levels.
// Deleting a policy leaves the records that carry its level as they are.
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::string_view kDataClassificationLog = "brisel_lib::commands::data_classification";

// Every readable policy ordered by sort_order (ties in storage order).
Result<Json> get_classification_policies(AppState& state);
// `input` is a CreateClassificationPolicyInput as the argument reader gives
// it; answers the ClassificationPolicy built from it, not read back.
Result<Json> create_classification_policy(AppState& state, const Json& input);
// The members `input` gives (their statements set no updated_at), the audit
// entry "updated" (also for an unknown id), then the policy as read back.
Result<Json> update_classification_policy(AppState& state, const std::string& id, const Json& input);
// A plain delete; an unknown id answers null and still audits.
Result<Json> delete_classification_policy(AppState& state, const std::string& id);
// Stamps `classification` on the record `entity_id` of the table that
// `entity_type` names in a fixed map ("credential"/"credentials",
// "license"/"licenses", "document"/"documents", "infrastructure"); any other
// text is refused. An unknown id changes nothing and still audits.
Result<Json> classify_entity(AppState& state, const std::string& entity_type, const std::string& entity_id,
                             const std::string& classification);

}  // namespace brisel::commands
