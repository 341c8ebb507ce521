// Revealing one secret of one credential, with its trace. The secret is
// answered even when a trace cannot be written; that is only logged.
#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/credentials/credentials.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/security/security_support.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kDecryptionFailed = "E_CRYPTO: decryption failed";

// The decrypted blob of column 0 of the one row of `st`, which must be present.
Result<core::SecretBytes> decrypt_first_column(db::Statement& st, const core::Key32& key) {
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(record_support::kNoRows));
  // A NULL column, meaning this secret was never stored, also ends here with the column type
  // error.
  if (st.column_type(0) != db::ColumnType::Blob) return fail(invalid_column(st, 0));
  auto plain = core::decrypt_bytes(st.column_blob(0), key);
  if (!plain) return fail(std::string(kDecryptionFailed));
  // Moved rather than copied, so no second buffer with the secret is made.
  return std::move(*plain);
}

// Only a view: the SecretBytes must stay alive and unchanged while the text is in use.
std::string_view text_of(const core::SecretBytes& b) {
  return {reinterpret_cast<const char*>(b.vec().data()), b.vec().size()};
}

}  // namespace

Result<Answer> decrypt_password(AppState& state, const std::string& id, record_support::SecretUse use) {
  BRISEL_TRY(auto key, require_field_key(state));
  // The secret and the name are declared outside the block because the traces and the answer need
  // them after the database lock is released.
  core::SecretBytes plain;
  std::string name;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_TRY(auto st, db.conn.prepare("SELECT password_encrypted, name FROM credentials WHERE id = ?1"));
    st.bind(1, id);
    BRISEL_TRY(plain, decrypt_first_column(st, key));
    // The statement still stands on the row that decrypt_first_column stepped to, so the name can
    // be read without another step.
    if (st.column_type(1) != db::ColumnType::Text) return fail(invalid_column(st, 1));
    name = *st.column_text(1);
    // Checked before the stamp and the traces, so an unreadable password leaves neither.
    if (!record_support::is_utf8(text_of(plain))) return fail(std::string("E_CRYPTO: invalid password data"));
    // datetime('now') writes UTC with the largest unit first, so text order is time order, which
    // the listing's newest-first sort depends on. A failed stamp is logged and the reveal goes on.
    if (auto r = db.conn.execute("UPDATE credentials SET last_used = datetime('now') WHERE id = ?1", id); !r)
      logging::warn(kCredentialsLog, "last_used Update fehlgeschlagen: {}", r.error());
  }
  // Three separate traces, each with its own warning, so one that fails does not keep the next
  // from being written. The use changes only the audit action; the other two are the same for
  // every purpose.
  warn_if_failed(kCredentialsLog, write_audit_entry(state.db, record_support::secret_use_action(use), "credential", id,
                                                    name, std::nullopt));
  warn_if_failed(kCredentialsLog, log_field_access(state.db, "credential", id, "password"));
  warn_if_failed(kCredentialsLog, record_security_event(state.db, "CREDENTIAL_READ", "low", "credential", id, name,
                                                        "Password decrypted/copied"));
  return secret_text_answer(text_of(plain));
}

// Lighter than a password reveal: it leaves a field access entry but no last_used stamp, audit
// entry or security event. A missing row or failed decryption returns from the block before that
// entry is written.
Result<Answer> decrypt_notes(AppState& state, const std::string& id) {
  BRISEL_TRY(auto key, require_field_key(state));
  core::SecretBytes plain;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_TRY(auto st, db.conn.prepare("SELECT notes_encrypted FROM credentials WHERE id = ?1"));
    st.bind(1, id);
    BRISEL_TRY(plain, decrypt_first_column(st, key));
  }
  // The notes were opened, so the access counts even when they are unreadable.
  warn_if_failed(kCredentialsLog, log_field_access(state.db, "credential", id, "notes"));
  if (!record_support::is_utf8(text_of(plain))) return fail(std::string("E_CRYPTO: invalid notes data"));
  return secret_text_answer(text_of(plain));
}

}  // namespace brisel::commands
