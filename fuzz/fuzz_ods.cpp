// The OpenDocument spreadsheet kind on arbitrary bytes. An input that starts
// like a ZIP archive goes through the ZIP layer (directory, entries, the
// mimetype and manifest checks); any other input is taken as content.xml
// itself, so the mutations reach the table walk instead of dying in the
// archive's checksums. Every sheet is read as the import reads it.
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
  (void)spreadsheet::read_workbook(**book, "fuzz.ods", "ods");
  // Backwards too, so the walk's restart from the start is exercised.
  const auto names = (*book)->sheet_names();
  for (std::size_t i = names.size(); i-- > 0;) {
    spreadsheet::BlockSink sink;
    if ((*book)->read_sheet(i, sink) && !sink.overflowed()) (void)sink.take_block();
  }
  return 0;
}
