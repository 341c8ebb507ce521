/*
 * Moves the open vault to a new master password, either with the old password or after a recovery.
 * Both commands obtain the database key and the current field key and hand them to
 * change_password_core. That function makes new salts and keys, re-encrypts the fields in one
 * transaction, writes vault.json.tmp before the commit and renames it over vault.json afterwards.
 * The database key itself stays the same; only its wrap changes. Locks are taken in the order
 * VAULT_FILES_LOCK, VAULT_JSON_LOCK, AppState members.
 */
#include "commands/auth/password_change.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/password_strength.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/auth/session.hpp"
#include "commands/auth/reencrypt.hpp"
#include "dates/rfc3339.hpp"
#include "db/field_key.hpp"
#include "db/vault_db.hpp"
#include "dispatch/dispatcher.hpp"
#include "fs/safe_file.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPasswordChangeLog = "brisel_lib::commands::auth::master_password";
constexpr int kMinimumNewScore = 51;
constexpr std::string_view kTooWeak = "E_VALIDATION: new password is too weak";
constexpr std::string_view kOldPasswordWrong = "E_AUTH: old password is incorrect";
constexpr std::string_view kNoRecoverySession = "E_AUTH: no recovery session active";
constexpr std::string_view kNoFieldKeyForReset =
    "E_CRYPTO: field key unavailable \u2014 recovery key predates field encryption";

// The wraps of the other unlock methods, which open with the old keys only.
constexpr std::array<std::string_view, 16> kRemovedMembers = {
    "recovery_encrypted_db_key", "recovery_encrypted_field_key", "recovery_salt",
    "phone_encrypted_db_key",    "phone_encrypted_field_key",    "phone_totp_secret",
    "phone_device_id",           "phone_salt",                   "yubikey_encrypted_db_key",
    "yubikey_encrypted_field_key", "yubikey_public_id",          "yubikey_salt",
    "biometric_encrypted_db_key", "biometric_encrypted_field_key", "biometric_credential_id",
    "biometric_salt"};

// Reads errno when called, so it has to follow the failing system call before anything else can
// overwrite it.
std::string errno_text() { return paths::os_error_text(errno); }

// Replaces the whole file through the safe writer (flushed to the disk);
// the error without its "E_IO: ", which the caller's text carries.
Status write_durably(const fs::path& file, std::string_view bytes) {
  // The prefix is six characters long: "E_IO: disk full" becomes "disk full", and the caller
  // answers "E_IO: vault.json write failed (no data lost): disk full" with the code named once.
  auto r = files::write_file(file, bytes);
  if (!r && r.error().starts_with("E_IO: ")) return fail(r.error().substr(6));
  return r;
}

// Makes a rename inside `dir` durable.
void fsync_dir(const fs::path& dir) {
  // A failure is only logged, because the rename has already taken effect by then. The descriptor
  // is closed after the log line so that close cannot change the errno being reported.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0)
    logging::warn(kPasswordChangeLog, "fsync des Tresor-Ordners fehlgeschlagen: {}", errno_text());
  if (fd >= 0) ::close(fd);
}

}  // namespace

namespace auth {

// vault.json.tmp over vault.json, made durable.
Status promote_tmp(const fs::path& dir) {
  // An error from the fault point is returned just as a failed rename would be, with
  // vault.json.tmp still in place.
  if (auto r = password_change_fault_point("rename"); !r) return r;
  if (std::rename((dir / "vault.json.tmp").c_str(), (dir / "vault.json").c_str()) != 0) return fail(errno_text());
  fsync_dir(dir);
  return {};
}

}  // namespace auth

namespace {

// The strict handler makes dump throw on a string that is not valid UTF-8. The exception becomes
// an error result here, so the caller leaves by its normal error path and the transaction rolls
// back.
Result<std::string> pretty_text(const nlohmann::json& value) {
  try {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(e.what()));
  }
}

// Field key and folder of the open vault; the field key decides whether a
// vault is open at all.
struct OpenVault {
  core::Key32 field_key;
  fs::path dir;
};
// The key is read at one moment and may be outdated by the time it is used, which is why
// change_password_core compares it again under its own locks.
Result<OpenVault> open_vault_keys(AppState& state) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto dir, open_vault_dir(state));
  // Without its folder the metadata that belongs to the open database is
  // unknown; rewriting some other vault.json would lock that vault out.
  if (!dir) return fail(std::string(kVaultLocked));
  return OpenVault{std::move(key), std::move(*dir)};
}

// The old key is wiped before the new one takes its place. change_password_core calls this while
// it still holds the database.
Status store_field_key(AppState& state, const core::Key32& key) {
  BRISEL_TRY(auto slot, state.field_key.lock());
  if (slot->has_value()) (*slot)->wipe();
  *slot = key;
  return {};
}

