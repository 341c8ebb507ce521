// Changing a licence and revealing its key.
#include "app_state.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/licenses/licenses.hpp"
#include "commands/licenses/rows.hpp"
#include "commands/records/field_update.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/security/security_support.hpp"
#include "commands/trash/versioning.hpp"
#include "dates/clock.hpp"

namespace brisel::commands {

// Prepares all changes outside the database, applies them in one write and then reads the licence
// back, so the answer shows the stored row with its untouched members too.
Result<Json> update_license(AppState& state, const std::string& id, const Json& in, const AfterKeyFetch& after_key) {
  BRISEL_TRY(auto key, require_field_key(state));
  if (after_key) after_key();
  // Every secret is sealed before the first write, so a failing encryption
  // leaves nothing behind.
  static constexpr FieldColumn kFields[] = {
      {"software_name", "software_name", FieldKind::Text}, {"license_key", "license_key_encrypted", FieldKind::Sealed},
      {"type", "type", FieldKind::Text},                   {"expires_at", "expires_at", FieldKind::Text},
      {"cost", "cost", FieldKind::Real},                   {"cost_interval", "cost_interval", FieldKind::Text},
      {"assigned_to", "assigned_to", FieldKind::Text},     {"vendor", "vendor", FieldKind::Text},
      {"notes", "notes_encrypted", FieldKind::SealedNotes},
  };
  // Each table entry pairs an input member with its column. The names differ for the two secrets:
  // license_key goes to license_key_encrypted and notes to notes_encrypted, both sealed with the
  // key passed here.
  BRISEL_TRY(auto changes, prepare_field_changes("licenses", std::span<const FieldColumn>(kFields), in, &key));
  const std::string changed = changed_fields_text(changes);

  RecordWrite write{"update_license", kLicensesLog, RecordAudit{"updated", "license", id, "", {}}};
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) -> Status {
    // With nothing to change, no version is recorded and no UPDATE runs, but the command still
    // goes on to the read-back. An unknown id is therefore reported there, as a missing row.
    if (changes.empty()) return {};
    // Must come before the changes are applied, since the version has to hold the previous state;
    // `changed` tells it which fields are about to differ.
    BRISEL_CHECK(record_entity_version(conn, "license", id, changed));
    return apply_field_changes(conn, id, changes);
  }));

  // The db member is taken anew for the read-back, after write_record has finished with it.
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kLicenseColumns) + "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(record_support::kNoRows));
  core::Decryptor decryptor(key);
  return read_license_row(st, decryptor, dates::local_today());
}

// Opens the key first, then writes the traces, then checks the text. A licence that is missing,
// has no key or does not decrypt returns early and leaves no trace, because nothing was revealed.
Result<Json> decrypt_license_key(AppState& state, const std::string& id, record_support::SecretUse use) {
  BRISEL_TRY(auto key, require_field_key(state));
  // Declared outside the block so that the opened key outlives the lock and the statement. The
  // block ends before the traces, which are given state.db themselves and need it released.
  core::SecretBytes plain;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_TRY(auto st, db.conn.prepare("SELECT license_key_encrypted FROM licenses WHERE id = ?1"));
    st.bind(1, id);
    BRISEL_TRY(bool row, st.step());
    if (!row) return fail(std::string(record_support::kNoRows));
    // This also covers a licence without a key: its column is NULL, not a blob, so the answer is a
    // column type error and not an empty text.
    if (st.column_type(0) != db::ColumnType::Blob) return fail(invalid_column(st, 0));
    auto opened = core::decrypt_bytes(st.column_blob(0), key);
    if (!opened) return fail(std::string("E_CRYPTO: decryption failed"));
    plain = std::move(*opened);
  }
  // The reveal is on record before the answer, also when the key turns out
  // not to be text.
  warn_if_failed(kLicensesLog,
                 write_audit_entry(state.db, record_support::secret_use_action(use), "license", id, "", std::nullopt));
  // Each trace is handed to warn_if_failed separately, so one that fails stops neither the next
  // one nor the answer.
  warn_if_failed(kLicensesLog, log_field_access(state.db, "license", id, "license_key"));
  warn_if_failed(kLicensesLog, record_security_event(state.db, "CREDENTIAL_READ", "low", "license", id, "",
                                                     "License key decrypted/copied"));
  std::string text(plain.vec().begin(), plain.vec().end());
  // JSON strings have to be UTF-8, so a key of other bytes is refused here and not put into the
  // answer.
  if (!record_support::is_utf8(text)) return fail(std::string("E_VALIDATION: invalid data"));
  return Json(std::move(text));
}

}  // namespace brisel::commands
