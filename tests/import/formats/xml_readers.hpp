#pragma once
// What the tests of the XML readers compare: a reader's answer as its data
// rows of texts (every cell a Text as wide as the header) with its warnings,
// or its error's display text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/import/model.hpp"
#include "sheet_text.hpp"

namespace brisel::imports::test {

using Rows = brisel::test::TextRows;

struct XmlAnswer {
  Rows rows;  // without the header row
  std::vector<std::string> warnings;
  std::string error;  // the display text, empty on success
};

inline XmlAnswer answer_of(const ReadResult<ParsedImportFile>& r) {
  XmlAnswer a;
  a.error = brisel::test::shown_error(r);
  if (!r) return a;
  Rows all = brisel::test::sheet_text(*r);
  for (const auto& row : r->sheets.at(0).rows) {
    for (const auto& cell : row) EXPECT_NE(cell.as_text(), nullptr) << "a cell that is not Text";
  }
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i].size(), all[0].size()) << "row " << i;
    a.rows.push_back(std::move(all[i]));
  }
  a.warnings = r->warnings;
  return a;
}

inline std::vector<std::string> header_of(const ReadResult<ParsedImportFile>& r) {
  return r ? brisel::test::sheet_text(*r).at(0) : std::vector<std::string>{};
}

// The reader's one sheet: its name, format label, file name and header.
inline void expect_sheet(const ReadResult<ParsedImportFile>& r, const std::string& sheet, const std::string& format,
                         const std::string& file_name, const std::vector<std::string>& header) {
  ASSERT_TRUE(r);
  EXPECT_EQ(header_of(r), header);
  EXPECT_EQ(r->sheets.at(0).name, sheet);
  EXPECT_EQ(r->format, format);
  EXPECT_EQ(r->file_name, file_name);
}

// No cell holds `secret`.
inline void expect_nowhere(const Rows& rows, const std::string& secret) {
  for (const auto& row : rows) {
    for (const auto& cell : row) EXPECT_EQ(cell.find(secret), std::string::npos) << cell;
  }
}

// `levels` nested copies of `open` around `inner`, each closed by `close`.
inline std::string nested(std::size_t levels, const std::string& open, const std::string& inner,
                          const std::string& close) {
  std::string out;
  out.reserve(levels * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < levels; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < levels; ++i) out += close;
  return out;
}

}  // namespace brisel::imports::test