// Lets a failed reset be tried again without repeating the recovery.
Status put_back_recovery_key(AppState& state, const core::Key32& key) {
  BRISEL_TRY(auto slot, state.recovery_db_key.lock());
  *slot = key;
  return {};
}

}  // namespace

namespace auth {

// Edits the object in place, so members not named here, such as created_at and
// onboarding_complete, survive the change.
void rebuild_vault_meta(nlohmann::json& meta, const std::string& password_hash,
                        const std::array<std::uint8_t, core::kSaltLen>& kdf_salt,
                        const std::vector<std::uint8_t>& wrapped_db_key, const core::Key32& old_field_key,
                        const core::Key32& new_field_key) {
  meta["master_password_hash"] = password_hash;
  meta["key_derivation_salt"] = core::hex_encode(kdf_salt);
  meta["encrypted_db_key"] = core::base64_encode(wrapped_db_key);
  // member_text points into meta itself, so the new value is completed in renewed before the
  // member is assigned or erased. Codes that cannot be decoded or re-encrypted are dropped, as
  // nothing could read them under the new field key.
  if (const auto* codes = member_text(meta, "totp_backup_codes")) {
    std::optional<std::string> renewed;
    if (auto sealed = core::base64_decode(*codes)) {
      if (auto value = reencrypt_value(*sealed, old_field_key, new_field_key)) renewed = core::base64_encode(*value);
    }
    if (renewed) {
      meta["totp_backup_codes"] = std::move(*renewed);
    } else {
      logging::warn(kPasswordChangeLog, "totp_backup_codes nicht re-encryptbar \u2014 werden entfernt");
      meta.erase("totp_backup_codes");
    }
  }
  // Erasing a name that is not there does nothing, so unlock methods that were never set up need
  // no check.
  for (auto name : kRemovedMembers) meta.erase(std::string(name));
}

// The caller holds VAULT_FILES_LOCK and passes keys that belong to the open vault. The commit is
// the turning point: until then the old vault.json matches the database and each error leaves the
// old password valid; from then on vault.json.tmp is the matching file.
Status change_password_core(AppState& state, std::string_view new_password, const core::Key32& db_key,
                            const core::Key32& old_field_key, const fs::path& vault_dir) {
  std::lock_guard<std::mutex> hold(VAULT_JSON_LOCK);
  // A change that waited here behind another one holds the key that one
  // replaced; it must not run with it.
  BRISEL_CHECK(ensure_vault_key_unchanged(state, old_field_key));

  const fs::path meta_path = vault_dir / "vault.json";
  const fs::path bak_path = vault_dir / "vault.json.bak";
  const fs::path tmp_path = vault_dir / "vault.json.tmp";
  // The raw text is kept besides the parsed object, so that vault.json.bak receives the old
  // content unchanged and not a reformatted copy.
  auto old_text = paths::read_text_file(meta_path);
  if (!old_text) return fail("E_NOT_FOUND: no vault found");
  auto meta = nlohmann::json::parse(*old_text, nullptr, false);
  if (!meta.is_object()) return fail("E_VALIDATION: vault metadata corrupted");

  // Every key derivation before the database is locked.
  auto hash = core::hash_password(core::bytes_of(new_password));
  if (!hash) return fail(hash.error().text());
  // Two independent salts are drawn: this one goes into vault.json and leads to the KEK,
  // field_salt is handed to the re-encryption and never enters vault.json. Being random, they give
  // new keys even if the new password equals the old one.
  std::array<std::uint8_t, core::kSaltLen> kdf_salt{};
  core::random_bytes(kdf_salt);
  auto kek = core::derive_key(core::bytes_of(new_password), kdf_salt);
  if (!kek) return fail(kek.error().text());
  // The same database key is wrapped under the new KEK, so the database file needs no new key;
  // only the encrypted fields inside it are rewritten.
  auto wrapped = core::wrap_key(db_key, *kek);
  if (!wrapped) return fail(wrapped.error().text());
  std::array<std::uint8_t, core::kSaltLen> field_salt{};
  core::random_bytes(field_salt);
  auto new_field_key = db::derive_field_key(new_password, field_salt);
  if (!new_field_key) return fail(new_field_key.error().text());

  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    db::Connection& conn = db.conn;
    // The derivations above ran without the database, so the open vault may have changed since the
    // first comparison. It is repeated now that the connection is held.
    BRISEL_CHECK(ensure_vault_key_unchanged(state, old_field_key));

    BRISEL_CHECK(password_change_fault_point("begin"));
    // Every early return below rolls the transaction back.
    BRISEL_TRY(auto tx, db::Transaction::begin(conn));

    // Comes before the file steps: if a field cannot be re-encrypted, neither the backup nor
    // vault.json.tmp has been written.
    if (auto r = reencrypt_all_fields({conn, old_field_key, *new_field_key, field_salt}); !r) {
      return fail("E_CRYPTO: password change aborted (no data lost): " + r.error());
    }
    // and_then runs the write only if the fault point reports no error; the later steps are built
    // the same way. A failure returns before the commit and so undoes the re-encryption.
    if (auto r = password_change_fault_point("backup").and_then([&] { return write_durably(bak_path, *old_text); });
        !r) {
      return fail("E_IO: vault.json backup failed (no data lost): " + r.error());
    }
    rebuild_vault_meta(meta, *hash, kdf_salt, *wrapped, old_field_key, *new_field_key);
    auto new_text = password_change_fault_point("serialize").and_then([&] { return pretty_text(meta); });
    if (!new_text) return fail("E_IO: vault metadata serialization failed (no data lost): " + new_text.error());
    // Has to be on disk before the commit. If the process stopped between commit and rename,
    // vault.json would still hold the old hash while the fields need the new password; this file
    // then carries the matching metadata.
    if (auto r = password_change_fault_point("write_tmp").and_then([&] { return write_durably(tmp_path, *new_text); });
        !r) {
      return fail("E_IO: vault.json write failed (no data lost): " + r.error());
    }
    if (auto r = password_change_fault_point("commit").and_then([&] { return tx.commit(); }); !r) {
      // After a failed commit the temporary file describes keys the database does not use, so it
      // must not stay. That it is already gone is no reason for a warning.
      if (std::remove(tmp_path.c_str()) != 0 && errno != ENOENT) {
        logging::warn(kPasswordChangeLog, "vault.json.tmp aufraeumen fehlgeschlagen: {}", errno_text());
      }
      return fail("E_DB: password change commit failed (no data lost): " + r.error());
    }
    // An error here returns with the database committed and vault.json.tmp not yet renamed.
    BRISEL_CHECK(password_change_fault_point("committed"));

    if (auto r = promote_tmp(vault_dir); !r) {
      // The database is under the new field key now: the open vault goes on
      // with it, and the next unlock promotes vault.json.tmp.
      if (auto stored = store_field_key(state, *new_field_key); !stored) return stored;
      const std::string text = fmt::format(
          "E_IO: CRITICAL: database re-encrypted but vault.json swap failed: {}. Recovery: rename '{}' to '{}' "
          "manually, then unlock with the NEW password. The old metadata is preserved at '{}'.",
          r.error(), paths::path_text(tmp_path), paths::path_text(meta_path), paths::path_text(bak_path));
      logging::error(kPasswordChangeLog, "{}", text);
      // The command reports a failure although the new password is already the one that fits the
      // database. vault.json.bak is left in place, since the message refers to it.
      return fail(text);
    }
    // The backup is dropped only once the new vault.json is in place. A backup that cannot be
    // removed does not undo the change, so it is just logged.
    if (std::remove(bak_path.c_str()) != 0) {
      logging::warn(kPasswordChangeLog, "vault.json Backup loeschen fehlgeschlagen: {}", errno_text());
    }
    // Stored before the connection is released, so a command waiting for the database does not
    // meet re-encrypted fields while the old key is still in the slot.
    BRISEL_CHECK(store_field_key(state, *new_field_key));
  }

