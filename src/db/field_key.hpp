#pragma once
// The field key: the second encryption of the `_encrypted` columns.
//
//   field key = derive_key(kFieldKeyLabel + password, salt)
//   settings.field_key_salt   = 16 random bytes as 32 lower-case hex characters
//   settings.field_key_canary = Base64(encrypt_bytes(kCanaryMarker, field key)),
//                               19 + 28 = 47 bytes, 64 characters
//
// Both constants are fixed forever: changing the label makes every existing
// vault unreadable, changing the marker sends every vault through the canary
// refusal. The label also prefixes the password in the page's server mode.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brisel/core/crypto.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::db {

inline constexpr std::string_view kFieldKeyLabel = "BRISEL-FIELD-KEY:";
inline constexpr std::string_view kCanaryMarker = "BRISEL-FIELD-CANARY";
static_assert(kFieldKeyLabel.size() == 17);
static_assert(kCanaryMarker.size() == 19);

// 196 bytes; the dash is an em dash.
inline constexpr std::string_view kFieldKeyRefusal =
    "E_CRYPTO: field key verification failed \u2014 this database was encrypted under a different master password "
    "(e.g. a backup from before a password change). Unlock aborted to prevent silent data loss.";

enum class FieldKeyCanaryStatus { Match, Missing, Mismatch };

core::CryptoResult<core::Key32> derive_field_key(std::string_view password,
                                                 std::span<const std::uint8_t, core::kSaltLen> salt);
// The stored salt text unchanged, or none; nothing is written.
Result<std::optional<std::string>> read_field_key_salt(Connection& conn);
// The stored salt text unchanged, or a new one inserted (plain INSERT).
Result<std::string> get_or_create_field_key_salt(Connection& conn);
Status write_field_key_canary(Connection& conn, const core::Key32& field_key);
Result<FieldKeyCanaryStatus> check_field_key_canary(Connection& conn, const core::Key32& field_key);
// Match and Missing succeed; Mismatch is the refusal.
Status require_field_key_canary(Connection& conn, const core::Key32& field_key);
// The canary check; a missing canary is written once a probe of stored
// encrypted data decrypts under the key, or when there is none (self-heal).
Status verify_field_key(Connection& conn, const core::Key32& field_key);

// The encrypted columns verify_field_key looks at, in order, while a vault has
// no canary.
struct ProbeColumn {
  std::string_view table;
  std::string_view column;
};
std::vector<ProbeColumn> field_key_probe_columns();
// The decrypted UTF-8 text of the blob, else the fallback.
std::optional<std::string> decrypt_text_or_fallback(const std::optional<std::vector<std::uint8_t>>& blob,
                                                    std::optional<std::string> fallback,
                                                    const core::Key32& field_key);

}  // namespace brisel::db
