/*
 * Creates, lists and releases legal holds and decides whether a record may be deleted. A hold is a
 * legal_holds row with is_active = 1 that covers one record, one tenant or the whole vault;
 * is_under_legal_hold tests these in that order. The ensure functions build on it, add the holds
 * on a record's parts or on its owner, and refuse both when a hold is found and when the check
 * itself fails. They run on a connection the caller already holds, while the commands take the db
 * lock themselves.
 */
#include "commands/audit/legal_hold.hpp"

#include <fmt/format.h>

#include <utility>

#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/audit/audit_writer.hpp"
#include "db/entities.hpp"
#include "dispatch/dispatcher.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::commands::ediscovery";

// Expects a query that yields one count. No value reads as 0, hence false, but a database error is
// passed on and not turned into "no hold".
template <class... Args>
Result<bool> any_row(db::Connection& conn, std::string_view sql, const Args&... args) {
  BRISEL_TRY(auto n, conn.query_int(sql, args...));
  return n.value_or(0) > 0;
}

// The tenant a tenant-wide hold would have to name; nullopt when unknown.
Result<std::optional<std::string>> find_tenant(db::Connection& conn, std::string_view entity_type,
                                               std::string_view entity_id,
                                               std::optional<std::string_view> tenant_id) {
  // A tenant named by the caller wins without a lookup; an empty one counts as not named. A tenant
  // record is its own tenant, so ("tenant", "t1") gives "t1".
  if (tenant_id && !tenant_id->empty()) return std::optional<std::string>(std::string(*tenant_id));
  if (entity_type == "tenant") return std::optional<std::string>(std::string(entity_id));
  // The record types whose rows carry the tenant of a tenant-wide hold: the
  // catalogue's; the caller's type only picks a row, its text never reaches
  // the SQL.
  for (const db::Entity* e : db::tenant_tables()) {
    if (e->word.empty() || e->word != entity_type) continue;
    BRISEL_TRY(auto st,
               conn.prepare(fmt::format("SELECT {} FROM {} WHERE {} = ?1", e->tenant_column, e->table, e->key)));
    st.bind(1, entity_id);
    BRISEL_TRY(bool row, st.step());
    // A missing row is not an error: the tenant test is then skipped, and the vault-wide one still
    // runs.
    if (!row) return std::optional<std::string>();
    return st.column_text(0);
  }
  return std::optional<std::string>();
}

bool given(const std::optional<std::string>& v) { return v && !v->empty(); }

// A new hold must name one of the scopes the check covers: every other
// combination would be stored, listed as active and hold nothing.
Status check_hold_scope(const NewLegalHold& hold) {
  // Only missing values make a vault-wide hold, since its query asks for IS NULL and an empty
  // string is not NULL. A tenant hold needs entity_type missing for the same reason. A type
  // without an id is refused; type, id and tenant together act as a record hold.
  const bool vault = !hold.entity_type && !hold.entity_id && !hold.tenant_id;
  const bool tenant = !hold.entity_type && given(hold.tenant_id);
  const bool record = given(hold.entity_type) && given(hold.entity_id);
  if (vault || tenant || record) return {};
  return fail(std::string(kLegalHoldScopeRefusal));
}

// Takes the db lock through write_audit_entry, so it may be called only after the guard's block
// has closed. If it fails, the change to the hold stays.
void audit_or_warn(AppState& state, std::string_view action, const std::string& id, std::string_view name) {
  if (auto r = write_audit_entry(state.db, action, "legal_hold", id, name, std::nullopt); !r)
    logging::warn(kLogTarget, "Audit log warning: {}", r.error());
}

}  // namespace

