#pragma once
// The rows of a reader's single sheet in their text form, and a reader's
// failure as the text the import shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/import/model.hpp"

namespace brisel::test {

using TextRows = std::vector<std::vector<std::string>>;

inline TextRows sheet_text(const imports::ParsedImportFile& f) {
  TextRows out;
  EXPECT_EQ(f.sheets.size(), 1u);
  if (f.sheets.empty()) return out;
  for (const auto& row : f.sheets[0].rows) {
    std::vector<std::string> cells;
    for (const auto& c : row) cells.push_back(imports::cell_to_text(c));
    out.push_back(std::move(cells));
  }
  return out;
}

// The display text of the reader's error; empty when it succeeded.
inline std::string shown_error(const imports::ReadResult<imports::ParsedImportFile>& r) {
  return r ? std::string() : imports::import_error_to_string(r.error());
}

}  // namespace brisel::test
