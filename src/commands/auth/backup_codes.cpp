/*
 * Creates, stores, counts and spends one-time codes that can stand in for the second factor.
 * Loading undoes the layers that storing applies, and storing puts the sealed list back into the
 * whole vault.json document around it. The three command functions take VAULT_JSON_LOCK first,
 * then find the key and the folder, and only then call the load, store, generate and spend
 * functions, so reading, changing and writing vault.json is one step among holders of that lock.
 * Verification follows one of two paths: an unlock still waiting for its second factor, or a vault
 * that is already open.
 */
#include "commands/auth/backup_codes.hpp"

#include <mutex>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/session.hpp"
#include "dispatch/dispatcher.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "brisel_lib::commands::two_factor::backup_codes";
constexpr std::string_view kMember = "totp_backup_codes";
constexpr std::uint64_t kCodeRange = 90'000'000;
// Added to a draw of 0 to 89,999,999, so the number has eight digits without any padding and never
// starts with a zero.
constexpr std::uint32_t kCodeBase = 10'000'000;
// 2^32 mod 90,000,000: products whose low half falls below it are the ones
// that would make some codes likelier than others.
constexpr std::uint32_t kRedrawBelow = 64'967'296;
// 2^32 is 47 times 90,000,000 plus 64,967,296. Changing the range without the threshold stops the
// build.
static_assert((std::uint64_t{1} << 32) % kCodeRange == kRedrawBelow);

// The stored list's JSON, refusing a member that occurs twice in one element
// (the generic reader would keep the last one silently).
std::optional<Json> parse_list(const std::string& text) {
  // One entry per object still open; arrays add none. A size of 1 therefore means the key belongs
  // directly to a list element, and keys of objects nested deeper are not compared.
  std::vector<std::vector<std::string>> open_objects;
  bool duplicate = false;
  auto cb = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && open_objects.size() == 1) {
      auto& seen = open_objects.back();
      const auto& key = parsed.get_ref<const std::string&>();
      if (key == "code" || key == "used") {
        for (const auto& k : seen) duplicate = duplicate || k == key;
        seen.push_back(key);
      }
    }
    // True keeps the parsed value: the callback only observes and drops nothing.
    return true;
  };
  // With exceptions off, malformed text comes back as a discarded value, which the next line turns
  // into nullopt.
  auto value = Json::parse(text, cb, false);
  if (value.is_discarded() || duplicate || !value.is_array()) return std::nullopt;
  return value;
}

// Further members of an object are ignored, while the array form must have exactly two entries.
// Nothing is converted: a "used" of 0 or "false" is refused.
std::optional<BackupCode> parse_element(const Json& e) {
  if (e.is_object()) {
    auto code = e.find("code");
    auto used = e.find("used");
    if (code == e.end() || used == e.end() || !code->is_string() || !used->is_boolean()) return std::nullopt;
    return BackupCode{code->get<std::string>(), used->get<bool>()};
  }
  if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_boolean()) {
    return BackupCode{e[0].get<std::string>(), e[1].get<bool>()};
  }
  return std::nullopt;
}

std::uint32_t os_random_u32() {
  std::array<std::uint8_t, 4> b{};
  core::random_bytes(b);
  const std::uint32_t v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  core::secure_zero(b.data(), b.size());
  return v;
}

bool starts_not_found(const std::string& text) { return text.rfind("E_NOT_FOUND", 0) == 0; }

}  // namespace

// The high half of the product is the draw, the low half decides whether it counts. For 2^31 + 1
// the high half is 45,000,000 and the low half 90,000,000, so the code is 55000000. For 2^31 the
// low half is 0, below the threshold, and another value is drawn.
std::uint32_t draw_backup_code(const std::function<std::uint32_t()>& next_u32) {
  for (;;) {
    const std::uint64_t product = std::uint64_t{next_u32()} * kCodeRange;
    if (static_cast<std::uint32_t>(product) >= kRedrawBelow) {
      return static_cast<std::uint32_t>(product >> 32) + kCodeBase;
    }
  }
}

Result<std::vector<BackupCode>> load_backup_codes(const fs::path& vault_dir, const core::Key32& key) {
  BRISEL_TRY(auto doc, auth::read_vault_json(vault_dir));
  const std::string* stored = auth::member_text(doc, kMember);
  // A member that is not a string is answered like an absent one. The prefix matters:
  // get_backup_codes_status reads it as "no codes yet", while the failures further down carry
  // other prefixes and stay errors.
  if (!stored) return fail("E_NOT_FOUND: no backup codes available");
  const auto sealed = core::base64_decode(*stored);
  if (!sealed) return fail("E_VALIDATION: invalid backup codes");
  auto plain = core::decrypt_bytes(*sealed, key);
  if (!plain) return fail("E_CRYPTO: backup codes decryption failed");
  const std::string text(plain->vec().begin(), plain->vec().end());
  if (!is_valid_utf8(text)) return fail("E_VALIDATION: invalid backup codes");
  const auto list = parse_list(text);
  if (!list) return fail("E_VALIDATION: backup codes corrupted");
  std::vector<BackupCode> codes;
  for (const auto& e : *list) {
    auto code = parse_element(e);
    // One bad element refuses the whole list; skipping it would drop it for good at the next
    // store.
    if (!code) return fail("E_VALIDATION: backup codes corrupted");
    codes.push_back(std::move(*code));
  }
  return codes;
}

