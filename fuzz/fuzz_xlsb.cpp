// The XLSB reader on arbitrary bytes taken as the workbook file: the open and
// every sheet into a block sink. The file lives in memory (memfd), since the
// workbook kinds open by path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisel::imports::spreadsheet;
  const int fd = memfd_create("fuzz_xlsb", 0);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (auto wb = open_xlsb(path)) {
    const auto names = (*wb)->sheet_names();
    for (std::size_t i = 0; i < names.size() && i < 16; ++i) {
      BlockSink sink;
      if ((*wb)->read_sheet(i, sink)) (void)sink.take_block();
    }
  }
  close(fd);
  return 0;
}
