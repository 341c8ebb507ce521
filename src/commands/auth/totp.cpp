/*
 * Manages the second factors in two_factor_auth and checks the codes typed against them. An
 * authenticator starts in setup_totp as a disabled row with its secret encrypted under the field
 * key; confirm_totp_setup enables it on the first fitting code, and verify_totp_code then checks
 * later codes and moves last_used_step forward. verify_totp serves a parked unlock first and the
 * open session otherwise, and a code that fits no authenticator is tried as a backup code.
 * Confirming and verifying take VAULT_JSON_LOCK before they touch the session state. Switching a
 * factor off or removing it needs the master password.
 */
#include "commands/auth/totp.hpp"

#include <chrono>
#include <mutex>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/totp.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/auth/backup_codes.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/session.hpp"
#include "commands/security/security_support.hpp"
#include "dispatch/dispatcher.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSetupTarget = "brisel_lib::commands::two_factor::setup";
constexpr std::string_view kVerifyTarget = "brisel_lib::commands::two_factor::verify";
constexpr std::string_view kIssuer = "BRISEL";
constexpr std::string_view kAccount = "BRISEL";
constexpr std::string_view kDefaultLabel = "Authenticator App";
// 20 bytes are 160 bits, which base32 turns into exactly 32 characters, so the text shown to the
// user needs no padding.
constexpr std::size_t kSecretLen = 20;
constexpr std::string_view kNoSuchMethod = "Query returned no rows";
constexpr std::string_view kMasterPasswordRequired = "E_VALIDATION: master password required";

// Guards g_clock. While g_clock is empty, the system clock is used.
std::mutex g_clock_mutex;
std::function<std::int64_t()> g_clock;

// The decrypted secret of a row, or why the code checker refuses it.
Result<core::SecretBytes> row_secret(const std::vector<std::uint8_t>& sealed, const core::Key32& key) {
  // The two refusals, a secret that does not decrypt and one the code checker rejects, are treated
  // differently by the callers: verify_totp_code goes on to the next row, confirm_totp_setup
  // returns the error.
  auto secret = core::decrypt_bytes(sealed, key);
  if (!secret) return fail("E_CRYPTO: totp secret decryption failed");
  if (auto refused = core::totp_description_error(secret->span(), "")) return fail(std::move(*refused));
  return std::move(*secret);
}

// The step of `code` at the current time; none before 1970.
std::optional<std::uint64_t> fitting_step(const core::SecretBytes& secret, const std::string& code) {
  return core::totp_matching_step(secret.span(), code, totp_now());
}

// The master password that confirms weakening the unlock, against the open
// vault's own file. Checked while the session's connection is free: the
// unlocks take the lock-out gate before it.
Status confirm_master_password(AppState& state, std::optional<std::string>& password) {
  BRISEL_TRY(auto dir, open_vault_dir(state));
  if (!dir) return fail(std::string(kDbNotOpen));
  if (!password) return fail(std::string(kMasterPasswordRequired));
  // The result is kept in a variable so that the password is wiped after a wrong answer as well as
  // a right one. It is taken by reference, so the wipe reaches the caller's string.
  Status checked = auth::check_open_vault_password(*dir, *password);
  core::wipe_string(*password);
  return checked;
}

}  // namespace

