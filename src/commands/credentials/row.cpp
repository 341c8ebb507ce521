/*
 * Turns a credential's plain values into the form its table stores and picks the INSERT that
 * writes it. The secrets are sealed first and the first error ends the work, so a row comes back
 * whole or not at all. The SQL chosen here is run by insert_credential_row, which binds the
 * members by position.
 */
#include "commands/credentials/row.hpp"

#include "brisel/core/password_strength.hpp"
#include "commands/credentials/credentials.hpp"
#include "commands/records/support.hpp"

namespace brisel::commands {

namespace {

// The column order must stay that of the arguments in insert_credential_row. This text stops at
// ?16 because the database supplies the time; the other one takes it as ?17.
constexpr std::string_view kInsertChangedNow =
    "INSERT INTO credentials (id, tenant_id, name, type, url, host, port, username, password_encrypted, "
    "notes_encrypted, otp_secret_encrypted, tags, strength, rotation_days, sync_id, import_id, password_changed_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, datetime('now'))";
constexpr std::string_view kInsertChangedGiven =
    "INSERT INTO credentials (id, tenant_id, name, type, url, host, port, username, password_encrypted, "
    "notes_encrypted, otp_secret_encrypted, tags, strength, rotation_days, sync_id, import_id, password_changed_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

}  // namespace

Result<SealedColumn> seal_otp_secret(const std::optional<std::string>& entered, const core::Key32& key) {
  if (!entered || is_blank_otp_secret(*entered)) return SealedColumn();
  BRISEL_TRY(auto normalized, normalize_otp_secret(*entered));
  return record_support::seal(normalized, key);
}

Result<CredentialRow> seal_credential(CredentialInput in, const core::Key32& key) {
  CredentialRow row;
  BRISEL_TRY(row.password_encrypted, record_support::seal(in.password, key));
  BRISEL_TRY(row.notes_encrypted, record_support::seal(in.notes, key));
  BRISEL_TRY(row.otp_secret_encrypted, seal_otp_secret(in.otp_secret, key));
  if (in.password) row.strength = core::password_strength_score(*in.password);
  // Moved last: the sealing and the score above still read the plain values from `in`.
  row.in = std::move(in);
  return row;
}

std::string_view credential_insert_sql(PasswordChangedAt changed) {
  return changed == PasswordChangedAt::Now ? kInsertChangedNow : kInsertChangedGiven;
}

}  // namespace brisel::commands
