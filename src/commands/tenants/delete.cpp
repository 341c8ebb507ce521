// Deleting a tenant: the tenant and every record filed under it go into the
// trash, one entry per record, in one transaction, table by table in the
// order of the catalogue's cascade (db/entities.hpp).
#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/kb/kb.hpp"
#include "commands/tenants/services.hpp"
#include "commands/tenants/tenants.hpp"
#include "commands/tickets/tickets.hpp"
#include "commands/vulnerabilities/vulnerabilities.hpp"
#include "db/entities.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kDeleteLog = "brisel_lib::commands::tenants::crud";

// The catalogue's tables of a tenant's records with an id of its own: what
// the hold check and the clean-ups of audit entries and versions reach.
// Rows without one (a tenant's sync jobs) carry no entries of their own.
std::vector<const db::Entity*> tenant_record_tables() {
  std::vector<const db::Entity*> out;
  for (const db::Entity* e : db::tenant_tables())
    if (e->key == "id") out.push_back(e);
  return out;
}

// "SELECT id FROM t1 WHERE tenant_id = ?1 UNION SELECT id FROM t2 …" over them.
const std::string& tenant_record_ids_query() {
  static const std::string sql = [] {
    std::string out;
    for (const db::Entity* e : tenant_record_tables())
      out += fmt::format("{}SELECT id FROM {} WHERE {} = ?1", out.empty() ? "" : " UNION ", e->table, e->tenant_column);
    return out;
  }();
  return sql;
}

std::vector<std::string> row_ids(db::Statement& st) {
  std::vector<std::string> ids;
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    if (st.column_type(0) == db::ColumnType::Text) ids.push_back(*st.column_text(0));
  }
  return ids;
}

Result<std::vector<std::string>> tenant_row_ids(db::Connection& conn, std::string_view table,
                                                std::string_view tenant_id) {
  BRISEL_TRY(auto st, conn.prepare(fmt::format("SELECT id FROM {} WHERE tenant_id = ?1", table)));
  st.bind(1, tenant_id);
  return row_ids(st);
}

Result<std::string> one_text(db::Connection& conn, const std::string& sql, std::string_view id) {
  BRISEL_TRY(auto st, conn.prepare(sql));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string("Query returned no rows"));
  return st.column_text(0).value_or("");
}

Status insert_trash(db::Connection& conn, std::string_view word, std::string_view entity_id,
                    std::string_view snapshot, const core::Key32& key) {
  BRISEL_TRY(auto payload, tenant_services::trash_payload(snapshot, key));
  return conn.execute(
      "INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now', '+30 days'))",
      core::uuid_v4(), word, entity_id, payload);
}

// Trash step of the tables whose records carry embedded child rows.
Status trash_with_children(db::Connection& conn, std::string_view tenant_id, std::string_view table,
                           std::string_view word, const std::string& extra_member,
                           const std::vector<std::string>& deletes, const core::Key32& key) {
  BRISEL_TRY(auto ids, tenant_row_ids(conn, table, tenant_id));
  BRISEL_TRY(auto cols, tenant_services::snapshot_columns(conn, table));
  const std::string sql = fmt::format("SELECT json_object({}{}) AS j FROM {} WHERE id = ?1", cols, extra_member, table);
  for (const auto& id : ids) {
    BRISEL_TRY(auto snap, one_text(conn, sql, id));
    BRISEL_CHECK(insert_trash(conn, word, id, snap, key));
    for (const auto& d : deletes) BRISEL_CHECK(conn.execute(d, id));
  }
  return {};
}

// The vulnerabilities with their disclosures, in the form the single delete
// stores (the vulnerabilities module owns it); the disclosures go with each
// DELETE through the cascade.
Status trash_tenant_vulnerabilities(db::Connection& conn, std::string_view tenant_id, const core::Key32& key) {
  BRISEL_TRY(auto ids, tenant_row_ids(conn, "vulnerabilities", tenant_id));
  for (const auto& id : ids) {
    BRISEL_TRY(auto snap, vulnerability_snapshot(conn, id));
    BRISEL_CHECK(insert_trash(conn, "vulnerability", id, snap, key));
    BRISEL_CHECK(conn.execute("DELETE FROM vulnerabilities WHERE id = ?1", id));
  }
  return {};
}

