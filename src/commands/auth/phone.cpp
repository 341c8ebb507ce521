/*
 * Pairs an authenticator app with the default vault and lets its codes open that vault. Pairing
 * makes a secret, wraps the database key and the field key under a key derived from it, seals the
 * secret under a machine key and stores all this in vault.json, beside a devices row in the open
 * vault. Unlocking runs the chain backwards: machine key, secret, code check, keys, connection,
 * session. Functions that rewrite vault.json hold VAULT_JSON_LOCK from the read to the write and
 * take it before the database lock.
 */
#include "commands/auth/phone.hpp"

#include <mutex>
#include <optional>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/totp.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/phone_keys.hpp"
#include "commands/auth/session.hpp"
#include "commands/search/search_index.hpp"
#include "db/field_key.hpp"
#include "db/vault_db.hpp"
#include "dispatch/dispatcher.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;
using auth::find_phone_unlock_device_id;
using auth::member_text;

constexpr std::string_view kIssuer = "BRISEL";
constexpr std::string_view kPhoneOs = "smartphone-totp";
// Base32 carries 5 bits per character, so 20 bytes become 160 / 5 = 32 characters without padding.
constexpr std::size_t kPhoneSecretLen = 20;
constexpr std::string_view kLastStepMember = "phone_unlock_last_step";

constexpr std::string_view kFieldKeyUnavailable = "E_AUTH: field key not available";
constexpr std::string_view kInvalidCode = "E_AUTH: invalid code. Please check your authenticator app";
constexpr std::string_view kCodeUsed = "E_AUTH: code already used. Please wait for the next code of your authenticator app";
constexpr std::string_view kNotConfigured = "E_AUTH: smartphone unlock not configured";

// Filled by position: a text must stand where UnwrapTexts has its case, since a swapped pair would
// still compile and report the wrong cause.
const auth::UnwrapTexts kPairingTexts{"master_password_hash fehlt",   auth::kWrongMasterPassword,
                                      "key_derivation_salt fehlt",    "E_VALIDATION: invalid salt",
                                      "E_VALIDATION: invalid salt length", "encrypted_db_key fehlt",
                                      "E_VALIDATION: invalid encrypted_db_key",
                                      "E_CRYPTO: db key decryption failed"};

// The members a pairing writes; removing the unlock phone drops all but the
// sealed secret, which unlocks nothing without the wraps.
constexpr std::string_view kUnlockMembers[] = {"phone_unlock_enabled", "phone_unlock_device_id",
                                               "phone_encrypted_db_key", "phone_encrypted_field_key",
                                               kLastStepMember};

// The key is copied out so that the field-key lock ends here, before callers take the database
// lock. A password change can slip in between, which is why create_phone_pairing compares its copy
// again once it holds the database.
Result<core::Key32> copy_field_key(AppState& state) {
  BRISEL_TRY(auto slot, state.field_key.lock());
  if (!slot->has_value()) return fail(std::string(kFieldKeyUnavailable));
  return **slot;
}

// The field-key salt of the database at `db_path`; the connection is closed
// again before this returns.
Result<std::string> read_field_key_salt(const fs::path& db_path, const core::Key32& db_key) {
  auto conn = db::open_vault_db(db_path, db_key);
  if (!conn) return fail(conn.error().text());
  BRISEL_TRY(auto st, conn->prepare("SELECT value FROM settings WHERE key = 'field_key_salt'"));
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail("Query returned no rows");
  return st.column_text(0).value_or("");
}

