#pragma once
// Wiping decrypted texts that are only inspected, never kept: notes,
// contents and message bodies read by the search.
#include <string>

namespace brisel::core {

// Zeros a string's whole buffer (its capacity, not only its size) and empties
// it; the buffer stays allocated, so nothing of the text survives its free.
void wipe_string(std::string& text);

}  // namespace brisel::core
