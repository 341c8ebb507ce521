#pragma once
#include <cstdint>

#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::commands {

// Deletes the trash entries whose expires_at lies before now, one by one
// (no transaction spans them), leaving every entry that is still under an
// active legal hold. Answers the number deleted, or the database's own error
// text. The snapshot is decrypted with the field key to find its tenant.
Result<std::int64_t> purge_expired_trash(db::Connection& conn, const core::Key32& field_key);

}  // namespace brisel::commands
