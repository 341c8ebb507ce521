/*
 * Clears out trash entries past their expiry while keeping those a legal hold still covers. The
 * expired rows are first copied into memory, then judged and deleted one at a time. A hold may
 * name only a tenant, and the trash row has no tenant column in this query, so each payload is
 * decrypted and parsed before the holds are asked. The first database error ends the run, and
 * nothing here undoes the deletes made before it.
 */
#include "commands/trash_purge.hpp"

#include <string>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "json.hpp"

namespace brisel::commands {
namespace {

struct Expired {
  std::string id;
  std::string entity_type;
  std::string entity_id;
  std::string entity_data;
};

// A payload "enc:<hex>" decrypted; a payload that does not decrypt is used as stored.
std::string snapshot_text(const std::string& stored, const core::Key32& key) {
  constexpr std::string_view kPrefix = "enc:";
  if (stored.compare(0, kPrefix.size(), kPrefix) != 0) return stored;
  auto raw = core::hex_decode(std::string_view(stored).substr(kPrefix.size()));
  if (!raw) return stored;
  auto plain = core::decrypt_bytes(*raw, key);
  if (!plain) return stored;
  return std::string(plain->vec().begin(), plain->vec().end());
}

// A hold on the record itself, on its tenant, or a global one.
Result<bool> under_legal_hold(db::Connection& conn, const Expired& e, const std::string& tenant_id) {
  // An empty tenant_id in ?3 matches no tenant hold, since the second branch wants a non-empty
  // tenant_id. The third branch is the global hold, whose three scope columns are all NULL or
  // blank.
  BRISEL_TRY(auto held,
             conn.query_int("SELECT COUNT(*) FROM legal_holds WHERE is_active = 1 AND ("
                            " (entity_type = ?1 AND entity_id = ?2)"
                            " OR (tenant_id IS NOT NULL AND tenant_id <> '' AND tenant_id = ?3)"
                            " OR (COALESCE(entity_type, '') = '' AND COALESCE(entity_id, '') = ''"
                            "     AND COALESCE(tenant_id, '') = ''))",
                            e.entity_type, e.entity_id, tenant_id));
  return held.value_or(0) > 0;
}

}  // namespace

Result<std::int64_t> purge_expired_trash(db::Connection& conn, const core::Key32& field_key) {
  std::vector<Expired> rows;
  {
    // The rows are copied out inside this block so that the SELECT is finished before the loop
    // below deletes from the same table.
    BRISEL_TRY(auto st, conn.prepare("SELECT id, entity_type, entity_id, entity_data FROM trash "
                                     "WHERE expires_at < datetime('now')"));
    for (;;) {
      BRISEL_TRY(bool row, st.step());
      if (!row) break;
      rows.push_back({st.column_text(0).value_or(""), st.column_text(1).value_or(""), st.column_text(2).value_or(""),
                      st.column_text(3).value_or("")});
    }
  }
  std::int64_t removed = 0;
  for (const auto& e : rows) {
    std::string tenant_id = e.entity_type == "tenant" ? e.entity_id : "";
    // With exceptions turned off, unparsable text gives a discarded value, which is_object() turns
    // away.
    const Json snap = Json::parse(snapshot_text(e.entity_data, field_key), nullptr, false);
    if (snap.is_object()) {
      auto it = snap.find("tenant_id");
      // A tenant_id text in the snapshot replaces the value chosen above.
      if (it != snap.end() && it->is_string()) tenant_id = it->get<std::string>();
    }
    BRISEL_TRY(bool held, under_legal_hold(conn, e, tenant_id));
    if (held) continue;
    BRISEL_CHECK(conn.execute("DELETE FROM trash WHERE id = ?1", e.id));
    removed += conn.changes();
  }
  return removed;
}

}  // namespace brisel::commands