std::int64_t totp_now() {
  {
    std::lock_guard<std::mutex> g(g_clock_mutex);
    // The replacement clock runs while the mutex is held, so it must not call totp_now or
    // set_totp_clock_for_tests itself. It has to answer in seconds since 1970, like the system
    // clock below.
    if (g_clock) return g_clock();
  }
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void set_totp_clock_for_tests(std::function<std::int64_t()> clock) {
  std::lock_guard<std::mutex> g(g_clock_mutex);
  // An empty function brings back the system clock.
  g_clock = std::move(clock);
}

Result<bool> verify_totp_code(db::Connection& conn, const core::Key32& field_key, const std::string& code,
                              const fs::path& vault_dir) {
  struct Row {
    std::string id;
    std::vector<std::uint8_t> sealed;
  };
  // The rows are collected first, so that the SELECT is finished before the loop below updates the
  // same table.
  std::vector<Row> rows;
  {
    BRISEL_TRY(auto st,
               conn.prepare("SELECT id, credential_data FROM two_factor_auth WHERE method = 'totp' AND is_enabled = 1"));
    for (;;) {
      auto more = st.step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto id = st.column_text(0);
      // A row without an id or with something other than a blob as its secret is skipped, so it
      // does not block the other authenticators.
      if (!id || st.column_type(1) != db::ColumnType::Blob) continue;
      rows.push_back(Row{*id, st.column_blob(1)});
    }
  }
  for (const auto& row : rows) {
    auto secret = row_secret(row.sealed, field_key);
    if (!secret) continue;
    const auto step = fitting_step(*secret, code);
    if (!step) continue;
    auto last = conn.query_int("SELECT last_used_step FROM two_factor_auth WHERE id = ?1 AND last_used_step IS NOT NULL",
                               row.id);
    // The replay guard: with last_used_step 100, a code for step 100 or 99 is refused and one for
    // 101 passes. The refusal is final, with no further row and no backup code tried. A row
    // without a recorded step has nothing to compare.
    if (last && *last && static_cast<std::uint64_t>(**last) >= *step) return false;
    if (auto r = conn.execute(
            "UPDATE two_factor_auth SET last_used = datetime('now'), last_used_step = ?1 WHERE id = ?2",
            static_cast<std::int64_t>(*step), row.id);
        !r) {
      logging::error(kVerifyTarget, "TOTP last_used Update fehlgeschlagen: {}", r.error());
    }
    return true;
  }
  // Reached when no enabled authenticator fits the code. It uses the folder and key handed in, so
  // for a parked unlock the backup codes are those of the parked vault.
  return spend_backup_code(vault_dir, field_key, code);
}

Result<Json> setup_totp(AppState& state, const std::optional<std::string>& label) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, open_vault(state));
  // The key was read before the connection was taken, so the vault could have changed in between;
  // hence this check once the connection is held, before anything is encrypted with that key.
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  db::Connection& conn = **db;

  core::SecretBytes secret(core::random_vector(kSecretLen));
  const std::string secret_text = core::base32_encode(secret.span());
  const std::string uri = core::totp_provisioning_uri(kIssuer, kAccount, secret_text);
  const std::string id = core::uuid_v4();
  auto sealed = core::encrypt_bytes(secret.span(), key);
  if (!sealed) return fail(sealed.error().text());

  // Only set-ups that were never confirmed: a confirmed factor that is merely
  // switched off is the user's to remove.
  BRISEL_CHECK(conn.execute(
      "DELETE FROM two_factor_auth WHERE method = 'totp' AND is_enabled = 0 AND last_used_step IS NULL "
      "AND created_at < datetime('now', '-24 hours')"));
  // The row starts disabled, so it counts neither in verify_totp_code nor in has_active_2fa. Its
  // empty last_used_step marks it as never confirmed, which the clean-up above and toggle_2fa both
  // read.
  BRISEL_CHECK(conn.execute(
      "INSERT INTO two_factor_auth (id, method, label, credential_data, is_enabled) VALUES (?1, 'totp', ?2, ?3, 0)", id,
      label.value_or(std::string(kDefaultLabel)), *sealed));

  // This answer carries the secret in readable form; the row keeps it only encrypted, and
  // get_2fa_methods does not return it. qr_data is the same URI as otpauth_url, not an image.
  Json answer = Json::object();
  answer["id"] = id;
  answer["secret"] = secret_text;
  answer["otpauth_url"] = uri;
  answer["qr_data"] = uri;
  return answer;
}