// True as soon as one of three queries finds an active hold. For ("ticket", "7") it looks for a
// hold on that ticket, then for one on its tenant without an entity_type, then for one with type,
// id and tenant all NULL. Holds on parts are left to part_is_held.
Result<bool> is_under_legal_hold(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                                 std::optional<std::string_view> tenant_id) {
  BRISEL_TRY(bool record_hold,
             any_row(conn,
                     "SELECT COUNT(*) FROM legal_holds WHERE is_active = 1 AND entity_type = ?1 AND entity_id = ?2",
                     entity_type, entity_id));
  if (record_hold) return true;

  BRISEL_TRY(auto tenant, find_tenant(conn, entity_type, entity_id, tenant_id));
  if (tenant) {
    BRISEL_TRY(bool tenant_hold,
               any_row(conn,
                       "SELECT COUNT(*) FROM legal_holds WHERE is_active = 1 AND tenant_id = ?1 AND entity_type IS NULL",
                       *tenant));
    if (tenant_hold) return true;
  }

  return any_row(conn,
                 "SELECT COUNT(*) FROM legal_holds WHERE is_active = 1 "
                 "AND entity_type IS NULL AND entity_id IS NULL AND tenant_id IS NULL");
}

// Joins one SELECT per part type with UNION ALL and counts the rows in a single statement. Only
// one value is bound, so owners has to refer to it as ?1. Finds holds that name a part by type and
// id, not tenant or vault holds.
Result<bool> part_is_held(db::Connection& conn, const db::Entity& record, std::string_view owners,
                          std::string_view bound) {
  const auto parts = db::holdable_parts(record);
  // Without parts the sub-select would be empty, and "FROM ()" is not valid SQL.
  if (parts.empty()) return false;
  std::string sql;
  for (const db::Entity* part : parts) {
    sql += fmt::format(
        "{}SELECT 1 FROM legal_holds WHERE is_active = 1 AND entity_type = '{}' AND entity_id IN "
        "(SELECT {} FROM {} WHERE {})",
        sql.empty() ? "" : " UNION ALL ", part->hold_word, part->key, part->table,
        db::part_rows_of(record, *part, owners));
  }
  return any_row(conn, "SELECT COUNT(*) FROM (" + sql + ")", bound);
}

// Asks about parts listed in a JSON snapshot instead of in their tables. Each part type's rows
// come from the array under its member name; a missing member adds nothing.
Result<bool> snapshot_part_is_held(db::Connection& conn, const db::Entity& record, const Json& snapshot) {
  if (!snapshot.is_object()) return false;
  for (const db::Entity* part : db::holdable_parts(record)) {
    const auto rows = snapshot.find(std::string(part->member));
    if (rows == snapshot.end() || !rows->is_array()) continue;
    Json ids = Json::array();
    for (const auto& row : *rows) {
      if (!row.is_object()) continue;
      const auto id = row.find(std::string(part->key));
      if (id != row.end() && id->is_string()) ids.push_back(*id);
    }
    if (ids.empty()) continue;
    // The ids travel as one bound JSON text, which json_each turns back into rows: ["a","b"] finds
    // a hold on "a" or on "b". The SQL stays the same however many ids there are.
    BRISEL_TRY(bool held, any_row(conn,
                                  "SELECT COUNT(*) FROM legal_holds WHERE is_active = 1 AND entity_type = ?1 AND "
                                  "entity_id IN (SELECT value FROM json_each(?2))",
                                  part->hold_word, ids.dump()));
    if (held) return true;
  }
  return false;
}

namespace {

// Turns the result of a check into a go-ahead or a refusal. An error refuses too, since a hold
// might exist that the check could not see; its E_DB text tells it apart from kLegalHoldRefusal.
Status refuse_if_held(const Result<bool>& held, std::string_view entity_type, std::string_view entity_id) {
  if (!held) {
    logging::warn(kLogTarget, "Legal-Hold-Pruefung fehlgeschlagen fuer {} {}, Loeschen verweigert: {}", entity_type,
                  entity_id, held.error());
    return fail("E_DB: legal hold check failed: " + held.error());
  }
  if (*held) return fail(std::string(kLegalHoldRefusal));
  return {};
}

// The record alone, not the rows embedded in it.
Status ensure_record_not_held(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                              std::optional<std::string_view> tenant_id = std::nullopt) {
  return refuse_if_held(is_under_legal_hold(conn, entity_type, entity_id, tenant_id), entity_type, entity_id);
}

}  // namespace

