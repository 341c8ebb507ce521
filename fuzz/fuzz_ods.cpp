// The OpenDocument spreadsheet kind on arbitrary bytes. An input that starts
// like a ZIP archive goes through the ZIP layer (directory, entries, the
// mimetype and manifest checks); any other input is taken as content.xml
// itself, so the mutations reach the table walk instead of dying in the
// archive's checksums. Every sheet is read into the bounded block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/ods.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisel::imports;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  brisel::Result<std::unique_ptr<spreadsheet::Workbook>> book;
  if (bytes.rfind("PK", 0) == 0) {
    auto archive = zip::Archive::open_memory(std::move(bytes));
    if (!archive) return 0;
    book = spreadsheet::open_ods_archive(std::move(*archive));
  } else {
    book = spreadsheet::open_ods_content(std::move(bytes));
  }
  if (!book) return 0;
  const auto names = (*book)->sheet_names();
  // Backwards as well, so the walk's restart is exercised too.
  for (std::size_t pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::size_t i = pass == 0 ? k : names.size() - 1 - k;
      spreadsheet::BlockSink sink;
      if ((*book)->read_sheet(i, sink) && !sink.overflowed()) (void)sink.take_block();
    }
  }
  return 0;
}
