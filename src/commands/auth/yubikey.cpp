/*
 * Opens the default vault with a hardware token in place of the master password. Set-up sends the
 * token a random challenge, derives a wrapping key from the response and a random salt, and stores
 * the database key and the field key in vault.json, both encrypted under it. The unlock repeats
 * the stored challenge, arrives at the same wrapping key, decrypts both keys, opens the database
 * and installs the session. The typed OTP supplies only the public ID that tells one token from
 * another; the keys depend on the challenge response.
 */
#include "commands/auth/yubikey.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/session.hpp"
#include "db/field_key.hpp"
#include "db/vault_db.hpp"
#include "dispatch/dispatcher.hpp"
#include "paths.hpp"
#include "platform/hw_token.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;
namespace hw_token = platform::hw_token;

// Put in front of the response as input to the key derivation. Changing it changes the wrapping
// key, and the keys stored by earlier set-ups would no longer decrypt.
constexpr std::string_view kWrapLabel = "brisel-yubikey-chalresp-v1:";
static_assert(kWrapLabel.size() == 27);
constexpr std::size_t kChallengeLen = 32;
constexpr std::string_view kModhex = "cbdefghijklnrtuv";
// Length of the part at the end of an OTP that changes with each press; what stands before it is
// the public ID.
constexpr std::size_t kOtpPartLen = 32;
// U+212A KELVIN SIGN: the one character outside ASCII whose lower case is a
// modhex letter ("k").
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
constexpr std::string_view kInvalidOtp = "E_VALIDATION: invalid YubiKey OTP format";

// Has to name each member that the set-up writes: remove_yubikey erases exactly these, and one
// left out would stay in vault.json.
constexpr std::array<std::string_view, 6> kMembers = {
    "yubikey_enabled",  "yubikey_credential_id",    "yubikey_challenge",
    "yubikey_salt",     "yubikey_encrypted_db_key", "yubikey_encrypted_field_key"};

const auth::UnwrapTexts kEnrolTexts{"master_password_hash fehlt",
                                    auth::kWrongMasterPassword,
                                    "key_derivation_salt fehlt",
                                    "E_VALIDATION: invalid salt",
                                    "E_VALIDATION: invalid salt length",
                                    "encrypted_db_key fehlt",
                                    "E_VALIDATION: invalid encrypted_db_key",
                                    "E_CRYPTO: db key decryption failed"};

// A Base64 member of vault.json: "<name> fehlt" when missing or not a string,
// "E_VALIDATION: invalid <name>" when not Base64.
Result<std::vector<std::uint8_t>> base64_member(const nlohmann::json& meta, std::string_view name) {
  const auto* text = auth::member_text(meta, name);
  if (!text) return fail(std::string(name) + " fehlt");
  auto bytes = core::base64_decode(*text);
  if (!bytes) return fail("E_VALIDATION: invalid " + std::string(name));
  return std::move(*bytes);
}

// Derives the key that wraps both stored keys. Set-up and unlock must pass the same response and
// salt to get the same key. With a 20-byte response the input is 27 + 20 = 47 bytes, label first.
Result<core::Key32> derive_wrap_key(const core::SecretBytes& response, std::span<const std::uint8_t> stored_salt) {
  std::array<std::uint8_t, core::kSaltLen> salt{};
  // A stored salt that is too short is filled up with zeros and one that is too long is cut, so
  // the copy stays within both buffers. The set-up writes kSaltLen bytes, which are copied whole.
  std::copy_n(stored_salt.begin(), std::min(stored_salt.size(), salt.size()), salt.begin());
  // Sized once, so no regrowth leaves an unwiped copy of the response behind.
  core::SecretBytes password(std::vector<std::uint8_t>(kWrapLabel.size() + response.vec().size()));
  std::copy(kWrapLabel.begin(), kWrapLabel.end(), password.vec().begin());
  std::copy(response.vec().begin(), response.vec().end(), password.vec().begin() + kWrapLabel.size());
  auto key = core::derive_key(password.span(), salt);
  if (!key) return fail(key.error().text());
  return std::move(*key);
}

// The field-key salt as the database holds it; the connection's error texts.
Result<std::string> stored_field_key_salt(db::Connection& conn) {
  BRISEL_TRY(auto st, conn.prepare("SELECT value FROM settings WHERE key = 'field_key_salt'"));
  BRISEL_TRY(bool row, st.step());
  // A missing row and a NULL value are told apart: step() yields false for the first,
  // column_text() no value for the second.
  if (!row) return fail("Query returned no rows");
  auto value = st.column_text(0);
  if (!value) return fail("Invalid column type Null at index: 0, name: value");
  return std::move(*value);
}

}  // namespace

