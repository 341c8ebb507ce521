#pragma once
// Fixture files of the import tests, written into a fresh temporary folder.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/import/model.hpp"
#include "db/test_vault.hpp"

namespace brisel::test {

struct ImportFiles {
  TempDir dir;
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    const auto p = dir / name;
    write_file(p, bytes);
    return p;
  }
};

// A prepared sheet from literal headers and rows.
inline imports::PreparedSheet sheet(std::string name, std::vector<std::string> headers,
                                    std::vector<std::vector<std::string>> rows = {}) {
  imports::PreparedSheet s;
  s.name = std::move(name);
  s.headers = std::move(headers);
  s.rows = std::move(rows);
  return s;
}

inline std::vector<imports::ColumnMapping> mappings(
    std::initializer_list<std::tuple<const char*, const char*, float>> list) {
  std::vector<imports::ColumnMapping> out;
  for (const auto& [h, f, c] : list) out.push_back({h, f, c});
  return out;
}

}  // namespace brisel::test
