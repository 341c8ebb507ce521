// secure_zero on its own, for the code built without the rest of the core
// (the import's readers in the fuzz targets).
#include "brisel/core/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace brisel::core {

void secure_zero(void* data, std::size_t len) {
  if (data != nullptr && len > 0) {
#if defined(__GLIBC__)
    // The C library's own memset, which the compiler may not leave out: a
    // large answer's megabytes are zeroed several times faster than by the
    // cipher library's byte-wise loop.
    explicit_bzero(data, len);
#else
    OPENSSL_cleanse(data, len);
#endif
  }
}

}  // namespace brisel::core