// Tests the record with its tenant and the vault first, then the holds on its parts. When the
// catalogue has no entity for the type, there are no parts to look up and the first test decides.
Status ensure_not_under_legal_hold(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                                   std::optional<std::string_view> tenant_id) {
  BRISEL_CHECK(ensure_record_not_held(conn, entity_type, entity_id, tenant_id));
  const db::Entity* record = db::entity_held_as(entity_type);
  if (!record) return {};
  return refuse_if_held(part_is_held(conn, *record, "?1", entity_id), entity_type, entity_id);
}

// Refuses when the part or the record that owns it is held. The table and column in owner are
// formatted into the SQL as they are, so they have to be constants of the code; only the id is
// bound.
Status ensure_part_not_under_legal_hold(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                                        const HoldOwner& owner) {
  BRISEL_CHECK(ensure_record_not_held(conn, entity_type, entity_id));
  // Called on the spot, so that BRISEL_TRY returns into owner_id and not out of the function. A
  // failed lookup can then be logged and refused in the words refuse_if_held uses.
  auto owner_id = [&]() -> Result<std::optional<std::string>> {
    BRISEL_TRY(auto st, conn.prepare(fmt::format("SELECT {} FROM {} WHERE id = ?1", owner.owner_column, owner.table)));
    st.bind(1, entity_id);
    BRISEL_TRY(bool row, st.step());
    if (!row) return std::optional<std::string>();
    return st.column_text(0);
  }();
  if (!owner_id) {
    logging::warn(kLogTarget, "Legal-Hold-Pruefung fehlgeschlagen fuer {} {}, Loeschen verweigert: {}", entity_type,
                  entity_id, owner_id.error());
    return fail("E_DB: legal hold check failed: " + owner_id.error());
  }
  if (!*owner_id) return {};
  // The owner itself: a hold on another of its parts keeps only that part.
  return ensure_record_not_held(conn, owner.owner_type, **owner_id);
}

// The scope is checked before anything is stored. One timestamp serves as hold_start, created_at
// and updated_at through ?8 and also goes into the answer, so the returned times match the row
// without reading it back.
Result<Json> create_legal_hold(AppState& state, const NewLegalHold& hold) {
  BRISEL_CHECK(check_hold_scope(hold));
  const std::string id = core::uuid_v4();
  const std::string now = local_timestamp_now();
  {
    BRISEL_TRY(auto guard, lock_vault_db(state));
    BRISEL_CHECK(guard.conn.execute(
        "INSERT INTO legal_holds (id, title, description, entity_type, entity_id, tenant_id, hold_reason, "
        "hold_start, is_active, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, ?8, ?8)",
        id, hold.title, hold.description, hold.entity_type, hold.entity_id, hold.tenant_id, hold.hold_reason, now));
  }
  audit_or_warn(state, "created", id, hold.title);

  Json out = Json::object();
  out["created_at"] = now;
  out["description"] = text_or_null(hold.description);
  out["entity_id"] = text_or_null(hold.entity_id);
  out["entity_type"] = text_or_null(hold.entity_type);
  out["hold_reason"] = hold.hold_reason;
  out["hold_start"] = now;
  out["id"] = id;
  out["is_active"] = true;
  out["tenant_id"] = text_or_null(hold.tenant_id);
  out["title"] = hold.title;
  return out;
}