// The articles in the form the single delete stores (the kb module owns it).
Status trash_tenant_kb_articles(db::Connection& conn, std::string_view tenant_id, const core::Key32& key) {
  BRISEL_TRY(auto ids, tenant_row_ids(conn, "kb_articles", tenant_id));
  for (const auto& id : ids) {
    BRISEL_TRY(auto snap, kb_article_snapshot(conn, id));
    BRISEL_CHECK(insert_trash(conn, "kb_article", id, snap, key));
    BRISEL_CHECK(conn.execute(kKbVersionsDelete, id));
    BRISEL_CHECK(conn.execute("DELETE FROM kb_articles WHERE id = ?1", id));
  }
  return {};
}

Status trash_tenant_rows(db::Connection& conn, std::string_view tenant_id, std::string_view table,
                         std::string_view word, const core::Key32& key) {
  BRISEL_TRY(auto ids, tenant_row_ids(conn, table, tenant_id));
  BRISEL_TRY(auto cols, tenant_services::snapshot_columns(conn, table));
  const std::string sql = fmt::format("SELECT json_object({}) FROM {} WHERE id = ?1", cols, table);
  for (const auto& id : ids) {
    BRISEL_TRY(auto snap, one_text(conn, sql, id));
    BRISEL_CHECK(insert_trash(conn, word, id, snap, key));
  }
  return conn.execute(fmt::format("DELETE FROM {} WHERE tenant_id = ?1", table), tenant_id);
}

// One step of the tenant delete: the tenant's rows of one catalogue row.
Status trash_tenant_table(db::Connection& conn, std::string_view tenant_id, const db::Entity& e,
                          const core::Key32& key) {
  switch (e.cascade.step) {
    case db::CascadeStep::None: return {};
    case db::CascadeStep::OwnDelete:
      if (e.table == "tickets") {
        BRISEL_TRY(auto tickets, tenant_row_ids(conn, "tickets", tenant_id));
        for (const auto& t : tickets) BRISEL_CHECK(move_ticket_to_trash(conn, t, key));
        return {};
      }
      if (e.table == "kb_articles") return trash_tenant_kb_articles(conn, tenant_id, key);
      if (e.table == "vulnerabilities") return trash_tenant_vulnerabilities(conn, tenant_id, key);
      return fail(fmt::format("E_INTERNAL: no delete of {} with its tenant", e.table));
    case db::CascadeStep::EachRow:
      return trash_with_children(conn, tenant_id, e.table, e.word, db::embedded_json_members(e),
                                 {fmt::format("DELETE FROM {} WHERE id = ?1", e.table)}, key);
    case db::CascadeStep::AllRows: return trash_tenant_rows(conn, tenant_id, e.table, e.word, key);
    case db::CascadeStep::DeleteOnly:
      if (auto st = conn.execute(fmt::format("DELETE FROM {} WHERE {} = ?1", e.table, e.tenant_column), tenant_id); !st)
        return fail(fmt::format("E_DB: cleanup {} failed: {}", e.table, st.error()));
      return {};
  }
  return {};
}

// Whether anything holds the tenant: a hold on it, a global hold, or a hold
// on any of its records or their parts. A check that cannot be answered
// refuses.
Status ensure_tenant_not_held(db::Connection& conn, std::string_view tenant_id) {
  auto held = tenant_services::tenant_is_held(conn, tenant_id);
  if (held && !*held) {
    const std::string sql =
        "SELECT COUNT(*) FROM legal_holds h WHERE h.is_active = 1 AND (h.tenant_id = ?1 OR "
        "h.entity_id IN (" +
        tenant_record_ids_query() + "))";
    auto n = conn.query_int(sql, tenant_id);
    if (!n) held = fail(n.error());
    else held = n->value_or(0) > 0;
  }
  // The rows embedded in its records that a hold names on their own (a
  // vulnerability's disclosure, an attachment of a ticket's thread).
  for (const db::Entity* e : tenant_record_tables()) {
    if (!held || *held) break;
    held =
        part_is_held(conn, *e, fmt::format("SELECT id FROM {} WHERE {} = ?1", e->table, e->tenant_column), tenant_id);
  }
  if (!held) {
    logging::warn(kDeleteLog, "Legal-Hold-Pruefung fuer Mandant {} fehlgeschlagen: {}", tenant_id, held.error());
    return fail(std::string(kTenantHoldRefusal));
  }
  if (*held) return fail(std::string(kTenantHoldRefusal));
  return {};
}

