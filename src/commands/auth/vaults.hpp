#pragma once
// Several vaults side by side. The default vault lives in the data directory
// itself; every further vault in a folder "vault-" + the first 8 characters of
// its id directly below it, with its own brisel.db and vault.json (the five
// core members, no onboarding_complete). The registry is vaults.json (see
// vault_registry.hpp); without it the default vault is the only one.
#include <filesystem>
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

Result<Json> list_vaults();
Result<Json> create_vault(const std::string& name, const std::string& password);
Result<Json> switch_vault(AppState& state, const std::string& vault_id, const std::string& password);
Result<Json> delete_vault(AppState& state, const std::string& vault_id);

// Whether `vault_dir` may be deleted: a real folder named "vault-…" directly
// below the data directory (both compared after resolving links).
Status guard_vault_dir(const std::filesystem::path& data_dir, const std::filesystem::path& vault_dir);

void register_vault_commands(dispatch::Registry& r);

}  // namespace brisel::commands