Status store_backup_codes(const fs::path& vault_dir, const std::vector<BackupCode>& codes, const core::Key32& key) {
  Json list = Json::array();
  for (const auto& c : codes) list.push_back(Json{{"code", c.code}, {"used", c.used}});
  core::SecretBytes plain(std::vector<std::uint8_t>(0));
  const std::string compact = list.dump();
  plain.vec().assign(compact.begin(), compact.end());
  auto sealed = core::encrypt_bytes(plain.span(), key);
  if (!sealed) return fail(sealed.error().text());
  // The document is read in full so that its other members survive the write. A read that fails
  // ends the store here, so this function never starts a new vault.json; a file holding just null
  // is treated as an empty object.
  BRISEL_TRY(auto doc, auth::read_vault_json(vault_dir));
  if (doc.is_null()) doc = nlohmann::json::object();
  if (!doc.is_object()) return fail("E_VALIDATION: vault.json is not an object");
  doc[std::string(kMember)] = core::base64_encode(*sealed);
  return auth::write_vault_json(vault_dir, doc);
}

// The new list replaces the stored one, so codes handed out earlier stop working, spent or not.
Result<std::vector<std::string>> generate_backup_codes(const fs::path& vault_dir, const core::Key32& key) {
  std::vector<BackupCode> codes;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kBackupCodeCount; ++i) {
    texts.push_back(std::to_string(draw_backup_code(os_random_u32)));
    codes.push_back(BackupCode{texts.back(), false});
  }
  BRISEL_CHECK(store_backup_codes(vault_dir, codes, key));
  return texts;
}

Result<bool> spend_backup_code(const fs::path& vault_dir, const core::Key32& key, const std::string& typed) {
  auto codes = load_backup_codes(vault_dir, key);
  if (!codes) return false;
  // Every code is compared, so the time does not tell where a match sits.
  std::optional<std::size_t> hit;
  for (std::size_t i = 0; i < codes->size(); ++i) {
    const auto& c = (*codes)[i];
    // The typed text is compared as it came, so a code entered with a space in it does not match.
    const bool equal = core::constant_time_equal(core::bytes_of(c.code), core::bytes_of(typed));
    // Only the first unused match is kept: if two entries held the same code, one call would spend
    // one of them and leave the other.
    if (equal && !c.used && !hit) hit = i;
  }
  if (!hit) return false;
  (*codes)[*hit].used = true;
  // The mark is stored before true is answered. The other way round, a failed write would let the
  // same code succeed again.
  BRISEL_CHECK(store_backup_codes(vault_dir, *codes, key));
  return true;
}

Result<fs::path> open_vault_json_dir(AppState& state) {
  BRISEL_TRY(auto dir, open_vault_dir(state));
  return dir ? *dir : paths::resolve_data_dir();
}

Result<Json> get_backup_codes_status(AppState& state) {
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto dir, open_vault_json_dir(state));
  auto codes = load_backup_codes(dir, key);
  Json status = Json::object();
  if (codes) {
    std::size_t remaining = 0;
    // Spent codes stay in the total: ten codes with three spent give total 10, remaining 7.
    for (const auto& c : *codes) remaining += c.used ? 0 : 1;
    status["exists"] = true;
    status["total"] = codes->size();
    status["remaining"] = remaining;
    return status;
  }
  // Having no list is an ordinary state and gets zeros; a list that exists but cannot be read is
  // reported as an error.
  if (!starts_not_found(codes.error())) return fail(codes.error());
  status["exists"] = false;
  status["total"] = 0;
  status["remaining"] = 0;
  return status;
}

Result<Json> regenerate_backup_codes(AppState& state) {
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto dir, open_vault_json_dir(state));
  BRISEL_TRY(auto texts, generate_backup_codes(dir, key));
  // A failed audit entry is only logged. The new codes have already replaced the old ones, and
  // this answer is where the caller gets their text.
  if (auto r = write_audit_entry(state.db, "update", "auth", "", "2FA-Backup-Codes neu generiert", std::nullopt); !r) {
    logging::warn(kLogTarget, "Audit log warning: {}", r.error());
  }
  return Json(texts);
}

Result<Json> verify_backup_code(AppState& state, const std::string& code) {
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  BRISEL_TRY(bool pending, has_pending_unlock(state));
  if (pending) {
    // Here the folder and the field key come from the pending unlock, not from the session.
    return answer_pending_code(
        state, [&](PendingUnlock& p) { return spend_backup_code(p.vault_dir, p.field_key, code); },
        "Login (2FA Backup-Code)", kLogTarget);
  }
  auto key = require_field_key(state);
  if (!key) {
    // Without a key, a locked vault whose second-factor attempts are used up gets the more telling
    // refusal; other key errors pass through unchanged.
    BRISEL_TRY(bool exhausted, second_factor_exhausted(state));
    if (exhausted && key.error() == kVaultLocked) return fail(std::string(kTooManyWrongCodes));
    return fail(key.error());
  }
  BRISEL_TRY(auto dir, open_vault_json_dir(state));
  BRISEL_TRY(bool spent, spend_backup_code(dir, *key, code));
  return Json(spent);
}

void register_backup_code_commands(dispatch::Registry& r) {
  r.sync("get_backup_codes_status", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> {
    return get_backup_codes_status(ctx.app);
  });
  r.sync("regenerate_backup_codes", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> {
    return regenerate_backup_codes(ctx.app);
  });
  r.sync("verify_backup_code", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto code, a.text("code"));
    return verify_backup_code(ctx.app, code);
  });
}

}  // namespace brisel::commands
