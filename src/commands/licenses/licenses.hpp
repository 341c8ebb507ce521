#pragma once
// Customer software licences: table `licenses` (created by the core schema).
//
// The licence key and the notes are stored only in `license_key_encrypted`
// and `notes_encrypted` under the field key (nonce, ciphertext, tag); the
// plain `notes` column is a legacy value, never written with text here and
// shown only when no encrypted notes decrypt. A License answer never carries
// the key: only `has_license_key`. The key leaves the back end through
// decrypt_license_key alone, which leaves an audit entry ("revealed" or
// "copied", as the caller says), a field-access entry and a chained
// CREDENTIAL_READ event for every reveal.
#include <string>

#include "app_state.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "json/answer_text.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// The License records of a tenant, ordered by expires_at (as text, NULL
// last), then software_name; rows that do not fit the record are left out.
Result<Answer> get_licenses(AppState& state, const std::string& tenant_id);
// `input` is a CreateLicenseInput as the argument reader gives it (every
// member present, null when absent).
Result<Json> create_license(AppState& state, const Json& input, const AfterKeyFetch& after_key = {});
// Writes the given members of an UpdateLicenseInput after recording the
// previous state as an entity version, all in one savepoint; answers the
// licence as read back.
Result<Json> update_license(AppState& state, const std::string& id, const Json& input,
                            const AfterKeyFetch& after_key = {});
// To the trash (hold check, snapshot, audit "deleted"); answers null.
Result<Json> delete_license(AppState& state, const std::string& id);
// The stored key in plain text, with the three traces of the reveal.
Result<Json> decrypt_license_key(AppState& state, const std::string& id,
                                 record_support::SecretUse use = record_support::SecretUse::Copy);

void register_licenses_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