// Returns the public ID in lower case. An OTP of 44 characters gives the first 44 - 32 = 12;
// exactly 32 characters are well formed but leave no ID and get their own error.
Result<std::string> parse_yubikey_otp(std::string_view otp) {
  const std::string trimmed(core::trim_white_space(otp));
  std::string text;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // The sign takes three bytes and becomes one letter, so i skips two here and the loop adds the
    // third.
    if (trimmed.compare(i, kKelvinSign.size(), kKelvinSign) == 0) {
      text += 'k';
      i += kKelvinSign.size() - 1;
    } else {
      const char c = trimmed[i];
      text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
  }
  // Measured after the case folding. Once the next check has passed as well, the text is plain
  // ASCII, so bytes and characters are the same and the cut at the end is exact.
  if (text.size() < kOtpPartLen) return fail(std::string(kInvalidOtp));
  if (text.find_first_not_of(kModhex) != std::string::npos) return fail(std::string(kInvalidOtp));
  if (text.size() == kOtpPartLen) return fail("E_VALIDATION: YubiKey OTP contains no public ID");
  return text.substr(0, text.size() - kOtpPartLen);
}

Result<Json> setup_yubikey_with_password(AppState& state, const std::string& otp, const std::string& master_password) {
  BRISEL_TRY(const std::string public_id, parse_yubikey_otp(otp));
  // Held from the read to the write, so that another holder of this lock, such as
  // remove_unlock_method_members, cannot change vault.json in between and have its change
  // overwritten.
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  // The token unlock always opens the default vault.
  BRISEL_CHECK(require_default_vault_if_open(state));

  const fs::path dir = paths::resolve_data_dir();
  BRISEL_TRY(auto meta, auth::read_vault_json(dir));
  // The token first: without one nothing is checked, counted or written.
  std::array<std::uint8_t, kChallengeLen> challenge{};
  core::random_bytes(challenge);
  BRISEL_TRY(auto response, hw_token::challenge_response(challenge));
  BRISEL_TRY(auto db_key, auth::unwrap_db_key_with_password(meta, master_password, kEnrolTexts));

  std::array<std::uint8_t, core::kSaltLen> salt{};
  core::random_bytes(salt);
  BRISEL_TRY(auto wrap_key, derive_wrap_key(response, salt));
  auto wrapped_db_key = core::wrap_key(db_key, wrap_key);
  if (!wrapped_db_key) return fail(wrapped_db_key.error().text());

  // The field key's salt is kept inside the encrypted database, so the database has to be opened
  // with db_key to read it.
  BRISEL_TRY(auto field_salt_hex, ([&]() -> Result<std::string> {
    auto conn = db::open_vault_db(dir / "brisel.db", db_key);
    if (!conn) return fail(conn.error().text());
    return stored_field_key_salt(*conn);  // the connection closes here
  }()));
  BRISEL_TRY(auto field_salt, auth::decode_salt(field_salt_hex, "E_VALIDATION: invalid field salt",
                                                "E_VALIDATION: invalid field salt length"));
  // The field key follows from the master password, which the token unlock does not have. That is
  // why it is derived here and stored in wrapped form.
  auto field_key = db::derive_field_key(master_password, field_salt);
  if (!field_key) return fail(field_key.error().text());
  auto wrapped_field_key = core::encrypt_bytes(field_key->span(), wrap_key);
  if (!wrapped_field_key) return fail(wrapped_field_key.error().text());

  // The members are set only after every derivation and encryption has succeeded; a failure
  // further up leaves vault.json as it was.
  meta["yubikey_enabled"] = true;
  meta["yubikey_credential_id"] = public_id;
  // The challenge and the salt are stored unencrypted because the unlock needs both before it has
  // any key. The response is not stored.
  meta["yubikey_challenge"] = core::base64_encode(challenge);
  meta["yubikey_salt"] = core::base64_encode(salt);
  meta["yubikey_encrypted_db_key"] = core::base64_encode(*wrapped_db_key);
  meta["yubikey_encrypted_field_key"] = core::base64_encode(*wrapped_field_key);
  BRISEL_CHECK(auth::write_vault_json(dir, meta));
  return Json(nullptr);
}

// Serves any unlock method whose two members are named. A flag that is missing or not a boolean
// counts as off, so the string "true" gives enabled = false. The ID is returned whatever the flag
// says, or null when there is none.
Result<Json> unlock_method_config(std::string_view enabled_member, std::string_view id_member) {
  BRISEL_TRY(const auto meta, auth::read_vault_json());
  const auto enabled = meta.is_object() ? meta.find(enabled_member) : meta.end();
  const auto* id = auth::member_text(meta, id_member);
  Json answer = Json::object();
  answer["enabled"] = enabled != meta.end() && enabled->is_boolean() && enabled->get<bool>();
  answer["credential_id"] = id ? Json(*id) : Json(nullptr);
  return answer;
}