Result<Json> get_legal_holds(AppState& state, std::optional<bool> active_only) {
  BRISEL_TRY(auto guard, lock_vault_db(state));
  std::string sql =
      "SELECT id, title, description, entity_type, entity_id, tenant_id, hold_reason, held_by, hold_start, "
      "hold_end, is_active, created_at, updated_at FROM legal_holds ";
  // Not given means the same as false: released holds are listed too.
  if (active_only.value_or(false)) sql += "WHERE is_active = 1 ";
  sql += "ORDER BY created_at DESC";
  BRISEL_TRY(auto st, guard.conn.prepare(sql));

  // Positions in the SELECT above; the two lists must change together. Count, here 13, sizes the
  // cell array.
  enum Col { Id, Title, Description, EntityType, EntityId, TenantId, HoldReason, HeldBy, HoldStart, HoldEnd,
             IsActive, CreatedAt, UpdatedAt, Count };
  constexpr Col kRequired[] = {Id, Title, HoldReason, HoldStart, CreatedAt, UpdatedAt};
  Json out = Json::array();
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    std::optional<std::string> c[Count];
    bool ok = st.column_type(IsActive) == db::ColumnType::Integer;
    for (int i = 0; i < Count && ok; ++i) {
      // is_active is read as an integer, so its text cell stays empty. Adding it to kRequired
      // would drop each row.
      if (i != IsActive) ok = read_text_cell(st, i, c[i]);
    }
    for (Col r : kRequired) ok = ok && c[r].has_value();
    if (!ok) continue;
    Json h = Json::object();
    h["created_at"] = *c[CreatedAt];
    h["description"] = text_or_null(c[Description]);
    h["entity_id"] = text_or_null(c[EntityId]);
    h["entity_type"] = text_or_null(c[EntityType]);
    h["held_by"] = text_or_null(c[HeldBy]);
    h["hold_end"] = text_or_null(c[HoldEnd]);
    h["hold_reason"] = *c[HoldReason];
    h["hold_start"] = *c[HoldStart];
    h["id"] = *c[Id];
    h["is_active"] = st.column_int(IsActive) != 0;
    h["tenant_id"] = text_or_null(c[TenantId]);
    h["title"] = *c[Title];
    h["updated_at"] = *c[UpdatedAt];
    out.push_back(std::move(h));
  }
  return out;
}

Result<Json> release_legal_hold(AppState& state, const std::string& id) {
  {
    BRISEL_TRY(auto guard, lock_vault_db(state));
    // The is_active = 1 condition makes a second release change no row, so the first hold_end is
    // kept. changes() is then 0, and an unknown id and a released hold get the same error.
    BRISEL_CHECK(guard.conn.execute(
        "UPDATE legal_holds SET is_active = 0, hold_end = datetime('now'), updated_at = datetime('now') "
        "WHERE id = ?1 AND is_active = 1",
        id));
    if (guard.conn.changes() == 0) return fail("E_NOT_FOUND: legal hold not found or already released");
  }
  audit_or_warn(state, "released", id, "");
  return Json(nullptr);
}

// Covers the record, its tenant and the vault. A held part does not show here, so after a false
// ensure_not_under_legal_hold may still refuse.
Result<Json> check_legal_hold(AppState& state, const std::string& entity_type, const std::string& entity_id) {
  BRISEL_TRY(auto guard, lock_vault_db(state));
  BRISEL_TRY(bool held, is_under_legal_hold(guard.conn, entity_type, entity_id));
  return Json(held);
}

void register_legal_hold_commands(dispatch::Registry& r) {
  r.sync("create_legal_hold", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    NewLegalHold hold;
    BRISEL_TRY(hold.title, a.text("title"));
    BRISEL_TRY(hold.hold_reason, a.text("holdReason"));
    BRISEL_TRY(hold.description, a.opt_text("description"));
    // These three settle the scope; whether their combination is allowed is decided in
    // create_legal_hold, not here.
    BRISEL_TRY(hold.entity_type, a.opt_text("entityType"));
    BRISEL_TRY(hold.entity_id, a.opt_text("entityId"));
    BRISEL_TRY(hold.tenant_id, a.opt_text("tenantId"));
    return create_legal_hold(ctx.app, hold);
  });
  r.sync("get_legal_holds", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto active_only, a.opt_boolean("activeOnly"));
    return get_legal_holds(ctx.app, active_only);
  });
  r.sync("release_legal_hold", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return release_legal_hold(ctx.app, id);
  });
  r.sync("check_legal_hold", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto entity_type, a.text("entityType"));
    BRISEL_TRY(auto entity_id, a.text("entityId"));
    return check_legal_hold(ctx.app, entity_type, entity_id);
  });
}

}  // namespace brisel::commands
