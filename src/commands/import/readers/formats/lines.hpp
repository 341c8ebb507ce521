#pragma once
// The lines of the connection readers' text files: split at LF, a CR right
// before the LF dropped, the text after the last LF a line when not empty,
// each line trimmed of Unicode white space at both ends.
#include <string_view>

#include "commands/import/text_rules.hpp"

namespace brisel::imports {

template <class F>
void for_each_trimmed_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(trim(line));
  }
}

}  // namespace brisel::imports