  {
    BRISEL_TRY(auto db, state.db.lock());
    // The connection is locked anew after the previous block has let it go, and the session may
    // have been closed in between, hence the test for an empty slot. Devices without a fingerprint
    // keep their rows.
    if (*db) {
      // The paired phones' unlock wraps are gone from vault.json.
      if (auto r = (*db)->exec("DELETE FROM devices WHERE fingerprint IS NOT NULL"); !r) {
        logging::warn(kPasswordChangeLog, "2FA-Geraete entfernen nach Passwortwechsel fehlgeschlagen: {}", r.error());
      }
    }
  }
  // Called outside the block above because it is given state.db and not the open connection. The
  // password is already changed, so a failed entry is only logged.
  if (auto r = write_audit_entry(state.db, "password_changed", "auth", "", "Master-Passwort ge\u00e4ndert", std::nullopt);
      !r) {
    logging::warn(kPasswordChangeLog, "Audit log warning: {}", r.error());
  }
  return {};
}

}  // namespace auth

Result<Json> change_master_password(AppState& state, const std::string& old_password, const std::string& new_password) {
  std::lock_guard<std::mutex> files(auth::VAULT_FILES_LOCK);  // no restore meanwhile
  if (core::password_strength_score(new_password) < kMinimumNewScore) return fail(std::string(kTooWeak));
  // Settled before the old password is looked at: a locked app answers the
  // same whatever password it is sent.
  BRISEL_TRY(auto open, open_vault_keys(state));

  // Read from the folder of the open vault, which need not be the default one. This copy only
  // supplies hash, salt and wrap for the check; change_password_core reads the file again under
  // VAULT_JSON_LOCK before rewriting it.
  auto text = paths::read_text_file(open.dir / "vault.json");
  if (!text) return fail("E_NOT_FOUND: no vault found");
  auto meta = auth::parse_vault_meta(*text);
  if (!meta) return fail("E_VALIDATION: vault metadata corrupted");
  // A wrong old password ends here, counted by the lock-out, before any key is derived from it.
  BRISEL_CHECK(auth::check_password_gated(old_password, meta->master_password_hash, kOldPasswordWrong));
  BRISEL_TRY(auto salt, auth::decode_salt(meta->key_derivation_salt, "E_VALIDATION: invalid salt",
                                          "E_VALIDATION: salt has invalid length"));
  auto kek = core::derive_key(core::bytes_of(old_password), salt);
  if (!kek) return fail(kek.error().text());
  const auto wrapped = core::base64_decode(meta->encrypted_db_key);
  if (!wrapped) return fail("E_VALIDATION: encrypted db key invalid");
  auto db_key = core::unwrap_key(*wrapped, *kek);
  // The password has already matched the hash, so a failure at this point speaks for damaged
  // metadata and gets a different text from a wrong password.
  if (!db_key) return fail("E_CRYPTO: db key decryption failed");

  BRISEL_CHECK(auth::change_password_core(state, new_password, *db_key, open.field_key, open.dir));
  return Json(nullptr);
}

