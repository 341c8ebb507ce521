/*
 * Turns a typed error into its answer text by putting the kind's code before the detail: NotFound
 * with "x" gives "E_NOT_FOUND: x", Other stays bare.
 */
#include "errors.hpp"

namespace brisel {

std::string AppError::text() const {
  switch (kind_) {
    case Kind::Db: return "E_DB: " + detail_;
    case Kind::Io: return "E_IO: " + detail_;
    case Kind::Crypto: return "E_CRYPTO: " + detail_;
    case Kind::Validation: return "E_VALIDATION: " + detail_;
    case Kind::NotFound: return "E_NOT_FOUND: " + detail_;
    case Kind::Conflict: return "E_CONFLICT: " + detail_;
    case Kind::Auth: return "E_AUTH: " + detail_;
    case Kind::Other: return detail_;
  }
  return detail_;
}

}  // namespace brisel
