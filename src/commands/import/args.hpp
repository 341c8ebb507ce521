#pragma once
// The input types of the import commands and the vault guard they share.
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "commands/import/model.hpp"
#include "dispatch/args.hpp"

namespace brisel::imports {

struct SheetMappingInput {
  std::string sheet_name;
  std::vector<ColumnMapping> mappings;
};

struct ImportOptions {
  std::optional<std::string> tenant_id;
  std::optional<std::string> tenant_name;
  std::string assign_mode;
  std::optional<std::string> tenant_column;
  bool skip_duplicates = false;
  std::string import_id;
  // Mode "folder": the level of the group path in `tenant_column` (1 the
  // top) whose names are the customers.
  std::optional<std::uint32_t> folder_level = std::nullopt;
};

// A JSON list of ColumnMapping (objects, or arrays of the three members);
// the error is the reason alone ("missing field `confidence`").
Result<std::vector<ColumnMapping>> parse_mapping_list(const Json& v);

// Arguments; a failure is the host's argument error naming key and command.
Result<std::vector<std::string>> read_text_list(const dispatch::ArgReader& a, std::string_view key);
Result<std::vector<ColumnMapping>> read_mapping_list(const dispatch::ArgReader& a, std::string_view key);
Result<std::vector<SheetMappingInput>> read_sheet_mappings(const dispatch::ArgReader& a, std::string_view key);
Result<ImportOptions> read_options(const dispatch::ArgReader& a, std::string_view key);

// The db member for the import commands: the poison text, or "DB_NOT_OPEN"
// when no vault is open.
using ImportDb = OpenDb;
Result<ImportDb> lock_import_db(AppState& state);

}  // namespace brisel::imports
