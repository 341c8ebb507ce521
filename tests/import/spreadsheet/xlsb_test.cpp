#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <map>

#include <unistd.h>

#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"
#include "import/zip/zip_writer.hpp"
#include "support/build_paths.hpp"

namespace brisel::imports::spreadsheet {
namespace {

const std::filesystem::path kFixtures = ::brisel::test::tests_dir() / "import/spreadsheet/fixtures";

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
    for (const auto& row : sheet.texts) {
      rows.push_back(row.strings());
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

// One BIFF12 record with a one-byte type and size.
std::string record(std::uint8_t type, const std::string& payload) {
  return std::string(1, static_cast<char>(type)) + std::string(1, static_cast<char>(payload.size())) + payload;
}
std::string u32(std::uint32_t v) {
  std::string out;
  zip::testing::put32(out, v);
  return out;
}
std::string cell(std::uint32_t col) { return u32(col) + u32(0); }

TEST(Xlsb, LongCellAndFormulaRecordsWithCachedValues) {
  // The records SheetJS does not write: the long cell forms, RK numbers
  // (integer, and scaled by 100), and formulas with their cached values.
  std::string xy = u32(2) + std::string("x\0y\0", 4);
  double d = 3.5;
  std::string real(8, '\0');
  std::memcpy(real.data(), &d, 8);
  const std::string sheet = record(0x00, u32(0)) + record(0x08, cell(0) + xy + std::string(2, '\0')) +
                            record(0x09, cell(1) + real) + record(0x0A, cell(2) + "\x01") +
                            record(0x0B, cell(3) + "\x07") + record(0x02, cell(4) + u32((42u << 2) | 2u)) +
                            record(0x02, cell(5) + u32((1234u << 2) | 3u)) + record(0x05, cell(6) + real) +
                            record(0x06, cell(7) + xy) + record(0x01, cell(8)) + record(0x04, cell(9) + std::string(1, '\0')) +
                            record(0x00, u32(1)) + record(0x03, cell(1) + "\x17") + record(0x07, cell(2) + u32(0));
  const auto dir = std::filesystem::temp_directory_path() / ("brisel-xlsb-cells-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> warnings;
  auto all = read_all(with_part(dir, "xl/worksheets/sheet2.bin", [&](std::string& b) { b = sheet; }), &warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{});
  EXPECT_EQ(all["Server"], (Rows{{"xy", "3.5", "true", "#ERR:Div0", "42", "12.34", "3.5", "xy", "", "false"},
                                 {"", "#ERR:Ref", "Titel", "", "", "", "", "", "", ""}}));
  std::filesystem::remove_all(dir);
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
