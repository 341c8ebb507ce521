// The 1PUX archive reader on arbitrary bytes as an archive in memory: the
// ZIP layer, the bounded read of export.data and the 1Password reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/import/prepare.hpp"
#include "commands/import/readers/formats/structured.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisel::imports;
  auto parsed = read_1pux_bytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.1pux");
  if (!parsed) {
    (void)import_error_to_string(parsed.error());
    return 0;
  }
  (void)prepare_sheet_rows(std::move(parsed->sheets));
  return 0;
}
