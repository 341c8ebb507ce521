#pragma once
// How a file names its tenants: one sheet per tenant, a tenant column, or
// neither.
#include <optional>
#include <string>
#include <vector>

#include "commands/import/model.hpp"

namespace brisel::imports {

// One level of the group paths of a file: the distinct names at that depth,
// and how many rows reach it.
struct FolderLevel {
  std::vector<std::string> names;
  std::uint64_t rows = 0;
};

struct TenantStructure {
  std::string mode;  // SheetPerTenant, ColumnBased, FolderBased, SingleTenant, Unknown
  float confidence = 0.0f;
  std::string detail;
  std::optional<std::string> tenant_column;
  std::vector<std::string> tenant_names;
  // FolderBased: every level of the group paths, the first at the top, and
  // the proposed one (1-based) whose names are the customers.
  std::vector<FolderLevel> folder_levels;
  std::size_t folder_level = 0;
};
// The JSON form; `folder_level` and `folder_levels` only for FolderBased.
Json structure_json(const TenantStructure& s);

// One analysed sheet and the mappings the analysis made for it.
struct MappedSheet {
  const PreparedSheet* sheet;
  const std::vector<ColumnMapping>* mappings;
};

// `folder_column` names the column of the format's group paths (empty for
// none): one sheet per tenant comes first, then the group level that names
// customers, then a tenant column.
TenantStructure detect_tenant_structure(const std::vector<PreparedSheet>& sheets,
                                        const std::vector<MappedSheet>& analysed, std::string_view folder_column = {});

// The levels of a group path: the texts between its "/", trimmed, the empty
// ones left out.
std::vector<std::string_view> folder_path_levels(std::string_view path);

// Distinct trimmed non-empty values of a column in order of first appearance;
// stops once more than `limit` are found (the caller then has its answer).
std::vector<std::string> distinct_column_values(const TextRows& rows, std::size_t column, std::size_t limit = SIZE_MAX);

}  // namespace brisel::imports
