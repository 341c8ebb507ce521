// The mRemoteNG connection file reader on arbitrary text, and the row preparation of
// what it reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/import/prepare.hpp"
#include "commands/import/readers/formats/structured.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisel::imports;
  auto parsed = read_mremoteng_xml(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.xml");
  if (!parsed) {
    (void)import_error_to_string(parsed.error());
    return 0;
  }
  (void)prepare_sheet_rows(std::move(parsed->sheets));
  return 0;
}
