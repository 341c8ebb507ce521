// A legacy workbook whose sheet entries all point at one sheet: the sheet is
// read once however often it is named, and each name still gives the sheet
// (or its warning) and counts against the file's bounds.
#include <gtest/gtest.h>

#include <string>

#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/reader.hpp"
#include "import/import_fixture.hpp"
#include "import/spreadsheet/xls_writer.hpp"

namespace brisel::imports::spreadsheet {
namespace {

namespace w = test::xls;

// `names` sheet entries, every one pointing at the first sheet's records.
std::string one_sheet_named(std::size_t names, const std::string& cells) {
  std::vector<w::Sheet> sheets;
  for (std::size_t i = 0; i < names; ++i) sheets.push_back({"S" + std::to_string(i), i == 0 ? cells : ""});
  std::string stream = w::workbook_stream(w::Globals{}, sheets);
  std::uint32_t first = 0;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const auto u16 = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(stream[i]) |
                                        (static_cast<unsigned char>(stream[i + 1]) << 8));
    };
    const std::uint32_t type = u16(at), size = u16(at + 2);
    if (type == 0x0085) {
      const std::size_t offset_at = at + 4;
      if (first == 0) {
        for (int b = 0; b < 4; ++b)
          first |= static_cast<std::uint32_t>(static_cast<unsigned char>(stream[offset_at + b])) << (8 * b);
      }
      w::set32(stream, offset_at, first);
    }
    if (type == 0x000A) break;  // the globals' end
    at += 4 + size;
  }
  return w::compound_file({{"Workbook", stream}});
}

TEST(RepeatedSheets, ASheetNamedThousandsOfTimesIsReadOnce) {
  std::string cells;
  for (std::uint16_t r = 0; r < 500; ++r) cells += w::number(r, 0, 0, r) + w::number(r, 1, 0, r * 2.5);
  test::ImportFiles files;
  const std::uint64_t before = cells_created();
  auto r = read_spreadsheet_file(files.write("oft.xls", one_sheet_named(4000, cells)));
  ASSERT_TRUE(r) << import_error_to_string(r.error());
  ASSERT_EQ(r->sheets.size(), 4000u);
  EXPECT_EQ(cells_created() - before, 1000u);  // one block laid out, not 4000
  EXPECT_EQ(r->sheets[3999].name, "S3999");
  ASSERT_EQ(r->sheets[3999].texts.size(), 500u);
  EXPECT_EQ(r->sheets[3999].texts[499][1], "1247.5");
  EXPECT_EQ(r->sheets[0].texts[0][0], "0");

  // Named often enough to pass the file's cells, as if each were read.
  std::string wide;
  for (std::uint16_t r = 0; r < 1000; ++r) wide += w::number(r, 0, 0, 1) + w::number(r, 9, 0, 2);
  auto past = read_spreadsheet_file(files.write("zuviel.xls", one_sheet_named(1001, wide)));
  ASSERT_FALSE(past);
  EXPECT_EQ(import_error_to_string(past.error()), "Parser-Fehler: Datei zu groß: mehr als 10.000.000 Zellen");
}

}  // namespace
}  // namespace brisel::imports::spreadsheet