// No old password is asked for: the database key left in recovery_db_key by a recovery stands in
// for it.
Result<Json> reset_master_password_after_recovery(AppState& state, const std::string& new_password) {
  std::lock_guard<std::mutex> files(auth::VAULT_FILES_LOCK);  // no restore meanwhile
  if (core::password_strength_score(new_password) < kMinimumNewScore) return fail(std::string(kTooWeak));
  core::Key32 db_key;
  {
    BRISEL_TRY(auto slot, state.recovery_db_key.lock());
    if (!slot->has_value()) return fail(std::string(kNoRecoverySession));
    // The key is moved out of the slot and the slot emptied, so one recovery allows one successful
    // reset. The failure branches for a missing field key, a missing folder and a failed change
    // put it back.
    db_key = **slot;
    (*slot)->wipe();
    slot->reset();
  }
  core::Key32 field_key;
  {
    auto slot = state.field_key.lock();
    if (!slot) return fail(slot.error());
    // Without the current field key the existing fields could not be decrypted for re-encryption,
    // so the reset stops before anything is changed.
    if (!(*slot)->has_value()) {
      BRISEL_CHECK(put_back_recovery_key(state, db_key));
      return fail(std::string(kNoFieldKeyForReset));
    }
    // The three dereferences go through the result, the lock guard and the optional.
    field_key = ***slot;
  }
  // Held as a result and not unpacked with BRISEL_TRY, because the recovery key has to be put back
  // before the error is returned.
  auto dir = open_vault_dir(state);
  if (!dir || !*dir) {
    BRISEL_CHECK(put_back_recovery_key(state, db_key));
    return fail(dir ? std::string(kVaultLocked) : dir.error());
  }

  if (auto r = auth::change_password_core(state, new_password, db_key, field_key, **dir); !r) {
    BRISEL_CHECK(put_back_recovery_key(state, db_key));
    return fail(std::move(r.error()));
  }

  {
    // change_password_core has released this mutex on return; it is not recursive, so the marker
    // needs its own read-modify-write. It reads the file afresh and thereby builds on the new
    // metadata. A failure is only logged, since the new password is already in force.
    std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
    auto marked = auth::read_vault_json(**dir).and_then([&](nlohmann::json meta) -> Status {
      if (!meta.is_object()) return fail(std::string("E_VALIDATION: vault.json corrupted"));
      meta["recovery_used"] = true;
      meta["recovery_used_at"] = dates::rfc3339_utc_now();
      return auth::write_vault_json(**dir, meta);
    });
    if (!marked) logging::warn(kPasswordChangeLog, "recovery_used-Marker schreiben fehlgeschlagen: {}", marked.error());
    logging::warn(kPasswordChangeLog,
                  "Recovery-Key wurde verwendet und invalidiert. Neuer Recovery-Key muss generiert werden.");
  }
  return Json(nullptr);
}

// Both commands are registered as async, as they derive keys and re-encrypt the whole vault. An
// argument that cannot be read ends the call before any lock is taken.
void register_password_change_commands(dispatch::Registry& r) {
  r.async("change_master_password", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto old_password, a.text("oldPassword"));
    BRISEL_TRY(auto new_password, a.text("newPassword"));
    return change_master_password(ctx.app, old_password, new_password);
  });
  r.async("reset_master_password_after_recovery",
          [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
            BRISEL_TRY(auto new_password, a.text("newPassword"));
            return reset_master_password_after_recovery(ctx.app, new_password);
          });
}

}  // namespace brisel::commands
