#pragma once
// The one writer of `credentials` rows. Three commands create credentials
// (create_credential, the import's rows, the browser extension's intake);
// each gathers its values, seals them here, and inserts the row here on the
// connection and inside the transaction or savepoint it holds itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brisel/core/secret.hpp"
#include "result.hpp"

namespace brisel::commands {

// A one-time-code secret as entered: none for none or a blank text, else the
// normalised secret sealed (or the normaliser's message).
Result<std::optional<std::vector<std::uint8_t>>> seal_otp_secret(const std::optional<std::string>& entered,
                                                                 const core::Key32& key);

// When the row's password_changed_at is set.
enum class PasswordChangedAt {
  Now,    // datetime('now') of the database, whether or not there is a password
  Given,  // the text of CredentialInput::password_changed_at (none: NULL)
};

// The members of a new credential as its creator gives them, secrets in plain.
struct CredentialInput {
  std::string id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> url;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> notes;
  std::optional<std::string> otp_secret;  // as entered (see seal_otp_secret)
  std::optional<std::string> tags;
  std::int64_t rotation_days = 0;
  PasswordChangedAt changed = PasswordChangedAt::Now;
  std::optional<std::string> password_changed_at;
  std::string sync_id;
  std::optional<std::string> import_id;
};

using SealedColumn = std::optional<std::vector<std::uint8_t>>;

// The row as stored: the secrets sealed under the field key, the strength
// score of the password (none without one).
struct CredentialRow {
  CredentialInput in;
  SealedColumn password_encrypted;
  SealedColumn notes_encrypted;
  SealedColumn otp_secret_encrypted;
  std::optional<std::int64_t> strength;
};

// Seals password, notes and one-time-code secret in this order; the first
// failure is answered with its own text.
Result<CredentialRow> seal_credential(CredentialInput in, const core::Key32& key);

// The INSERT of the row. `run(sql, args...)` runs one statement with its
// arguments bound as ?1, ?2, … (db::Connection::execute, or the import's
// statement cache).
std::string_view credential_insert_sql(PasswordChangedAt changed);
template <class Run>
Status insert_credential_row(const CredentialRow& row, Run&& run) {
  const CredentialInput& c = row.in;
  auto insert = [&](const auto&... changed_at) {
    return run(credential_insert_sql(c.changed), c.id, c.tenant_id, c.name, c.type, c.url, c.host, c.port, c.username,
               row.password_encrypted, row.notes_encrypted, row.otp_secret_encrypted, c.tags, row.strength,
               c.rotation_days, c.sync_id, c.import_id, changed_at...);
  };
  if (c.changed == PasswordChangedAt::Now) return insert();
  return insert(c.password_changed_at);
}

}  // namespace brisel::commands
