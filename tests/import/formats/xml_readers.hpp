#pragma once
// What the tests of the XML readers compare: a reader's answer as its rows
// of texts (every cell must be a Text) or its error's display text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/import/model.hpp"

namespace brisel::imports::test {

using Rows = std::vector<std::vector<std::string>>;

struct XmlAnswer {
  Rows rows;  // without the header row
  std::vector<std::string> warnings;
  std::string error;  // the display text, empty on success
};

inline XmlAnswer answer_of(const ReadResult<ParsedImportFile>& r) {
  XmlAnswer a;
  if (!r) {
    a.error = import_error_to_string(r.error());
    return a;
  }
  EXPECT_EQ(r->sheets.size(), 1u);
  const auto& rows = r->sheets.at(0).rows;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> texts;
    for (const auto& cell : rows[i]) {
      EXPECT_NE(cell.as_text(), nullptr) << "row " << i << " holds a cell that is not Text";
      texts.push_back(cell_to_text(cell));
    }
    EXPECT_EQ(texts.size(), rows[0].size()) << "row " << i;
    a.rows.push_back(std::move(texts));
  }
  a.warnings = r->warnings;
  return a;
}

inline std::vector<std::string> header_of(const ReadResult<ParsedImportFile>& r) {
  std::vector<std::string> out;
  if (r) {
    for (const auto& cell : r->sheets.at(0).rows.at(0)) out.push_back(cell_to_text(cell));
  }
  return out;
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