Result<Json> remove_unlock_method_members(std::span<const std::string_view> members) {
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  BRISEL_TRY(auto meta, auth::read_vault_json());
  if (!meta.is_object()) return fail("E_VALIDATION: vault.json is not an object");
  // Erasing an absent name does nothing, so removing a method that was never set up succeeds too.
  for (auto name : members) meta.erase(std::string(name));
  BRISEL_CHECK(auth::write_vault_json(meta));
  return Json(nullptr);
}

Result<Json> get_yubikey_config() { return unlock_method_config("yubikey_enabled", "yubikey_credential_id"); }

Result<Json> remove_yubikey() { return remove_unlock_method_members(kMembers); }

Result<Json> yubikey_unlock(AppState& state, const std::string& otp) {
  std::lock_guard<std::mutex> files(auth::VAULT_FILES_LOCK);  // no restore meanwhile
  BRISEL_TRY(const std::string public_id, parse_yubikey_otp(otp));
  const fs::path dir = paths::resolve_data_dir();
  BRISEL_TRY(const auto meta, auth::read_vault_json(dir));
  const auto enabled = meta.is_object() ? meta.find("yubikey_enabled") : meta.end();
  if (enabled == meta.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
    return fail("E_AUTH: YubiKey not configured");
  }
  const auto* enrolled_id = auth::member_text(meta, "yubikey_credential_id");
  if (!enrolled_id) return fail("yubikey_credential_id fehlt");
  // Compared before the token is addressed, so a different key is refused without sending it the
  // challenge.
  if (*enrolled_id != public_id) return fail("E_AUTH: wrong YubiKey - public ID mismatch");
  BRISEL_TRY(const auto salt, base64_member(meta, "yubikey_salt"));
  BRISEL_TRY(const auto challenge, base64_member(meta, "yubikey_challenge"));

  // The lambda limits the life of the response to the derivation; only the wrapping key leaves it.
  BRISEL_TRY(auto wrap_key, ([&]() -> Result<core::Key32> {
    BRISEL_TRY(auto response, hw_token::challenge_response(challenge));
    return derive_wrap_key(response, salt);
  }()));
  BRISEL_TRY(const auto wrapped_db_key, base64_member(meta, "yubikey_encrypted_db_key"));
  auto db_key = core::unwrap_key(wrapped_db_key, wrap_key);
  if (!db_key) return fail("E_CRYPTO: db key decryption failed (YubiKey)");
  BRISEL_TRY(const auto wrapped_field_key, base64_member(meta, "yubikey_encrypted_field_key"));
  auto field_plain = core::decrypt_bytes(wrapped_field_key, wrap_key);
  // Both uses of the key are over. Wiping it before the check below covers a failed decryption as
  // well.
  wrap_key.wipe();
  if (!field_plain) return fail("E_CRYPTO: field key decryption failed (YubiKey)");
  // The fixed-size span below does not check the buffer's length; with a shorter plaintext it
  // would read past the end.
  if (field_plain->vec().size() != core::Key32::kSize) return fail("E_CRYPTO: field key has invalid length");
  const core::Key32 field_key(std::span<const std::uint8_t, core::Key32::kSize>(field_plain->vec().data(),
                                                                                core::Key32::kSize));

  auto conn = db::open_vault_db(dir / "brisel.db", *db_key);
  if (!conn) return fail(conn.error().text());
  // The field key comes from vault.json and not from this database, so the two are held against
  // each other first. A failure returns here and no session is installed.
  BRISEL_CHECK(db::require_field_key_canary(*conn, field_key));
  BRISEL_CHECK(install_session(state, std::move(*conn), field_key, dir));
  return Json(nullptr);
}

void register_yubikey_commands(dispatch::Registry& r) {
  r.sync("setup_yubikey_with_password", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    // Despite its name the argument carries a whole OTP from the token, which parse_yubikey_otp
    // cuts down to the public ID.
    BRISEL_TRY(auto otp, a.text("credentialData"));
    BRISEL_TRY(auto password, a.text("masterPassword"));
    return setup_yubikey_with_password(ctx.app, otp, password);
  });
  r.sync("get_yubikey_config",
         [](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> { return get_yubikey_config(); });
  r.sync("remove_yubikey", [](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> { return remove_yubikey(); });
  r.sync("yubikey_unlock", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    // Here too the whole OTP is expected: the bare public ID would fail in parse_yubikey_otp.
    BRISEL_TRY(auto otp, a.text("credentialId"));
    return yubikey_unlock(ctx.app, otp);
  });
}

}  // namespace brisel::commands
