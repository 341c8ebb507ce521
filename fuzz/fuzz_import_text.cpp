// The delimited-text path of the import's front door on arbitrary bytes:
// decoding, the browser-export test, the record reader, the typing of fields,
// row preparation and the classifiers the analysis runs on every sheet.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/import/classify.hpp"
#include "commands/import/header_rules.hpp"
#include "commands/import/prepare.hpp"
#include "commands/import/readers/delimited.hpp"
#include "commands/import/structure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisel::imports;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = read_delimited_bytes(std::move(bytes), "fuzz.csv", "fuzz.csv");
  if (!parsed) {
    (void)import_error_to_string(parsed.error());
    return 0;
  }
  const auto sheets = prepare_sheet_rows(std::move(parsed->sheets));
  std::vector<std::vector<ColumnMapping>> all;
  for (const auto& s : sheets) {
    const SheetType type = classify_sheet(s);
    std::vector<ColumnMapping> ms;
    for (const auto& h : s.headers) {
      const auto [field, confidence] = map_header(normalize_header(h), type);
      ms.push_back({h, std::string(field_name(field)), confidence});
    }
    sniff_columns(s.rows, ms);
    for (const auto& row : s.rows) {
      (void)row_record_kind(row, ms, type);
      for (const auto& cell : row) (void)is_plausible_tenant_name(cell);
    }
    (void)find_client_column(ms, std::nullopt);
    all.push_back(std::move(ms));
  }
  std::vector<MappedSheet> mapped;
  for (std::size_t i = 0; i < sheets.size(); ++i) mapped.push_back({&sheets[i], &all[i]});
  (void)detect_tenant_structure(sheets, mapped);
  return 0;
}