// Empty means no limit: check_code then takes any matching step. That is the state right after
// pairing; a negative or quoted value counts as missing too.
std::optional<std::uint64_t> last_accepted_step(const nlohmann::json& meta) {
  if (!meta.is_object()) return std::nullopt;
  const auto it = meta.find(kLastStepMember);
  if (it == meta.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// The step of `code` among the accepted ones, or the refusal: an unknown
// code (any code while the clock stands before the epoch), or one of a step
// not later than `last`.
Result<std::uint64_t> check_code(std::span<const std::uint8_t> secret, std::string_view code,
                                 std::optional<std::uint64_t> last) {
  const std::int64_t now = auth::lockout_now();
  // With 30-second steps, now = 3000 is step 100, and the codes of steps 99 to 101 match.
  const auto step = core::totp_matching_step(secret, code, now);
  if (!step) return fail(std::string(kInvalidCode));
  // With last = 100, steps 99 and 100 are refused and 101 passes. Once 101 is recorded, 100 stays
  // refused although it is still inside the window.
  if (last && *step <= *last) return fail(std::string(kCodeUsed));
  return *step;
}

// Takes the object by value, so a caller that passes a copy can still read the wraps from its own.
// The object replaces the whole file: VAULT_JSON_LOCK must have been held since it was read, or a
// change written in between is lost.
Status record_accepted_step(nlohmann::json meta, std::uint64_t step) {
  meta[std::string(kLastStepMember)] = step;
  return auth::write_vault_json(meta);
}

struct PhoneKeys {
  core::Key32 db_key;
  core::Key32 field_key;
};

// Reverses the wrapping done in create_phone_pairing. A missing member, bad Base64 and a failed
// decryption have separate error texts for each key, and the caller gets both keys or none.
Result<PhoneKeys> unwrap_phone_keys(const nlohmann::json& meta, std::span<const std::uint8_t> secret) {
  const core::Key32 wrap_key = auth::derive_phone_wrap_key(secret);
  const auto* db_text = member_text(meta, "phone_encrypted_db_key");
  if (!db_text) return fail("phone_encrypted_db_key fehlt");
  const auto db_wrap = core::base64_decode(*db_text);
  if (!db_wrap) return fail("E_VALIDATION: invalid phone_encrypted_db_key");
  auto db_key = core::unwrap_key(*db_wrap, wrap_key);
  if (!db_key) return fail("E_CRYPTO: db key decryption failed (Phone)");

  const auto* field_text = member_text(meta, "phone_encrypted_field_key");
  if (!field_text) return fail("phone_encrypted_field_key fehlt");
  const auto field_wrap = core::base64_decode(*field_text);
  if (!field_wrap) return fail("E_VALIDATION: invalid phone_encrypted_field_key");
  auto field_bytes = core::decrypt_bytes(*field_wrap, wrap_key);
  if (!field_bytes) return fail("E_CRYPTO: field key decryption failed (Phone)");
  // The span below has a fixed extent of 32 bytes; built over a shorter buffer it would read past
  // the end.
  if (field_bytes->vec().size() != core::Key32::kSize) return fail("E_CRYPTO: field key has invalid length");
  return PhoneKeys{std::move(*db_key),
                   core::Key32(std::span<const std::uint8_t, core::Key32::kSize>(field_bytes->vec().data(),
                                                                                 core::Key32::kSize))};
}

// One element of the phone list; rows that do not read as text (a NULL name)
// are left out.
std::optional<Json> read_paired_phone_row(const db::Statement& st) {
  // Columns follow the SELECT in get_paired_phones: id, name, created_at, last_sync. This test is
  // what allows the three values to be dereferenced below without a check.
  for (int col = 0; col < 3; ++col) {
    if (st.column_type(col) != db::ColumnType::Text) return std::nullopt;
  }
  // NULL is allowed here and becomes a JSON null; a number or blob drops the row.
  const auto last_type = st.column_type(3);
  if (last_type != db::ColumnType::Text && last_type != db::ColumnType::Null) return std::nullopt;
  Json phone = Json::object();
  phone["id"] = *st.column_text(0);
  phone["name"] = *st.column_text(1);
  phone["paired_at"] = *st.column_text(2);
  const auto last = st.column_text(3);
  phone["last_used"] = last ? Json(*last) : Json(nullptr);
  return phone;
}

}  // namespace

// Both vault keys are worked out from the typed password, even though a session is open. All wraps
// are ready before the first write to the database or vault.json, so a wrong password or an
// unreachable keyring leaves both as they were.
Result<Json> create_phone_pairing(AppState& state, const std::string& phone_name, const std::string& master_password) {
  const std::string device_id = core::uuid_v4();
  core::SecretBytes secret(core::random_vector(kPhoneSecretLen));
  // Comes before the locks and the key derivation, because the secret and the name go straight
  // into the provisioning URI.
  if (auto refused = core::totp_description_error(secret.span(), phone_name)) return fail(std::move(*refused));
  const std::string secret_base32 = core::base32_encode(secret.span());
  const std::string uri = core::totp_provisioning_uri(kIssuer, phone_name, secret_base32);

  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  // The phone unlock always opens the default vault: wraps made from another
  // vault's keys would never open it.
  BRISEL_CHECK(require_default_vault_if_open(state));

  BRISEL_TRY(auto meta, auth::read_vault_json());
  BRISEL_TRY(auto db_key, auth::unwrap_db_key_with_password(meta, master_password, kPairingTexts));
  // The field-key salt lies inside the encrypted database, so the database key has to be unwrapped
  // first.
  BRISEL_TRY(auto salt_text, read_field_key_salt(paths::resolve_data_dir() / "brisel.db", db_key));
  BRISEL_TRY(auto salt, auth::decode_salt(salt_text, "E_VALIDATION: invalid field salt",
                                          "E_VALIDATION: invalid field salt length"));
  auto vault_field_key = db::derive_field_key(master_password, salt);
  if (!vault_field_key) return fail(vault_field_key.error().text());

  const core::Key32 wrap_key = auth::derive_phone_wrap_key(secret.span());
  auto db_wrap = core::wrap_key(db_key, wrap_key);
  if (!db_wrap) return fail(db_wrap.error().text());
  // Must stay the counterpart of decrypt_bytes in unwrap_phone_keys; the database key goes through
  // wrap_key and unwrap_key instead.
  auto field_wrap = core::encrypt_bytes(vault_field_key->span(), wrap_key);
  if (!field_wrap) return fail(field_wrap.error().text());
  // Before anything is written: without the keyring there is no safe place
  // for the secret, and the pairing is refused as a whole.
  BRISEL_TRY(auto machine_key, auth::machine_pairing_key(auth::MachineSecret::CreateIfMissing));
  auto sealed_secret = core::encrypt_bytes(secret.span(), machine_key);
  if (!sealed_secret) return fail(sealed_secret.error().text());

  // The fingerprint is encrypted under the session's field key because confirm_phone_pairing
  // decrypts it with that key. The check under the database lock catches a password change since
  // the copy, which would leave a fingerprint the new key cannot open.
  BRISEL_TRY(auto session_key, copy_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(ensure_vault_key_unchanged(state, session_key));
  auto fingerprint = core::encrypt_bytes(secret.span(), session_key);
  if (!fingerprint) return fail(fingerprint.error().text());
  // is_trusted = 1 and this os text are what get_paired_phones and create_unlock_challenge filter
  // on; a row without them would not show up there.
  BRISEL_CHECK(
      db.conn.execute("INSERT INTO devices (id, name, fingerprint, is_trusted, os, app_version)\n"
                      "         VALUES (?1, ?2, ?3, 1, 'smartphone-totp', '2.0')",
                      device_id, phone_name, core::base64_encode(*fingerprint)));

  BRISEL_TRY(auto current, auth::read_vault_json());
  if (!current.is_object()) return fail("E_VALIDATION: vault.json corrupted");
  // There is one set of these members, so pairing a second phone overwrites the id, secret and
  // wraps of the first. The first phone's row stays in the list, but its codes no longer unlock.
  current["phone_unlock_enabled"] = true;
  current["phone_unlock_device_id"] = device_id;
  current["phone_totp_secret"] = core::base64_encode(*sealed_secret);
  current["phone_encrypted_db_key"] = core::base64_encode(*db_wrap);
  current["phone_encrypted_field_key"] = core::base64_encode(*field_wrap);
  // The record belongs to the previous secret. If it stayed at step 100, a phone paired during
  // that step would have its first code refused as used.
  current.erase(std::string(kLastStepMember));
  BRISEL_CHECK(auth::write_vault_json(current));

  // The plain secret goes out in this answer, as Base32 and inside the URI; get_paired_phones does
  // not return it later.
  Json answer = Json::object();
  answer["device_id"] = device_id;
  answer["device_name"] = phone_name;
  answer["otpauth_url"] = uri;
  answer["secret_base32"] = secret_base32;
  answer["qr_payload"] = uri;
  return answer;
}

// The secret comes from the row's fingerprint and not from vault.json, so this needs an open vault
// but no keyring, and it also works for a phone that is not the unlock phone.
Result<Json> confirm_phone_pairing(AppState& state, const std::string& device_id, const std::string& code) {
  // Taken first: a code of the unlock phone is recorded in vault.json.
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  BRISEL_TRY(auto session_key, copy_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT fingerprint FROM devices WHERE id = ?1"));
  st.bind(1, device_id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail("Query returned no rows");
  const auto sealed = core::base64_decode(st.column_text(0).value_or(""));
  if (!sealed) return fail("E_VALIDATION: invalid fingerprint");
  auto secret = core::decrypt_bytes(*sealed, session_key);
  if (!secret) return fail("E_CRYPTO: secret decryption failed");
  if (auto refused = core::totp_description_error(secret->span(), "")) return fail(std::move(*refused));

  // Only the unlock phone has a record of accepted steps; a code of another
  // paired phone opens nothing and is only checked.
  auto meta = auth::read_vault_json();
  // False when vault.json cannot be read or names no phone; the code is then checked without a
  // step limit and nothing is recorded.
  const bool unlock_phone = meta && find_phone_unlock_device_id(*meta) == device_id;
  BRISEL_TRY(auto step, check_code(secret->span(), code, unlock_phone ? last_accepted_step(*meta) : std::nullopt));
  // The confirming code is spent: after a confirmation at step 100, the phone unlocks with step
  // 101 or later.
  if (unlock_phone) BRISEL_CHECK(record_accepted_step(std::move(*meta), step));
  return Json(nullptr);
}

Result<Json> get_paired_phones(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT id, name, created_at, last_sync FROM devices\n"
                                      "         WHERE is_trusted = 1 AND os = 'smartphone-totp'\n"
                                      "         ORDER BY created_at DESC"));
  Json phones = Json::array();
  // A failing step ends the list like its last row.
  for (auto row = st.step(); row && *row; row = st.step()) {
    if (auto phone = read_paired_phone_row(st)) phones.push_back(std::move(*phone));
  }
  return phones;
}

// An id without a row is no error: the DELETE matches nothing and the function goes on to
// vault.json.
Result<Json> remove_paired_phone(AppState& state, const std::string& device_id) {
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(db.conn.execute("DELETE FROM devices WHERE id = ?1 AND os = 'smartphone-totp'", device_id));
  BRISEL_TRY(auto meta, auth::read_vault_json());
  // Removing another paired phone leaves these members alone, so the unlock phone keeps working.
  if (meta.is_object() && find_phone_unlock_device_id(meta) == device_id) {
    for (const auto member : kUnlockMembers) meta.erase(std::string(member));
  }
  BRISEL_CHECK(auth::write_vault_json(meta));
  return Json(nullptr);
}

// The challenge is a fixed word, and verify_unlock_response does not refer back to it.
Result<Json> create_unlock_challenge(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  constexpr std::string_view kNoPhone = "E_NOT_FOUND: no smartphone paired";
  auto st = db.conn.prepare("SELECT name FROM devices WHERE is_trusted = 1 AND os = 'smartphone-totp' LIMIT 1");
  if (!st) return fail(std::string(kNoPhone));
  auto row = st->step();
  // A failed step, an empty result and a name that is not text all give the same refusal.
  if (!row || !*row || st->column_type(0) != db::ColumnType::Text) return fail(std::string(kNoPhone));
  Json answer = Json::object();
  answer["challenge"] = "totp";
  answer["device_name"] = *st->column_text(0);
  return answer;
}

// Needs no open session: both keys come out of vault.json, and the connection is opened with them.
Result<Json> verify_unlock_response(AppState& state, const std::string& device_id, const std::string& code) {
  std::lock_guard<std::mutex> files(auth::VAULT_FILES_LOCK);  // no restore meanwhile
  // The phone named in vault.json unlocks, whatever id the page sends.
  (void)device_id;
  // Held to the end: the accepted step is written back before the keys are
  // used, so two unlocks with one code cannot both pass.
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  BRISEL_TRY(auto meta, auth::read_vault_json());
  const auto enabled = meta.is_object() ? meta.find("phone_unlock_enabled") : meta.end();
  // is_object is asked before the iterator is read. The flag must be a JSON true; the number 1 or
  // the text "true" counts as not configured.
  if (!meta.is_object() || enabled == meta.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
    return fail(std::string(kNotConfigured));
  }
  const auto* sealed_text = member_text(meta, "phone_totp_secret");
  if (!sealed_text) return fail("phone_totp_secret fehlt in vault.json");
  const auto sealed = core::base64_decode(*sealed_text);
  if (!sealed) return fail("E_VALIDATION: invalid phone_totp_secret");
  // MustExist, because a newly made machine key could not open a secret sealed under the old one.
  BRISEL_TRY(auto machine_key, auth::machine_pairing_key(auth::MachineSecret::MustExist));
  auto secret = core::decrypt_bytes(*sealed, machine_key);
  if (!secret) return fail(std::string(auth::kPhoneSecretUndecryptable));
  if (auto refused = core::totp_description_error(secret->span(), "")) return fail(std::move(*refused));

  // Placed after the secret is readable, so a damaged vault.json or a missing keyring does not
  // count as a wrong code, and before the comparison, so nothing is tried during a lock-out.
  auth::LockoutGate gate;
  if (auto refused = gate.refusal()) return fail(std::move(*refused));
  auto step = check_code(secret->span(), code, last_accepted_step(meta));
  // A used code counts as a failure just like a wrong one.
  if (!step) {
    gate.record_failure();
    return fail(std::move(step.error()));
  }
  // If a later step fails, the code stays spent and the next try needs a later one.
  BRISEL_CHECK(record_accepted_step(meta, *step));

  BRISEL_TRY(auto keys, unwrap_phone_keys(meta, secret->span()));
  const fs::path dir = paths::resolve_data_dir();
  auto conn = db::open_vault_db(dir / "brisel.db", keys.db_key);
  if (!conn) return fail(conn.error().text());
  // Stops a field key that does not fit this database before it reaches the session.
  BRISEL_CHECK(db::require_field_key_canary(*conn, keys.field_key));
  // This unlock runs on the command thread: the search index is built beside it.
  if (auto r = start_search_index_build(*conn, keys.db_key, keys.field_key); !r)
    logging::warn("brisel_lib::commands::auth::phone", "search index not built: {}", r.error());
  // Moves the connection away, so the index build, which uses it, has to come first.
  BRISEL_CHECK(install_session(state, std::move(*conn), keys.field_key, dir));
  // Reported last, so that a right code whose unlock fails in between does not count as a success.
  gate.record_success();
  return Json(nullptr);
}

// Takes neither a lock nor the app state, so it can answer while the vault is closed. A missing
// flag gives false and a missing id null, but an unreadable vault.json is an error.
Result<Json> get_phone_unlock_config() {
  BRISEL_TRY(auto meta, auth::read_vault_json());
  Json answer = Json::object();
  const auto enabled = meta.is_object() ? meta.find("phone_unlock_enabled") : meta.end();
  answer["enabled"] = meta.is_object() && enabled != meta.end() && enabled->is_boolean() && enabled->get<bool>();
  const auto id = find_phone_unlock_device_id(meta);
  answer["device_id"] = id ? Json(*id) : Json(nullptr);
  return answer;
}

// The command and argument names are the interface to the caller. An argument that cannot be read
// ends the call before the function runs.
void register_phone_commands(dispatch::Registry& r) {
  r.sync("create_phone_pairing", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto name, a.text("phoneName"));
    BRISEL_TRY(auto password, a.text("masterPassword"));
    return create_phone_pairing(ctx.app, name, password);
  });
  r.sync("confirm_phone_pairing", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("deviceId"));
    BRISEL_TRY(auto code, a.text("totpCode"));
    return confirm_phone_pairing(ctx.app, id, code);
  });
  r.sync("get_paired_phones",
         [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> { return get_paired_phones(ctx.app); });
  r.sync("remove_paired_phone", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("deviceId"));
    return remove_paired_phone(ctx.app, id);
  });
  r.sync("create_unlock_challenge", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> {
    return create_unlock_challenge(ctx.app);
  });
  // deviceId is still read although the unlock ignores it, so a failure to read it ends the call
  // before a code is tried.
  r.sync("verify_unlock_response", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("deviceId"));
    BRISEL_TRY(auto code, a.text("totpCode"));
    return verify_unlock_response(ctx.app, id, code);
  });
  r.sync("get_phone_unlock_config",
         [](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> { return get_phone_unlock_config(); });
}

}  // namespace brisel::commands
