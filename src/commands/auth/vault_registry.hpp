#pragma once
// The vault registry vaults.json in the data directory: a JSON array of
// VaultInfo objects, written by save_vault_registry with the members of each
// entry sorted by name (created_at, id, is_active, name, path, size_bytes),
// two-space indented, through files::write_json_file. The reader takes the
// members in any order, ignores unknown ones and requires all six.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

struct VaultInfo {
  std::string id;          // "default", or a lower-case UUID v4
  std::string name;        // "Standard-Tresor" for the default vault
  std::string path;        // the vault's brisel.db; its folder is the vault folder
  bool is_active = false;
  std::string created_at;  // RFC 3339 UTC; empty for the default vault
  std::uint64_t size_bytes = 0;

  bool operator==(const VaultInfo&) const = default;
};

// Members in declaration order (id, name, path, is_active, created_at,
// size_bytes): the form of command answers.
Json vault_info_json(const VaultInfo& v);

// The text of vaults.json → its entries, or the reader's error text (message
// and " at line L column C").
Result<std::vector<VaultInfo>> load_vault_registry(std::string_view text);
Status save_vault_registry(const std::filesystem::path& file, const std::vector<VaultInfo>& vaults);

// Start-up: the entry "default" becomes active and every other inactive.
// Nothing happens without a vaults.json; failures are logged as warnings.
void reset_active_vault_flags();

}  // namespace brisel::commands
