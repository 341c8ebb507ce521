// XLSB content under a name the trial order reaches (x.XLSX) reads the same
// cells as its XLSX twin.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/import/readers/spreadsheet/reader.hpp"
#include "import/import_fixture.hpp"
#include "support/build_paths.hpp"

namespace brisel::imports {
namespace {

const std::filesystem::path kFixtures = ::brisel::test::tests_dir() / "import/spreadsheet/fixtures";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> texts(const ParsedImportFile& f) {
  std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> out;
  for (const auto& sheet : f.sheets) {
    out.emplace_back(sheet.name, std::vector<std::vector<std::string>>{});
    for (const auto& row : sheet.texts) out.back().second.push_back(row.strings());
  }
  return out;
}

TEST(XlsbTwins, AnXlsbNamedXlsxReadsAsItsTwin) {
  test::ImportFiles files;
  for (const char* twin : {"kunden", "date1904"}) {
    SCOPED_TRACE(twin);
    const auto renamed = files.write(std::string(twin) + ".XLSX", slurp(kFixtures / (std::string(twin) + ".xlsb")));
    auto xlsb = read_spreadsheet_file(renamed);
    ASSERT_TRUE(xlsb) << import_error_to_string(xlsb.error());
    EXPECT_EQ(xlsb->format, "xlsx");
    EXPECT_TRUE(xlsb->warnings.empty());
    auto xlsx = read_spreadsheet_file(kFixtures / (std::string(twin) + ".xlsx"));
    if (!xlsx && import_error_to_string(xlsx.error()).find("Cannot detect file format") != std::string::npos) {
      GTEST_SKIP() << "the XLSX reader is not in this build";
    }
    ASSERT_TRUE(xlsx) << import_error_to_string(xlsx.error());
    EXPECT_EQ(texts(*xlsb), texts(*xlsx));
  }
  // cells: SheetJS writes the ISO date-time cell as a serial and leaves out
  // the formula row, so those two rows are set aside; the rest is equal.
  const auto renamed = files.write("cells.XLSX", slurp(kFixtures / "cells.xlsb"));
  auto xlsb = read_spreadsheet_file(renamed);
  auto xlsx = read_spreadsheet_file(kFixtures / "cells.xlsx");
  ASSERT_TRUE(xlsb && xlsx);
  auto b = texts(*xlsb);
  auto x = texts(*xlsx);
  for (auto* side : {&b, &x}) {
    for (auto& [name, rows] : *side) {
      std::erase_if(rows, [](const auto& row) { return !row.empty() && (row[0] == "iso" || row[0] == "formeltext"); });
    }
  }
  EXPECT_EQ(b, x);

  // Written in lower case, the extension picks the kind without a trial.
  auto direct = read_spreadsheet_file(kFixtures / "kunden.xlsb");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->sheets.size(), 2u);
}

}  // namespace
}  // namespace brisel::imports
