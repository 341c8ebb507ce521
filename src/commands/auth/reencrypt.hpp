#pragma once
// Moving every value of a vault from the old field key to the new one, inside
// the password change's transaction. Nothing here begins, commits or rolls
// back: whatever was written when an error comes back is undone by the
// caller's ROLLBACK.
//
// Covered: every sealed column of the entity catalogue (db/entities.hpp), in
// its row order (key column first, then the encrypted columns); today:
//   credentials(id: password, notes, otp_secret)      all rows, NULLs kept
//   licenses(id: license_key, notes)                  all rows, NULLs kept
//   contracts, infrastructure(id: notes)              rows with a value
//   kb_articles, kb_article_versions(id: content)     rows with a value
//   external_api_credentials(provider: api_key)       rows with a value
//   tenants(id: notes, contact_email, contact_phone)  rows with any value
//   time_entries(id: notes)                           rows with a value
//   risk_assessments(id: description, mitigation)     rows with any value
//   backup_solutions(id: notes), documents(id: content), email_accounts(id:
//   password), ticket_messages(id: body)              rows with a value
//   two_factor_auth(id: credential_data)              all rows, a NULL fails
//   (every column above but the last ends in "_encrypted")
// then the trash payloads, the version snapshots, the settings
// field_key_salt (32 lower-case hex digits) and field_key_canary.
//
// Every table is walked in pages by rowid ("WHERE rowid > last ORDER BY rowid
// LIMIT n", at most 500 rows or 8 MiB): a page is read whole, its statement
// reset, then each row is re-encrypted and written by its own UPDATE … WHERE
// rowid = ?. Memory stays bounded by one page whatever the size of the vault;
// an UPDATE of other columns keeps the rowid, so the walk neither skips nor
// repeats a row. The key column only names the row in log records.
//
// Encrypted values: nonce, ciphertext, tag (see brisel/core/crypto.hpp) as
// BLOBs in the columns, as hex text inside the JSON snapshots (upper case when
// written here; either case read).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brisel/core/crypto.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::commands {

// The stored value decrypted under the old key and encrypted afresh (new
// nonce) under the new one. "E_CRYPTO: re-encryption failed: decryption with
// old key failed" / "… encryption with new key failed".
Result<std::vector<std::uint8_t>> reencrypt_value(std::span<const std::uint8_t> stored, const core::Key32& old_key,
                                                  const core::Key32& new_key);

struct ReencryptInput {
  db::Connection& conn;
  const core::Key32& old_key;
  const core::Key32& new_key;
  const std::array<std::uint8_t, core::kSaltLen>& new_salt;
};
// Every covered column, the snapshots, the new salt and canary. The first
// error ends it and is answered unchanged; a value that does not decrypt is
// logged with its table, column and row key (never the value).
Status reencrypt_all_fields(const ReencryptInput& in);

struct MemberCounts {
  std::uint64_t reencrypted = 0;
  std::uint64_t failed = 0;
};
// Every non-empty string member whose name ends in "_encrypted", at any depth
// of objects and arrays, re-encrypted in place as upper-case hex; a member
// that does not hex-decode or decrypt is counted as failed and left alone.
MemberCounts reencrypt_snapshot_members(nlohmann::json& value, const core::Key32& old_key,
                                        const core::Key32& new_key);

// Every trash row rewritten as "enc:" under the new key (legacy plain JSON
// too), its snapshot's members re-encrypted where they decrypt. A payload that
// does not open under the old key is fatal. Answers the number of rows.
Result<std::uint64_t> reencrypt_trash_snapshots(db::Connection& conn, const core::Key32& old_key,
                                                const core::Key32& new_key);

struct SnapshotCounts {
  std::uint64_t reencrypted = 0;
  std::uint64_t failed = 0;  // left unchanged as a whole
};
// The declared encrypted members of every version snapshot of a versioned
// type: all of a snapshot or none of it.
Result<SnapshotCounts> reencrypt_version_snapshots(db::Connection& conn, const core::Key32& old_key,
                                                   const core::Key32& new_key);

// Test seam: named points of the password change where a test can make the
// step fail (or stop the process). Compiled in only in automation builds; in
// a product build every point passes.
Status password_change_fault_point(std::string_view point);
#ifdef BRISEL_AUTOMATION
using FaultHook = std::function<Status(std::string_view point)>;
void set_password_change_fault_hook(FaultHook hook);
#endif

}  // namespace brisel::commands
