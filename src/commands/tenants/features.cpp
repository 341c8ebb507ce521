// Merging a duplicate tenant into another, and favourites.
#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "commands/tenants/services.hpp"
#include "commands/tenants/tenants.hpp"

namespace brisel::commands {
namespace {

// Moves the rows of a fixed list of tables from one tenant to another, and flips a tenant's
// favourite flag. merge_tenants checks both tenants under the database lock and hands over to
// merge_tenant_rows, which runs merge_steps in one transaction: rows are re-pointed, the source
// tenant is copied to the trash and then deleted. A failing step returns before the commit, so the
// merge takes effect whole or not at all. Each listed table needs a tenant_id column, since the
// same UPDATE runs on it.
constexpr std::string_view MERGE_TENANT_TABLES[] = {
    "credentials",     "licenses",         "contracts",         "infrastructure", "time_entries",
    "documents",       "tickets",          "risk_assessments",  "backup_solutions", "kb_articles",
    "invoices",        "vulnerabilities",  "business_functions", "change_requests", "compliance_reports",
    "discovery_exports", "dr_tests",       "legal_holds",       "problems",       "rmm_sync_jobs"};

Result<std::int64_t> merge_steps(db::Connection& conn, std::string_view source, std::string_view target,
                                 const core::Key32& key) {
  std::int64_t n = 0;
  for (auto table : MERGE_TENANT_TABLES) {
    BRISEL_CHECK(conn.execute(fmt::format("UPDATE {} SET tenant_id = ?1 WHERE tenant_id = ?2", table), target, source));
    // The count covers just the latest statement, so it is read after each UPDATE: 3 credentials
    // and 2 tickets give n = 5. Rows of infra_connections are moved below but not counted.
    n += conn.changes();
  }
  if (auto st = conn.execute("UPDATE infra_connections SET tenant_id = ?1 WHERE tenant_id = ?2", target, source); !st)
    return fail("E_DB: infra_connections migration failed: " + st.error());
  // The snapshot reads the tenant row, so it must come before the DELETE. It holds that row alone;
  // the records moved above stay with the target and are not in the trash entry.
  BRISEL_TRY(auto snap, snapshot_tenant_json(conn, source));
  BRISEL_TRY(auto payload, tenant_services::trash_payload(snap, key));
  BRISEL_CHECK(conn.execute(
      "INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) "
      "VALUES (?1, 'tenant', ?2, ?3, datetime('now', '+30 days'))",
      core::uuid_v4(), source, payload));
  BRISEL_CHECK(conn.execute("DELETE FROM tenants WHERE id = ?1", source));
  return n;
}

Result<std::string> tenant_name(db::Connection& conn, std::string_view id) {
  BRISEL_TRY(auto st, conn.prepare("SELECT name FROM tenants WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row || st.column_type(0) != db::ColumnType::Text) return fail(std::string("no row"));
  return *st.column_text(0);
}

}  // namespace

Result<std::int64_t> merge_tenant_rows(db::Connection& conn, std::string_view source, std::string_view target,
                                       const core::Key32& key) {
  BRISEL_TRY(auto tx, db::Transaction::begin(conn));
  BRISEL_TRY(auto n, merge_steps(conn, source, target, key));
  BRISEL_CHECK(tx.commit());
  return n;
}

Result<Json> merge_tenants(AppState& state, const std::string& source_id, const std::string& target_id) {
  // With equal ids the UPDATE statements would leave the rows where they are and the DELETE would
  // then remove the very tenant that was to be kept.
  if (source_id == target_id) return fail(AppError::validation("source and target tenant are identical").text());
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  // Both names are read before the merge because the source row is gone afterwards, and the audit
  // entry and the reply need them.
  auto source = tenant_name(db.conn, source_id);
  if (!source) return fail(AppError::not_found("source tenant not found").text());
  auto target = tenant_name(db.conn, target_id);
  if (!target) return fail(AppError::not_found("target tenant not found").text());
  BRISEL_TRY(auto n, merge_tenant_rows(db.conn, source_id, target_id, key));
  tenant_services::audit(db.conn, "merged", "tenant", target_id,
                         fmt::format("{} \u2192 {} ({} Eintraege)", *source, *target, n));
  return Json(fmt::format("{} Eintraege von '{}' nach '{}' verschoben", n, *source, *target));
}

Result<Json> toggle_favorite(AppState& state, const std::string& id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT is_favorite FROM tenants WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string("Query returned no rows"));
  if (st.column_type(0) != db::ColumnType::Integer)
    return fail(std::string("Invalid column type at index: 0, name: is_favorite"));
  const auto stored = st.column_int(0);
  if (stored < INT32_MIN || stored > INT32_MAX)
    return fail(fmt::format("Integral value out of range at index 0: {}", stored));
  // A stored 0 becomes 1 and any other value becomes 0, so a 5 turns the favourite off and the
  // reply is false.
  const int next = stored == 0 ? 1 : 0;
  BRISEL_CHECK(db.conn.execute("UPDATE tenants SET is_favorite = ?1, updated_at = datetime('now') WHERE id = ?2",
                               next, id));
  return Json(next == 1);
}

}  // namespace brisel::commands
