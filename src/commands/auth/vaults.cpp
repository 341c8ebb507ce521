/*
 * Implements listing, creating, switching and deleting vaults on top of the registry in
 * vaults.json, which maps a vault id to its database path and is not kept in memory between calls.
 * Creating and switching hold VAULT_FILES_LOCK for their whole run. The order of steps carries the
 * error handling: create_vault registers a vault last, delete_vault takes it out of the registry
 * before removing its folder, and switch_vault opens the new vault before it closes the running
 * session.
 */
#include "commands/auth/vaults.hpp"

#include <sys/stat.h>

#include <system_error>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/derivation_memory.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/password_change.hpp"
#include "commands/auth/session.hpp"
#include "commands/auth/vault_registry.hpp"
#include "dates/rfc3339.hpp"
#include "dispatch/dispatcher.hpp"
#include "fs/safe_file.hpp"
#include "json/depth.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVaultsLog = "brisel_lib::commands::vaults";
constexpr std::string_view kDefaultId = "default";
// create_vault names folders with this prefix and guard_vault_dir demands it. If it changed,
// delete_vault would refuse the folders that already exist.
constexpr std::string_view kFolderPrefix = "vault-";

bool path_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

std::uint64_t file_size_or_zero(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Describes the data directory's own vault while no registry exists. It is then the only vault and
// so counts as active; a missing brisel.db gives size 0.
VaultInfo default_entry(const fs::path& data_dir) {
  const fs::path db = data_dir / "brisel.db";
  return VaultInfo{std::string(kDefaultId), "Standard-Tresor", paths::path_text(db), true, "", file_size_or_zero(db)};
}

// The registry as stored; `missing_text` replaces the read error when given.
Result<std::vector<VaultInfo>> read_registry(const fs::path& file, std::optional<std::string_view> missing_text = {}) {
  auto text = paths::read_text_file(file);
  // Only the read error is replaced. A registry that can be read but does not parse keeps the
  // reader's text and position.
  if (!text) return fail(missing_text ? std::string(*missing_text) : text.error());
  return load_vault_registry(*text);
}

Json list_json(const std::vector<VaultInfo>& vaults) {
  Json out = Json::array();
  for (const auto& v : vaults) out.push_back(vault_info_json(v));
  return out;
}

// Returns the first match or null. The pointer leads into `vaults` and is valid only until entries
// are added to or removed from that vector.
const VaultInfo* find_entry(const std::vector<VaultInfo>& vaults, const std::string& id) {
  for (const auto& v : vaults) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

// The texts are matched by position, so their order matters. switch_vault also hands
// wrong_password to open_vault_or_pending_meta.
const commands::auth::UnwrapTexts kSwitchTexts{
    "E_NOT_FOUND: hash missing",  "E_AUTH: wrong password for this vault", "E_NOT_FOUND: salt missing",
    "E_VALIDATION: invalid salt", "E_VALIDATION: invalid salt length",     "DB-Key fehlt",
    "E_VALIDATION: invalid db key", "E_CRYPTO: decryption failed"};

}  // namespace

Result<Json> list_vaults() {
  const fs::path data_dir = paths::resolve_data_dir();
  const fs::path file = data_dir / "vaults.json";
  // Listing writes nothing: the default entry is made up for the answer, and the registry file
  // first appears when a vault is created.
  if (!path_exists(file)) return list_json({default_entry(data_dir)});
  BRISEL_TRY(auto vaults, read_registry(file));
  return list_json(vaults);
}

Result<Json> create_vault(const std::string& name, const std::string& password) {
  std::lock_guard<std::mutex> files(auth::VAULT_FILES_LOCK);  // no restore meanwhile
  // Checked before anything is created, so a weak password leaves no folder behind.
  if (!auth::meets_master_password_minimum(password)) return fail(std::string(auth::kPasswordTooWeak));
  const fs::path data_dir = paths::resolve_data_dir();
  const std::string id = core::uuid_v4();
  // An id that begins with 3f2a9c10 gives the folder vault-3f2a9c10; the registry keeps the full
  // id.
  const fs::path folder = data_dir / (std::string(kFolderPrefix) + id.substr(0, 8));
  BRISEL_CHECK(paths::create_dir_all(folder));

  const fs::path db_path = folder / "brisel.db";
  BRISEL_TRY(auto vault, auth::create_new_vault(db_path, password, "E_DB: storing field_key_salt failed: "));
  // It has to sit beside brisel.db, because switch_vault looks for it in the parent folder of the
  // registered path.
  BRISEL_CHECK(files::write_json_file(folder / "vault.json", vault.meta));

  // Creating does not switch, so the entry starts inactive. The size is measured after
  // create_new_vault has run.
  VaultInfo entry{id, name, paths::path_text(db_path), false, dates::rfc3339_utc_now(), file_size_or_zero(db_path)};
  const fs::path registry = data_dir / "vaults.json";
  std::vector<VaultInfo> vaults;
  if (path_exists(registry)) {
    BRISEL_TRY(vaults, read_registry(registry));
  } else {
    // The first additional vault starts the registry. Once the file exists list_vaults shows only
    // what is in it, so without this entry the default vault would vanish from the list.
    vaults.push_back(default_entry(data_dir));
  }
  vaults.push_back(entry);
  // Written last, so a failure in an earlier step never leaves the registry naming a half-made
  // vault.
  BRISEL_CHECK(save_vault_registry(registry, vaults));
  return vault_info_json(entry);
}

Result<Json> switch_vault(AppState& state, const std::string& vault_id, const std::string& password) {
  std::lock_guard<std::mutex> files(auth::VAULT_FILES_LOCK);  // no restore meanwhile
  const fs::path data_dir = paths::resolve_data_dir();
  const fs::path registry = data_dir / "vaults.json";
  BRISEL_TRY(auto vaults, read_registry(registry, "E_NOT_FOUND: no vaults registered"));
  const VaultInfo* entry = find_entry(vaults, vault_id);
  if (!entry) return fail("E_NOT_FOUND: vault not found");
  const fs::path db_path(entry->path);
  if (!db_path.has_parent_path()) return fail("E_VALIDATION: invalid vault path");
  const fs::path folder = db_path.parent_path();
  // The default vault's vault.json is always read from the data directory, whatever folder its
  // registered path names.
  const fs::path meta_dir = vault_id == kDefaultId ? data_dir : folder;

  auto text = paths::read_text_file(meta_dir / "vault.json");
  if (!text) return fail("E_NOT_FOUND: vault metadata not found");
  const auto meta = parse_json_bounded<nlohmann::json>(*text);
  if (meta.is_discarded()) return fail("E_VALIDATION: metadata corrupted");

  // The new vault is opened while the old session still stands. A wrong password returns from here
  // with the session and the registry flags as they were.
  BRISEL_TRY(auto opened,
             auth::open_vault_or_pending_meta(
                 meta_dir, db_path, password, kSwitchTexts.wrong_password, [&]() -> Result<auth::OpenedVault> {
                   // One derivation after the other, each in the memory of the last.
                   core::KeptDerivationMemory kept;
                   BRISEL_TRY(auto db_key, auth::unwrap_db_key_with_password(meta, password, kSwitchTexts));
                   return auth::open_vault_with_field_key(db_path, db_key, password);
                 }));
  BRISEL_TRY(bool second_factor, auth::is_2fa_enabled(opened.conn));

  // An error after this line returns with the old session already closed, which is why everything
  // that depends on the password or the new database comes before it.
  BRISEL_CHECK(close_vault_session(state));
  for (auto& v : vaults) v.is_active = v.id == vault_id;
  BRISEL_CHECK(save_vault_registry(registry, vaults));

  // With a second factor the open connection and the field key are parked instead of installed,
  // and the answer is the error 2FA_REQUIRED. The registry already marks the new vault as active
  // by then.
  if (second_factor) {
    BRISEL_CHECK(park_pending_unlock(state, PendingUnlock{std::move(opened.conn), opened.field_key, meta_dir}));
    return fail("2FA_REQUIRED");
  }
  BRISEL_CHECK(install_session(state, std::move(opened.conn), opened.field_key, meta_dir));
  return Json(nullptr);
}

Status guard_vault_dir(const fs::path& data_dir, const fs::path& vault_dir) {
  std::error_code ec;
  // canonical() resolves links and fails for a path that does not exist, so a vault whose folder
  // is gone is refused as well.
  const fs::path data = fs::canonical(data_dir, ec);
  if (ec) return fail("E_VALIDATION: cannot resolve data dir: " + paths::os_error_text(ec.value()));
  const fs::path folder = fs::canonical(vault_dir, ec);
  if (ec) return fail("E_VALIDATION: cannot resolve vault dir: " + paths::os_error_text(ec.value()));
  // Catches an entry whose database lies directly in the data directory, as the default vault's
  // does; deleting its parent folder would take all vaults below it along.
  if (folder == data) return fail("E_VALIDATION: refusing to delete the data directory itself");
  if (!folder.has_parent_path() || folder.parent_path() != data)
    return fail("E_VALIDATION: vault dir is not a direct subdirectory of the data dir");
  // This is the name of the resolved folder: a link vault-x that leads to a folder "backup" in the
  // data directory passes the parent check and fails here.
  const std::string name = folder.filename().string();
  if (!is_valid_utf8(name) || !name.starts_with(kFolderPrefix))
    return fail("E_VALIDATION: vault dir name must start with 'vault-'");
  return {};
}

Result<Json> delete_vault(AppState& state, const std::string& vault_id) {
  if (vault_id == kDefaultId) return fail("E_FORBIDDEN: default vault cannot be deleted");
  {
    // Only someone who has a vault open may remove one.
    BRISEL_CHECK(lock_vault_db(state));
  }
  const fs::path data_dir = paths::resolve_data_dir();
  const fs::path registry = data_dir / "vaults.json";
  BRISEL_TRY(auto vaults, read_registry(registry));
  const VaultInfo* entry = find_entry(vaults, vault_id);
  if (!entry) return fail("E_NOT_FOUND: vault not found");
  // The flag comes from the registry, where switch_vault and the start-up reset set it.
  if (entry->is_active) return fail("E_FORBIDDEN: active vault cannot be deleted. Switch first");
  // Copied out of the entry, because the erase_if below invalidates `entry`.
  const fs::path db_path(entry->path);
  if (!db_path.has_parent_path()) return fail("E_VALIDATION: invalid path");
  BRISEL_CHECK(guard_vault_dir(data_dir, db_path.parent_path()));
  std::error_code ec;
  // The folder that passed the guard, links resolved.
  const fs::path folder = fs::canonical(db_path.parent_path(), ec);

  // The registry entry goes first. If removing the folder then fails, the vault is no longer
  // listed, the leftover folder is only logged, and the command still succeeds.
  std::erase_if(vaults, [&](const VaultInfo& v) { return v.id == vault_id; });
  BRISEL_CHECK(save_vault_registry(registry, vaults));
  // ec still holds the outcome of canonical(). If that failed, nothing is removed and its error
  // goes into the warning below.
  if (!ec) fs::remove_all(folder, ec);
  if (ec) {
    logging::warn(kVaultsLog, "Vault-Verzeichnis loeschen fehlgeschlagen: {}", paths::os_error_text(ec.value()));
  }
  return Json(nullptr);
}

void register_vault_commands(dispatch::Registry& r) {
  r.sync("list_vaults", [](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> { return list_vaults(); });
  r.sync("create_vault", [](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto name, a.text("name"));
    BRISEL_TRY(auto password, a.text("password"));
    return create_vault(name, password);
  });
  r.sync("switch_vault", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("vaultId"));
    BRISEL_TRY(auto password, a.text("password"));
    return switch_vault(ctx.app, id, password);
  });
  r.sync("delete_vault", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("vaultId"));
    return delete_vault(ctx.app, id);
  });
}

}  // namespace brisel::commands
