// The WinSCP session reader on UTF-8 text.
#include "text_reader_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return brisel::fuzz::read_text_input(brisel::imports::read_winscp_sessions, data, size, "WinSCP.ini", brisel::fuzz::Input::Utf8Only);
}
