/*
 * Carries a master password through to an open vault, and builds the same chain for a new one. The
 * password is checked against its stored hash behind a lockout gate, then derives the key that
 * unwraps the database key held in vault.json. The database key opens the vault, whose settings
 * hold a second salt; password and salt together give the field key, which is verified before
 * connection and key are handed back. The gate keeps its failure count in a file of its own and
 * holds a process-wide mutex while it lives, so password checks run one after another.
 */
#include "commands/auth/helpers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <future>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/password_strength.hpp"
#include "dates/rfc3339.hpp"
#include "db/field_key.hpp"
#include "db/vault_db.hpp"
#include "fs/safe_file.hpp"
#include "json/depth.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "utf8.hpp"

namespace brisel::commands::auth {

// No function here locks this mutex. A caller that reads, changes and writes vault.json must hold
// it across all three steps, or a change made in between is lost.
std::mutex VAULT_JSON_LOCK;
std::mutex VAULT_FILES_LOCK;

namespace {

constexpr std::uint8_t kMinimumScore = 51;
constexpr std::size_t kMinimumBytes = 12;
// Failures one to four set no lock, five to nine lock for 300 seconds each, and from the tenth on
// for 1800. The count outlives an expired lock, so after a fifth failure the next wrong password
// locks again at once.
constexpr std::uint32_t kFirstLockAt = 5;
constexpr std::uint32_t kLongLockAt = 10;
constexpr std::int64_t kFirstLockSeconds = 300;
constexpr std::int64_t kLongLockSeconds = 1800;

std::mutex g_lockout_mutex;
// Separate from the lockout mutex because the gate asks for the time while holding that one;
// sharing a single non-recursive mutex would deadlock.
std::mutex g_clock_mutex;
std::function<std::int64_t()> g_clock;

// In the data directory even when the password of a vault in another folder is checked, so all
// these checks share one count.
fs::path lockout_path() { return paths::resolve_data_dir() / "lockout.json"; }

// Parses an object and notes whether one of `watched` occurs twice at its top
// level (the generic reader keeps the last silently).
std::optional<nlohmann::json> parse_watching_duplicates(std::string_view text,
                                                        std::initializer_list<std::string_view> watched,
                                                        bool& duplicate) {
  std::set<std::string> seen;
  duplicate = false;
  auto cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Depth 1 is a key of the outermost object. The same name inside a nested object is neither
    // counted nor refused.
    if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
      const auto& k = parsed.get_ref<const std::string&>();
      for (auto w : watched) {
        if (k == w && !seen.insert(k).second) duplicate = true;
      }
    }
    return true;
  };
  // Malformed text gives nullopt, but a duplicate still gives a value: callers must look at the
  // flag as well.
  auto value = parse_json_bounded<nlohmann::json>(text, cb);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

// Length is counted in bytes, not characters: in UTF-8 a letter such as "ü" counts as two. Both
// conditions must hold, so a long password with a low score fails too.
bool meets_master_password_minimum(std::string_view password) {
  return core::password_strength_score(password) >= kMinimumScore && password.size() >= kMinimumBytes;
}

Result<std::array<std::uint8_t, core::kSaltLen>> decode_salt(std::string_view hex, std::string_view not_hex,
                                                             std::string_view wrong_length) {
  auto bytes = core::hex_decode(hex);
  if (!bytes) return fail(std::string(not_hex));
  // Checked before the copy, since the array has room for exactly kSaltLen bytes and std::copy
  // checks no bounds.
  if (bytes->size() != core::kSaltLen) return fail(std::string(wrong_length));
  std::array<std::uint8_t, core::kSaltLen> salt{};
  std::copy(bytes->begin(), bytes->end(), salt.begin());
  return salt;
}

// A file that cannot be read and one that is not UTF-8 both count as not found; only text that
// fails to parse is called corrupted. A successful result may be any JSON value, including null or
// an array, so callers must check its shape.
Result<nlohmann::json> read_vault_json(const fs::path& dir) {
  auto text = paths::read_text_file(dir / "vault.json");
  if (!text || !is_valid_utf8(*text)) return fail("E_NOT_FOUND: vault.json not found");
  auto value = parse_json_bounded<nlohmann::json>(*text);
  if (value.is_discarded()) return fail("E_VALIDATION: vault.json corrupted");
  return value;
}

Status write_vault_json(const fs::path& dir, const nlohmann::json& value) {
  return files::write_json_file(dir / "vault.json", value);
}

Result<nlohmann::json> read_vault_json() { return read_vault_json(paths::resolve_data_dir()); }
Status write_vault_json(const nlohmann::json& value) { return write_vault_json(paths::resolve_data_dir(), value); }

// All five watched members must be present once and with the right type. Other members, such as
// the backup codes, are ignored, so they can be added without making the metadata unreadable.
std::optional<VaultMeta> parse_vault_meta(std::string_view text) {
  bool duplicate = false;
  auto value = parse_watching_duplicates(
      text, {"master_password_hash", "key_derivation_salt", "encrypted_db_key", "schema_version", "created_at"},
      duplicate);
  if (!value || duplicate || !value->is_object()) return std::nullopt;
  const auto& o = *value;
  // The pointers lead into `value` and are good only as long as it lives.
  auto text_of = [&](const char* name) -> const std::string* {
    auto it = o.find(name);
    if (it == o.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
  };
  const auto* hash = text_of("master_password_hash");
  const auto* salt = text_of("key_derivation_salt");
  const auto* key = text_of("encrypted_db_key");
  const auto* created = text_of("created_at");
  const auto version = o.find("schema_version");
  // The version must be a whole number that fits 32 bits: 4294967295 passes, while -1, 1.0 and
  // 4294967296 are refused, so the cast below cannot cut anything off.
  if (!hash || !salt || !key || !created || version == o.end() || !version->is_number_unsigned() ||
      version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return VaultMeta{*hash, *salt, *key, static_cast<std::uint32_t>(version->get<std::uint64_t>()), *created};
}

LockoutState load_lockout_state() {
  auto text = paths::read_text_file(lockout_path());
  if (!text) return {};
  bool duplicate = false;
  auto value = parse_watching_duplicates(*text, {"failed_attempts", "locked_until"}, duplicate);
  if (!value || duplicate || !value->is_object()) return {};
  const auto attempts = value->find("failed_attempts");
  if (attempts == value->end() || !attempts->is_number_unsigned() ||
      attempts->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return {};
  }
  LockoutState state;
  state.failed_attempts = static_cast<std::uint32_t>(attempts->get<std::uint64_t>());
  const auto until = value->find("locked_until");
  // A count without a lock is the normal state after one to four failures, so the count is kept.
  if (until == value->end() || until->is_null()) return state;
  // The JSON library stores parsed non-negative integers as unsigned and negative ones as signed,
  // and calls both integers. An ordinary timestamp takes the second branch, which also checks that
  // it fits a signed 64-bit value.
  if (until->is_number_integer() && !until->is_number_unsigned()) {
    state.locked_until = until->get<std::int64_t>();
  } else if (until->is_number_unsigned() &&
             until->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    state.locked_until = static_cast<std::int64_t>(until->get<std::uint64_t>());
  } else {
    return {};
  }
  return state;
}

void save_lockout_state(const LockoutState& state) {
  nlohmann::json j = nlohmann::json::object();
  j["failed_attempts"] = state.failed_attempts;
  // Null stands for "no lock", which the loader accepts like an absent member.
  j["locked_until"] = state.locked_until ? nlohmann::json(*state.locked_until) : nlohmann::json(nullptr);
  if (auto r = files::write_json_file(lockout_path(), j); !r) {
    logging::error(kHelpersTarget, "Lockout-Datei schreiben fehlgeschlagen: {} \u2014 Brute-Force-Schutz eingeschraenkt",
                   r.error());
  }
}

std::int64_t lockout_now() {
  {
    std::lock_guard<std::mutex> g(g_clock_mutex);
    // The replacement clock runs with the clock mutex held, so it must not call
    // set_lockout_clock_for_tests itself.
    if (g_clock) return g_clock();
  }
  // Wall-clock seconds, because the lock's end is stored in a file and must still mean something
  // after a restart.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An empty function brings the system clock back.
void set_lockout_clock_for_tests(std::function<std::int64_t()> clock) {
  std::lock_guard<std::mutex> g(g_clock_mutex);
  g_clock = std::move(clock);
}

// Members are initialised in the order of their declaration, so hold_ must be declared before
// state_ for the file to be read under the mutex. A thread that has a gate must not create a
// second one, nor call a function that does: it would wait for itself.
LockoutGate::LockoutGate() : hold_(g_lockout_mutex), state_(load_lockout_state()) {}

std::optional<std::string> LockoutGate::refusal() const {
  if (!state_.locked_until) return std::nullopt;
  const std::int64_t remaining = *state_.locked_until - lockout_now();
  // The lock ends in the very second it names: with an end of 1000, a check at 999 is refused with
  // 1 second left and a check at 1000 is let through.
  if (remaining <= 0) return std::nullopt;
  return fmt::format("Zu viele Fehlversuche. Gesperrt f\u00fcr noch {} Sekunden.", remaining);
}

void LockoutGate::record_failure() {
  // The mutex keeps other checks of this process out; reading again still
  // picks up a counter changed on disk meanwhile.
  state_ = load_lockout_state();
  // The count stops at its maximum; wrapping to 0 would lift the lock.
  if (state_.failed_attempts < std::numeric_limits<std::uint32_t>::max()) ++state_.failed_attempts;
  const std::int64_t now = lockout_now();
  // The higher limit is tested first, since a count of 10 satisfies both.
  if (state_.failed_attempts >= kLongLockAt) {
    state_.locked_until = now + kLongLockSeconds;
  } else if (state_.failed_attempts >= kFirstLockAt) {
    state_.locked_until = now + kFirstLockSeconds;
  }
  save_lockout_state(state_);
}

void LockoutGate::record_success() {
  state_ = LockoutState{};
  save_lockout_state(state_);
}

// The refusal comes before the hash is computed, so an attempt during a lock neither raises the
// count nor extends the lock. The gate lives to the end of the function, which keeps a second
// check from starting before this one is recorded.
Status check_password_gated(std::string_view password, std::string_view phc, std::string_view wrong_text) {
  LockoutGate gate;
  if (auto refused = gate.refusal()) return fail(std::move(*refused));
  if (!core::verify_password(core::bytes_of(password), phc)) {
    gate.record_failure();
    return fail(std::string(wrong_text));
  }
  gate.record_success();
  return {};
}

// Null means not an object, no such member, or not a string. Otherwise the pointer leads into
// `object` and must not outlive it or a change to that member.
const std::string* member_text(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

Result<core::Key32> unwrap_db_key_with_password(const nlohmann::json& meta, std::string_view password,
                                                const UnwrapTexts& texts) {
  const auto* hash = member_text(meta, "master_password_hash");
  if (!hash) return fail(std::string(texts.hash_missing));
  // Only a correct password gets past this line, and the failure count is already reset by then.
  // Errors in the salt or the wrapped key further down are therefore never counted as wrong
  // passwords.
  BRISEL_CHECK(check_password_gated(password, *hash, texts.wrong_password));
  const auto* salt_hex = member_text(meta, "key_derivation_salt");
  if (!salt_hex) return fail(std::string(texts.salt_missing));
  BRISEL_TRY(auto salt, decode_salt(*salt_hex, texts.salt_not_hex, texts.salt_length));
  auto kek = core::derive_key(core::bytes_of(password), salt);
  if (!kek) return fail(kek.error().text());
  const auto* wrapped_text = member_text(meta, "encrypted_db_key");
  if (!wrapped_text) return fail(std::string(texts.key_missing));
  const auto wrapped = core::base64_decode(*wrapped_text);
  if (!wrapped) return fail(std::string(texts.key_not_base64));
  auto db_key = core::unwrap_key(*wrapped, *kek);
  if (!db_key) return fail(std::string(texts.key_unwrap));
  return std::move(*db_key);
}

Result<core::Key32> verify_master_password(std::string_view password) {
  return verify_master_password(paths::resolve_data_dir(), password);
}

Result<core::Key32> verify_master_password(const fs::path& vault_dir, std::string_view password) {
  auto text = paths::read_text_file(vault_dir / "vault.json");
  if (!text) return fail("E_NOT_FOUND: no vault found. Please set up first");
  auto meta = parse_vault_meta(*text);
  // Missing or unreadable metadata is answered before the gate exists, so it leaves the failure
  // count alone.
  if (!meta) return fail("E_VALIDATION: vault metadata corrupted");

  LockoutGate gate;
  if (auto refused = gate.refusal()) return fail(std::move(*refused));
  auto salt =
      decode_salt(meta->key_derivation_salt, "E_VALIDATION: invalid salt", "E_VALIDATION: salt has invalid length");
  // The check and the key-encryption key need the password but not each
  // other: the key is derived on a second thread meanwhile (two Argon2id
  // instances of 64 MiB at once). Both are awaited, so a wrong password takes
  // as long as before; its key is wiped unused, and every file is still
  // written in the order below.
  std::future<core::CryptoResult<core::Key32>> derived;
  if (salt) {
    try {
      // The thread borrows `password` and `salt` instead of copying them. That holds because get()
      // waits for it, and on an early exit the destructor of a future from std::async waits too,
      // before `salt` goes, as `derived` is declared after it.
      derived = std::async(std::launch::async,
                           [password, &salt] { return core::derive_key(core::bytes_of(password), *salt); });
    } catch (const std::system_error&) {
      // No thread to be had: derived after the check, as one after the other.
    }
  }
  const bool matches = core::verify_password(core::bytes_of(password), meta->master_password_hash);
  std::optional<core::CryptoResult<core::Key32>> kek;
  if (derived.valid()) kek.emplace(derived.get());
  if (!matches) {
    gate.record_failure();
    return fail(std::string(kWrongMasterPassword));
  }
  // A bad salt is reported only once the password has matched; with a wrong password the attempt
  // is counted and answered as such.
  if (!salt) return fail(salt.error());
  // Empty only when no thread could be started.
  if (!kek) kek.emplace(core::derive_key(core::bytes_of(password), *salt));
  if (!*kek) return fail(kek->error().text());
  const auto wrapped = core::base64_decode(meta->encrypted_db_key);
  if (!wrapped) return fail("E_VALIDATION: encrypted db key invalid");
  auto db_key = core::unwrap_key(*wrapped, **kek);
  if (!db_key) return fail("DB-Key konnte nicht entschl\u00fcsselt werden.");
  // The count is reset only after the key has been unwrapped. A correct password that meets a
  // damaged key leaves the count as it was.
  gate.record_success();
  return std::move(*db_key);
}

Result<bool> is_2fa_enabled(db::Connection& conn) {
  BRISEL_TRY(auto st, conn.prepare("SELECT EXISTS(SELECT 1 FROM two_factor_auth WHERE is_enabled = 1) AS has_2fa"));
  BRISEL_TRY(bool row, st.step());
  // EXISTS yields one row holding 0 or 1 even for an empty table, so having no row is an error and
  // not "disabled".
  if (!row) return fail("Query returned no rows");
  return st.column_int(0) != 0;
}

// Writes on the connection it is given, and a failed insert is logged without telling the caller.
void write_login_audit(db::Connection& conn) {
  auto r = conn.execute(
      "INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, details)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      core::uuid_v4(), "login", "auth", "", "Login", nullptr);
  if (!r) logging::error(kHelpersTarget, "Audit-Log (direct) Fehler: {}", r.error());
}

Result<OpenedVault> open_vault_with_field_key(const fs::path& db_path, const core::Key32& db_key,
                                              std::string_view password) {
  // The field key's salt is readable as soon as the key is applied: its
  // derivation then runs on a second thread while the engine checks every
  // page and migrates. Only a salt the opened vault still holds is taken;
  // any other (none yet, or one changed meanwhile) is derived after the open,
  // as before. Nothing here writes, so every file is written as before.
  std::string early_salt_hex;
  std::future<core::CryptoResult<core::Key32>> early;
  auto conn = db::open_vault_db(db_path, db_key, [&](db::Connection& keyed) {
    auto stored = db::read_field_key_salt(keyed);
    if (!stored || !*stored) return;  // the open reports what is wrong
    // The texts are empty because this error is dropped; the same salt is decoded again after the
    // open, with messages meant for the user.
    auto salt = decode_salt(**stored, "", "");
    if (!salt) return;
    try {
      // The salt is copied into the thread, since the callback's own variable is gone when it
      // returns while the derivation goes on. `password` is only a view and must stay valid until
      // this function ends.
      early = std::async(std::launch::async, [password, salt = *salt] { return db::derive_field_key(password, salt); });
      early_salt_hex = std::move(**stored);
    } catch (const std::system_error&) {
      // No thread to be had: derived after the open.
    }
  });
  if (!conn) return fail(conn.error().text());
  BRISEL_TRY(auto salt_hex, db::get_or_create_field_key_salt(*conn));
  BRISEL_TRY(auto salt, decode_salt(salt_hex, "E_VALIDATION: invalid field key salt",
                                    "E_VALIDATION: field key salt has invalid length"));
  // The early key is used only if both salt texts are identical. If they differ, even just in the
  // case of the hex digits, the key is derived anew from the salt the vault holds now.
  auto field_key = early.valid() && salt_hex == early_salt_hex ? early.get() : db::derive_field_key(password, salt);
  if (!field_key) return fail(field_key.error().text());
  BRISEL_CHECK(db::verify_field_key(*conn, *field_key));
  return OpenedVault{std::move(*conn), std::move(*field_key)};
}

Result<NewVault> create_new_vault(const fs::path& db_path, std::string_view password,
                                  std::string_view salt_store_error) {
  // The database key is random and does not depend on the password, which only protects the
  // wrapped copy made below.
  const core::Key32 db_key = core::random_key();
  auto conn = db::create_vault_db(db_path, db_key);
  if (!conn) return fail(conn.error().text());

  std::array<std::uint8_t, core::kSaltLen> field_salt{};
  core::random_bytes(field_salt);
  auto field_key = db::derive_field_key(password, field_salt);
  if (!field_key) return fail(field_key.error().text());
  if (auto r = conn->execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('field_key_salt', ?1)",
                             core::hex_encode(field_salt));
      !r) {
    return fail(std::string(salt_store_error) + r.error());
  }
  BRISEL_CHECK(db::write_field_key_canary(*conn, *field_key));

  // A salt of its own for the key-encryption key. It goes into vault.json because it is needed
  // before the database can be opened, whereas the field key's salt lies inside the database.
  std::array<std::uint8_t, core::kSaltLen> kek_salt{};
  core::random_bytes(kek_salt);
  auto kek = core::derive_key(core::bytes_of(password), kek_salt);
  if (!kek) return fail(kek.error().text());
  auto wrapped = core::wrap_key(db_key, *kek);
  if (!wrapped) return fail(wrapped.error().text());
  auto hash = core::hash_password(core::bytes_of(password));
  if (!hash) return fail(hash.error().text());

  // These are the five members parse_vault_meta requires; without one of them the next login would
  // call the metadata corrupted.
  nlohmann::json meta = nlohmann::json::object();
  meta["created_at"] = dates::rfc3339_utc_now();
  meta["encrypted_db_key"] = core::base64_encode(*wrapped);
  meta["key_derivation_salt"] = core::hex_encode(kek_salt);
  meta["master_password_hash"] = std::move(*hash);
  meta["schema_version"] = 1;
  // Nothing has been written to vault.json yet. The caller must store `meta`: it holds the wrapped
  // database key and the salt needed to open this database again.
  return NewVault{std::move(*conn), std::move(*field_key), std::move(meta)};
}

}  // namespace brisel::commands::auth
