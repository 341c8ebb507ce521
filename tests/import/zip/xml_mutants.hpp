#pragma once
// Mutants of an XML document for comparing two readers on broken input:
// one to three edits, each dropping bytes, inserting or replacing one of
// `interesting`, copying a short range elsewhere, or cutting the end off.
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace brisel::imports::zip::testing {

inline std::string mutate_xml(std::string s, std::mt19937& rng, std::string_view interesting) {
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int k = 0; k < edits && !s.empty(); ++k) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 5) {
      case 0: s.erase(at, 1 + rng() % 3); break;
      case 1: s.insert(at, 1, interesting[rng() % interesting.size()]); break;
      case 2: s[at] = interesting[rng() % interesting.size()]; break;
      case 3: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 16)); break;
      default: s.resize(at); break;
    }
  }
  return s;
}

}  // namespace brisel::imports::zip::testing
