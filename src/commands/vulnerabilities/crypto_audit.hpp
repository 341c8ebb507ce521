#pragma once
// The cryptography audit report: how the stored credentials are protected,
// vault-wide, from the plain columns of `credentials` (encryption_algorithm,
// last_crypto_review, password_changed_at). No secret is read or opened,
// nothing is stored and nothing is audited.
//
// Answer, members in byte order of their names: aes256_gcm_count (marked
// "AES-256-GCM" or unmarked), compliance_score, encryption_standard
// ("AES-256-GCM"), kdf ("Argon2id"), needs_crypto_review (never reviewed, or
// last reviewed more than 365 days ago), old_passwords_over_365d (a known
// change more than 365 days ago), total_credentials. The two ages compare
// the stored text with the database's UTC now minus 365 days.
#include <cstdint>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// The AES-256-GCM share in whole percent, truncated (29 of 100 is 28, as
// 29 / 100 * 100 is 28.999… in double precision); 100 when there is nothing
// to count.
std::int32_t crypto_compliance_score(std::int32_t aes256_gcm_count, std::int32_t total);

// Under one hold of the db lock; a count that cannot be read is the answer
// (the database's text), never a 0 that would read as a perfect score.
Result<Json> get_crypto_audit_report(AppState& state);

}  // namespace brisel::commands
