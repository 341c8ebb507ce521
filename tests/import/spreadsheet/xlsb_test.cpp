#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <unistd.h>

#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"
#include "import/zip/zip_writer.hpp"

namespace brisel::imports::spreadsheet {
namespace {

const std::filesystem::path kFixtures =
    std::filesystem::path(BRISEL_TEST_SOURCE_DIR) / "import/spreadsheet/fixtures";

// Each sheet of an XLSB workbook as rows of cell texts, or the sheet's error.
std::map<std::string, std::vector<std::vector<std::string>>> read_all(const std::filesystem::path& p,
                                                                      std::vector<std::string>* warnings = nullptr) {
  auto wb = open_xlsb(p);
  EXPECT_TRUE(wb) << (wb ? "" : wb.error());
  std::map<std::string, std::vector<std::vector<std::string>>> out;
  if (!wb) return out;
  auto parsed = read_workbook(**wb, p.filename().string(), "xlsx");
  if (!parsed) return out;
  for (const auto& sheet : parsed->sheets) {
    auto& rows = out[sheet.name];
    for (const auto& row : sheet.rows) {
      rows.emplace_back();
      for (const auto& c : row) rows.back().push_back(cell_to_text(c));
    }
  }
  if (warnings) *warnings = parsed->warnings;
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(Xlsb, CellsReadAsTheTableSays) {
  auto all = read_all(kFixtures / "cells.xlsb");
  const Rows& z = all["Zellen"];
  ASSERT_GE(z.size(), 28u);
  std::map<std::string, std::string> value;
  for (const auto& row : z) {
    ASSERT_EQ(row.size(), 2u);
    value[row[0]] = row[1];
  }
  const std::pair<const char*, const char*> expected[] = {
      {"Art", "Wert"},
      {"ganz", "42"},
      {"komma", "42"},
      {"wahr", "true"},
      {"falsch", "false"},
      {"datum", "2024-01-31"},
      {"datumzeit", "2024-01-31 12:00:00"},
      {"dauer", "30:00:00"},
      {"negativ", "00:-30:00"},
      {"eingebaut", "2024-01-31"},
      {"fern", "1000000000"},
      {"tag59", "1900-02-28"},
      {"tag60", "1900-02-28"},
      {"leer", ""},
      {"reich", "Fett und normal"},
      {"div0", "#ERR:Div0"},
      {"na", "#ERR:NA"},
      {"name", "#ERR:Name"},
      {"null", "#ERR:Null"},
      {"num", "#ERR:Num"},
      {"ref", "#ERR:Ref"},
      {"value", "#ERR:Value"},
      {"getting", "#ERR:GettingData"},
      {"prozent", "0.5"},
      {"textzahl", "007"},
      {"bruch", "1.5"},
  };
  for (const auto& [label, text] : expected) {
    EXPECT_EQ(value[label], text) << label;
  }
  // A sheet starting at C3 puts C3 first; A1 and D1 make one row of four;
  // a hidden sheet is read.
  EXPECT_EQ(all["Versetzt"], (Rows{{"oben links", ""}, {"", "7"}}));
  EXPECT_EQ(all["Lücke"], (Rows{{"a", "", "", "d"}}));
  EXPECT_EQ(all["Versteckt"], (Rows{{"verborgen"}}));

  auto mac = read_all(kFixtures / "date1904.xlsb");
  EXPECT_EQ(mac["Mac"], (Rows{{"2024-01-31"}, {"36:00:00"}}));
}

// The fixture's parts, one replaced, packed again.
std::filesystem::path with_part(const std::filesystem::path& dir, const std::string& part,
                                const std::function<void(std::string&)>& edit) {
  auto archive = zip::Archive::open(kFixtures / "kunden.xlsb");
  EXPECT_TRUE(archive);
  std::vector<zip::testing::RawEntry> entries;
  for (const auto& name : archive->names()) {
    std::string bytes = archive->read_entry(name, 1u << 20).value_or("");
    if (name == part) edit(bytes);
    entries.push_back(zip::testing::stored(name, bytes));
  }
  const auto p = dir / "damaged.xlsb";
  std::ofstream(p, std::ios::binary) << zip::testing::build_zip(entries);
  return p;
}

TEST(Xlsb, DamagedRecordsSkipTheSheetOrFailTheOpen) {
  const auto dir = std::filesystem::temp_directory_path() / ("brisel-xlsb-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The first sheet's part cut inside a record: that sheet is skipped.
  std::vector<std::string> warnings;
  auto cut = read_all(with_part(dir, "xl/worksheets/sheet1.bin", [](std::string& b) {
    // Inside the last cell record (a BrtShortIsst of 8 bytes).
    const auto at = b.rfind(std::string("\x12\x08", 2));
    ASSERT_NE(at, std::string::npos);
    b.resize(at + 5);
  }),
                      &warnings);
  EXPECT_EQ(cut.count("Zugänge"), 0u);
  EXPECT_EQ(cut["Server"].size(), 3u);
  EXPECT_EQ(warnings, std::vector<std::string>{"E_PARSE: sheet 'Zugänge' skipped (unreadable): XLSB: record cut short"});

  // A cell record shorter than its fields: its size byte lowered.
  auto shortened = read_all(with_part(dir, "xl/worksheets/sheet2.bin",
                                      [](std::string& b) {
                                        // The first BrtCellIsst (07 0C): claim 4 bytes, keep the
                                        // rest as records of their own.
                                        const auto at = b.find(std::string("\x07\x0c", 2));
                                        ASSERT_NE(at, std::string::npos);
                                        b[at + 1] = 4;
                                        b.erase(at + 2 + 4);
                                      }),
                            &warnings);
  EXPECT_EQ(shortened.count("Server"), 0u);
  EXPECT_EQ(warnings, std::vector<std::string>{"E_PARSE: sheet 'Server' skipped (unreadable): XLSB: record 0x0007 too short"});

  // The workbook part cut short fails the open.
  const auto broken = with_part(dir, "xl/workbook.bin", [](std::string& b) {
    // Inside the first sheet's BrtBundleSh.
    const auto at = b.find(std::string("\x9c\x01", 2));
    ASSERT_NE(at, std::string::npos);
    b.resize(at + 6);
  });
  auto wb = open_xlsb(broken);
  ASSERT_FALSE(wb);
  EXPECT_EQ(wb.error(), "xl/workbook.bin: XLSB: record cut short");

  // Not a ZIP archive; an XLSX package.
  EXPECT_FALSE(open_xlsb(kFixtures / "make_xlsx.py"));
  EXPECT_FALSE(open_xlsb(kFixtures / "kunden.xlsx"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brisel::imports::spreadsheet