Result<Json> confirm_totp_setup(AppState& state, const std::string& id, const std::string& code) {
  // Held to the end, so that looking for backup codes and generating them is one step: two
  // confirmations at once cannot both find none and each write a set.
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  BRISEL_TRY(auto key, require_field_key(state));
  // The answer to a code that does not fit. It is not an error, and the row stays as it was, so
  // the user can try again with the same id.
  Json unconfirmed = Json::object();
  unconfirmed["verified"] = false;
  unconfirmed["backup_codes"] = nullptr;
  {
    // The block gives the connection back before the audit entry below, which is written through
    // state.db itself.
    BRISEL_TRY(auto db, open_vault(state));
    BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
    db::Connection& conn = **db;
    std::vector<std::uint8_t> sealed;
    {
      // is_enabled is not part of the condition, so an authenticator already in use can be
      // confirmed again. A failed lookup and a missing row give the same answer.
      auto st = conn.prepare("SELECT credential_data FROM two_factor_auth WHERE id = ?1 AND method = 'totp'");
      if (!st) return fail("E_NOT_FOUND: totp setup not found");
      st->bind(1, id);
      auto row = st->step();
      if (!row || !*row) return fail("E_NOT_FOUND: totp setup not found");
      sealed = st->column_blob(0);
    }
    BRISEL_TRY(auto secret, row_secret(sealed, key));
    // The fitting step is stored as last_used_step. A first confirmation at step 99 stores 99, so
    // that same code is then refused by verify_totp_code; with 100 already stored, max(100, 99)
    // keeps 100.
    const auto step = fitting_step(secret, code);
    if (!step) return unconfirmed;
    // max(): confirming again with an older code never moves the replay
    // guard back over steps already used.
    BRISEL_CHECK(conn.execute(
        "UPDATE two_factor_auth SET is_enabled = 1, last_used = datetime('now'), "
        "last_used_step = max(coalesce(last_used_step, ?1), ?1) WHERE id = ?2",
        static_cast<std::int64_t>(*step), id));
  }

  BRISEL_TRY(auto dir, open_vault_json_dir(state));
  Json backup_codes = nullptr;
  auto existing = load_backup_codes(dir, key);
  if (!existing) {
    // Codes are generated only when the error text begins with E_NOT_FOUND. A set that exists but
    // cannot be read is left alone instead of being replaced. In that case, and when codes already
    // exist, backup_codes stays null.
    if (existing.error().rfind("E_NOT_FOUND", 0) == 0) {
      BRISEL_TRY(auto fresh, generate_backup_codes(dir, key));
      backup_codes = fresh;
    } else {
      logging::warn(kSetupTarget, "Backup-Codes nicht lesbar, keine Auto-Generierung: {}", existing.error());
    }
  }
  if (auto r = write_audit_entry(state.db, "create", "auth", id, "2FA (TOTP) aktiviert", std::nullopt); !r) {
    logging::warn(kSetupTarget, "Audit log warning: {}", r.error());
  }
  Json answer = Json::object();
  answer["verified"] = true;
  answer["backup_codes"] = std::move(backup_codes);
  return answer;
}

Result<Json> verify_totp(AppState& state, const std::string& code) {
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  // A parked unlock takes precedence over an open session, so the code completes the waiting
  // vault.
  BRISEL_TRY(bool pending, has_pending_unlock(state));
  if (pending) {
    // The check uses the parked vault's own connection, key and folder, because the session
    // members may be empty or belong to another vault. It runs while pending_unlock is held and
    // must not take that member again.
    return answer_pending_code(
        state, [&](PendingUnlock& p) { return verify_totp_code(p.conn, p.field_key, code, p.vault_dir); },
        "Login (2FA)", kVerifyTarget);
  }
  BRISEL_TRY(auto dir, open_vault_json_dir(state));
  // The error is looked at here instead of being passed straight on: after an unlock has run out
  // of attempts, "not open" is answered as kTooManyWrongCodes. Other errors go out unchanged.
  auto db = open_vault(state);
  if (!db) {
    BRISEL_TRY(bool exhausted, second_factor_exhausted(state));
    if (exhausted && db.error() == kDbNotOpen) return fail(std::string(kTooManyWrongCodes));
    return fail(db.error());
  }
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(bool fits, verify_totp_code(**(*db), key, code, dir));
  return Json(fits);
}

Result<Json> get_2fa_methods(AppState& state) {
  BRISEL_TRY(auto db, open_vault(state));
  BRISEL_TRY(auto st, (*db)->prepare("SELECT id, method, label, is_enabled, last_used FROM two_factor_auth"));
  Json out = Json::array();
  for (;;) {
    BRISEL_TRY(bool more, st.step());
    if (!more) break;
    auto id = column_string(st, 0);
    auto method = column_string(st, 1);
    auto label = column_string(st, 2);
    auto enabled = column_flag(st, 3);
    auto last_used = column_opt_string(st, 4);
    // last_used is a nested optional: an empty outer one means the column was unreadable and drops
    // the row, an empty inner one means NULL and is listed as null for a factor not used yet.
    if (!id || !method || !label || !enabled || !last_used) continue;
    Json row = Json::object();
    row["id"] = *id;
    row["method"] = *method;
    row["label"] = *label;
    row["is_enabled"] = *enabled;
    row["last_used"] = *last_used ? Json(**last_used) : Json(nullptr);
    out.push_back(std::move(row));
  }
  return out;
}