Status delete_tenant_rows(db::Connection& conn, std::string_view id, const core::Key32& key) {
  BRISEL_TRY(auto snap, snapshot_tenant_json(conn, id));
  BRISEL_CHECK(insert_trash(conn, "tenant", id, snap, key));
  // Hash-chained security events stay: removing one would break the chain.
  BRISEL_CHECK(conn.execute(
      "DELETE FROM audit_log WHERE entity_type = 'tenant' AND entity_id = ?1 AND event_hash IS NULL", id));
  // The records' entries go after the records, whose snapshots still read
  // them (a rejection's reason travels in its request's entry): their ids
  // are taken first.
  Json record_ids = Json::array();
  {
    BRISEL_TRY(auto st, conn.prepare(tenant_record_ids_query()));
    st.bind(1, id);
    for (auto& rid : row_ids(st)) record_ids.push_back(std::move(rid));
  }
  if (auto st = conn.execute("DELETE FROM field_access_log WHERE entity_id IN (SELECT id FROM credentials WHERE "
                             "tenant_id = ?1) OR entity_id IN (SELECT id FROM licenses WHERE tenant_id = ?1)",
                             id);
      !st)
    logging::warn(kDeleteLog, "Field-Access-Log-Bereinigung fehlgeschlagen: {}", st.error());
  // The versions of every record of the tenant go with it, as its own do.
  if (auto st = conn.execute(
          "DELETE FROM entity_versions WHERE entity_id = ?1 OR entity_id IN (" + tenant_record_ids_query() + ")", id);
      !st)
    logging::warn(kDeleteLog, "Entity-Versions-Bereinigung fehlgeschlagen: {}", st.error());

  for (const db::Entity* e : db::tenant_cascade()) BRISEL_CHECK(trash_tenant_table(conn, id, *e, key));
  if (auto st = conn.execute(
          "DELETE FROM audit_log WHERE event_hash IS NULL AND entity_id IN (SELECT value FROM json_each(?1))",
          record_ids.dump());
      !st)
    logging::warn(kDeleteLog, "Audit-Log-Bereinigung fehlgeschlagen: {}", st.error());
  return conn.execute("DELETE FROM tenants WHERE id = ?1", id);
}

}  // namespace

Result<std::string> snapshot_tenant_json(db::Connection& conn, std::string_view tenant_id) {
  static const std::string sql = fmt::format("SELECT json_object({}) FROM tenants WHERE id = ?1",
                                             db::json_object_args(db::entity_by_word("tenant")->columns));
  return one_text(conn, sql, tenant_id);
}

Result<Json> delete_tenant(AppState& state, const std::string& id) {
  auto key = require_field_key_typed(state);
  if (!key) return fail(key.error().text());
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(ensure_vault_key_unchanged(state, *key));
  const std::string name = one_text(db.conn, "SELECT name FROM tenants WHERE id = ?1", id).value_or("");
  BRISEL_CHECK(ensure_tenant_not_held(db.conn, id));

  {
    BRISEL_TRY(auto tx, db::Transaction::begin(db.conn));
    BRISEL_CHECK(delete_tenant_rows(db.conn, id, *key));
    BRISEL_CHECK(tx.commit());
  }
  tenant_services::audit(db.conn, "deleted", "tenant", id, name);
  return Json(nullptr);
}

}  // namespace brisel::commands
