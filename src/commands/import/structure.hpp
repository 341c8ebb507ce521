#pragma once
// How a file names its tenants: one sheet per tenant, a tenant column, or
// neither.
#include <optional>
#include <string>
#include <vector>

#include "commands/import/model.hpp"

namespace brisel::imports {

struct TenantStructure {
  std::string mode;  // SheetPerTenant, ColumnBased, FolderBased, SingleTenant, Unknown
  float confidence = 0.0f;
  std::string detail;
  std::optional<std::string> tenant_column;
  std::vector<std::string> tenant_names;
};
Json structure_json(const TenantStructure& s);

// One analysed sheet and the mappings the analysis made for it.
struct MappedSheet {
  const PreparedSheet* sheet;
  const std::vector<ColumnMapping>* mappings;
};

TenantStructure detect_tenant_structure(const std::vector<PreparedSheet>& sheets,
                                        const std::vector<MappedSheet>& analysed);

// Distinct trimmed non-empty values of a column in order of first appearance;
// stops once more than `limit` are found (the caller then has its answer).
std::vector<std::string> distinct_column_values(const TextRows& rows, std::size_t column, std::size_t limit = SIZE_MAX);

}  // namespace brisel::imports
