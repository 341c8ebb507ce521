// The CSV record reader on arbitrary text with each delimiter the sniffer can
// choose, and the typing of every field (numbers through their text form).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/import/readers/delimited.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisel::imports;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)choose_delimiter(text);
  (void)first_line_lowercase(text);
  std::vector<std::string> fields;
  for (char delimiter : {',', ';', '\t', '|'}) {
    CsvRecordReader reader(text, delimiter);
    std::size_t guard = 0;
    while (reader.next(fields)) {
      if (fields.empty()) __builtin_trap();  // a record has at least one field
      for (const auto& f : fields) (void)cell_to_text(csv_field_to_cell(f));
      if (++guard > size + 1) __builtin_trap();  // every record consumes input
    }
  }
  return 0;
}