Result<Json> toggle_2fa(AppState& state, const std::string& id, std::optional<std::string> master_password) {
  {
    // The block ends the statement and the hold on the connection before the master password is
    // checked.
    BRISEL_TRY(auto db, open_vault(state));
    db::Connection& conn = **db;
    BRISEL_TRY(auto st, conn.prepare("SELECT is_enabled, method, last_used_step FROM two_factor_auth WHERE id = ?1"));
    st.bind(1, id);
    BRISEL_TRY(bool row, st.step());
    if (!row) return fail(std::string(kNoSuchMethod));
    // A disabled factor is switched on without the password, since that only makes the unlock
    // stricter.
    if (st.column_int(0) == 0) {
      // A set-up nobody confirmed with a code would demand, at the next
      // unlock, a secret the user may never have stored.
      if (st.column_text(1) == std::optional<std::string>("totp") && st.column_type(2) == db::ColumnType::Null) {
        return fail("E_VALIDATION: totp setup not confirmed");
      }
      BRISEL_CHECK(conn.execute("UPDATE two_factor_auth SET is_enabled = 1 WHERE id = ?1", id));
      return Json(true);
    }
  }
  // Switching a factor off lets the password alone unlock the vault.
  BRISEL_CHECK(confirm_master_password(state, master_password));
  BRISEL_TRY(auto db, open_vault(state));
  BRISEL_CHECK((*db)->execute("UPDATE two_factor_auth SET is_enabled = 0 WHERE id = ?1", id));
  // The connection was free during the password check, so the row may have been removed since the
  // lookup. No changed row gives the same answer as an unknown id.
  if ((*db)->changes() == 0) return fail(std::string(kNoSuchMethod));
  return Json(false);
}

Result<Json> remove_2fa(AppState& state, const std::string& id, std::optional<std::string> master_password) {
  // The password is checked before the id is looked at. An id that matches no row then deletes
  // nothing and still answers null.
  BRISEL_CHECK(confirm_master_password(state, master_password));
  BRISEL_TRY(auto db, open_vault(state));
  BRISEL_CHECK((*db)->execute("DELETE FROM two_factor_auth WHERE id = ?1", id));
  return Json(nullptr);
}

Result<Json> has_active_2fa(AppState& state) {
  BRISEL_TRY(auto db, open_vault(state));
  // Enabled rows of every method count, not just totp.
  BRISEL_TRY(auto count, (*db)->query_int("SELECT COUNT(*) AS cnt FROM two_factor_auth WHERE is_enabled = 1"));
  return Json(count.value_or(0) > 0);
}

void register_totp_commands(dispatch::Registry& r) {
  r.sync("setup_totp", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto label, a.opt_text("label"));
    return setup_totp(ctx.app, label);
  });
  r.sync("confirm_totp_setup", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto code, a.text("code"));
    return confirm_totp_setup(ctx.app, id, code);
  });
  r.sync("verify_totp", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto code, a.text("code"));
    return verify_totp(ctx.app, code);
  });
  r.sync("get_2fa_methods",
         [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> { return get_2fa_methods(ctx.app); });
  r.sync("toggle_2fa", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Optional, because switching a factor on needs no password; confirm_master_password refuses a
    // missing one when switching off. remove_2fa below requires it from the start.
    BRISEL_TRY(auto password, a.opt_text("masterPassword"));
    return toggle_2fa(ctx.app, id, std::move(password));
  });
  r.sync("remove_2fa", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto password, a.text("masterPassword"));
    return remove_2fa(ctx.app, id, std::move(password));
  });
  r.sync("has_active_2fa",
         [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> { return has_active_2fa(ctx.app); });
}

}  // namespace brisel::commands
