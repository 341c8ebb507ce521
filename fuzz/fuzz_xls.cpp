// The legacy binary workbook reader on arbitrary bytes: the compound file,
// the workbook globals and every sheet gathered into its used block, as the
// spreadsheet reader reads them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/xls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisel::imports::spreadsheet;
  auto workbook = open_xls_bytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!workbook) return 0;
  const auto names = (*workbook)->sheet_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    BlockSink sink;
    if ((*workbook)->read_sheet(i, sink) && !sink.overflowed()) (void)sink.take_block();
  }
  return 0;
}
