#include "brisel/core/wipe.hpp"

#include "brisel/core/secret.hpp"

namespace brisel::core {

void wipe_string(std::string& text) {
  // capacity() leaves out the terminator's byte, which holds 0 anyway.
  secure_zero(text.data(), text.capacity());
  text.clear();
}

}  // namespace brisel::core
