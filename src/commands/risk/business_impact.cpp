// Business functions and their asset links: the row reader, the list, the
// creation with its name rule, the update, deletion and the links with their
// listing.
#include "commands/risk/business_impact.hpp"

#include <span>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/audit/audit.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/records/field_update.hpp"
#include "commands/records/member_rows.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"
#include "db/json_rows.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using record_support::ColumnReader;

// Keeps business functions with their recovery targets, and the links to the assets they depend
// on, in plain columns, so no field key is fetched here. Creation builds one Json object that
// supplies both the bound values and the answer; the listing and the update's read-back bring rows
// into the same shape through one reader. Changes to functions go through the shared record and
// trash helpers, whereas the link commands lock the vault connection themselves and write their
// audit entry once the statement has succeeded.
constexpr std::string_view kBusinessImpactLog = "brisel_lib::commands::business_impact";
constexpr std::size_t kMaxNameLength = 1000;
constexpr std::int64_t kDefaultTier = 3;
// Ends in a space so that a WHERE or an ORDER BY can be appended directly.
constexpr std::string_view kSelect =
    "SELECT id, tenant_id, name, description, criticality_tier, max_downtime_minutes, rpo_hours, rto_hours, "
    "dependencies, recovery_owner, recovery_procedure, last_reviewed, created_at, updated_at "
    "FROM business_functions ";

// A member must be named both here and in the update command's record to reach its column.
// tenant_id is among them, so an update can move a function to another tenant, and last_reviewed
// gets its first value this way because creation leaves it out.
constexpr FieldColumn kUpdateFields[] = {
    {"name", "name", FieldKind::Text},
    {"description", "description", FieldKind::Text},
    {"tenant_id", "tenant_id", FieldKind::Text},
    {"criticality_tier", "criticality_tier", FieldKind::Integer},
    {"max_downtime_minutes", "max_downtime_minutes", FieldKind::Integer},
    {"rpo_hours", "rpo_hours", FieldKind::Integer},
    {"rto_hours", "rto_hours", FieldKind::Integer},
    {"dependencies", "dependencies", FieldKind::Text},
    {"recovery_owner", "recovery_owner", FieldKind::Text},
    {"recovery_procedure", "recovery_procedure", FieldKind::Text},
    {"last_reviewed", "last_reviewed", FieldKind::Text},
};

// A link as it is answered: its columns under their own names. The column
// added to older vaults by the schema pass may hold NULL.
constexpr member_rows::Member kLinkMembers[] = {
    {"id", member_rows::Read::Text},         {"asset_type", member_rows::Read::Text},
    {"asset_id", member_rows::Read::Text},   {"dependency_type", member_rows::Read::OptText},
    {"created_at", member_rows::Read::Text},
};

}  // namespace

// Each value is written straight into the answer object, and the first column that fails to read
// fails the row.
Result<BusinessFunction> business_function_from_row(const db::Statement& row) {
  const ColumnReader r(row);
  Json out = Json::object();
  BRISEL_TRY(out["id"], r.text("id"));
  BRISEL_TRY(out["tenant_id"], r.opt_text("tenant_id"));
  BRISEL_TRY(out["name"], r.text("name"));
  BRISEL_TRY(out["description"], r.opt_text("description"));
  // Never NULL (i64 refuses it with the type text), and within 32 bits.
  BRISEL_CHECK(r.i64("criticality_tier"));
  // The two reads catch different things: a NULL stops at the check above, while 3000000000 passes
  // it as a 64-bit integer and fails here, being over 2147483647.
  BRISEL_TRY(out["criticality_tier"], r.opt_i32("criticality_tier"));
  BRISEL_TRY(out["max_downtime_minutes"], r.opt_i32("max_downtime_minutes"));
  BRISEL_TRY(out["rpo_hours"], r.opt_i32("rpo_hours"));
  BRISEL_TRY(out["rto_hours"], r.opt_i32("rto_hours"));
  BRISEL_TRY(out["dependencies"], r.opt_text("dependencies"));
  BRISEL_TRY(out["recovery_owner"], r.opt_text("recovery_owner"));
  BRISEL_TRY(out["recovery_procedure"], r.opt_text("recovery_procedure"));
  BRISEL_TRY(out["last_reviewed"], r.opt_text("last_reviewed"));
  BRISEL_TRY(out["created_at"], r.text("created_at"));
  BRISEL_TRY(out["updated_at"], r.text("updated_at"));
  return out;
}

// Takes no lock, so the caller must hold the connection until this returns.
Result<BusinessFunction> load_business_function(db::Connection& conn, const std::string& id) {
  BRISEL_TRY(auto st, conn.prepare(std::string(kSelect) + "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(record_support::kNoRows));
  return business_function_from_row(st);
}

Result<BusinessFunction> insert_business_function(AppState& state, const Json& in) {
  // The trimmed copy is the one stored, answered and audited: "  Payroll " becomes "Payroll", and
  // a name of white space alone is refused as empty.
  const std::string name(core::trim_white_space(in["name"].get_ref<const std::string&>()));
  if (name.empty()) return fail(std::string("E_VALIDATION: name must not be empty"));
  // The limit counts code points of the trimmed name, not bytes: 1000 times "ä" is 2000 bytes in
  // UTF-8 and passes, 1001 times is refused.
  if (core::code_point_count(name) > kMaxNameLength)
    return fail(std::string("E_VALIDATION: name too long (max 1000 characters)"));

  // Read once and used for both times, in the row and in the answer, so all four values are equal.
  const std::string now = local_timestamp_now();
  Json out = Json::object();
  out["id"] = core::uuid_v4();
  out["tenant_id"] = in["tenant_id"];
  out["name"] = name;
  out["description"] = in["description"];
  // A null tier becomes 3, while a given integer such as 1 is kept.
  out["criticality_tier"] = in["criticality_tier"].is_number_integer() ? in["criticality_tier"] : Json(kDefaultTier);
  // Nulls are copied as nulls. The members are indexed without a presence check, so the input has
  // to be the argument reader's record, which names them all.
  for (const char* m :
       {"max_downtime_minutes", "rpo_hours", "rto_hours", "dependencies", "recovery_owner", "recovery_procedure"})
    out[m] = in[m];
  out["last_reviewed"] = nullptr;
  out["created_at"] = now;
  out["updated_at"] = now;

  // These read from the finished object, not from the input, so the default tier reaches the
  // INSERT and the row matches the answer.
  const auto text = [&](const char* m) { return record_support::opt_text(out, m); };
  const auto number = [&](const char* m) { return record_support::opt_int(out, m); };
  const std::string id = out["id"].get<std::string>();
  RecordWrite write{"create_business_function", kBusinessImpactLog,
                    RecordAudit{"created", "business_function", id, name, {}}, kAuditError};
  // Thirteen placeholders for thirteen columns, with now bound to the last two. last_reviewed is
  // not among them, in keeping with the null set above.
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    return conn.execute(
        "INSERT INTO business_functions (id, tenant_id, name, description, criticality_tier, "
        "max_downtime_minutes, rpo_hours, rto_hours, dependencies, recovery_owner, recovery_procedure, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        id, text("tenant_id"), name, text("description"), number("criticality_tier"), number("max_downtime_minutes"),
        number("rpo_hours"), number("rto_hours"), text("dependencies"), text("recovery_owner"),
        text("recovery_procedure"), now, now);
  }));
  return out;
}

// Without a tenant the list covers every tenant and also the functions that have none; with one,
// rows whose tenant_id is NULL never match the comparison.
Result<Json> get_business_functions(AppState& state, const std::optional<std::string>& tenant_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kSelect) + (tenant_id ? "WHERE tenant_id = ?1 " : "") +
                                      "ORDER BY criticality_tier ASC, name ASC"));
  // The placeholder exists only when the WHERE clause was added, so this condition has to stay the
  // same as the one in the query text.
  if (tenant_id) st.bind(1, *tenant_id);
  return db::rows_as_json_array(st, business_function_from_row);
}

Result<Json> update_business_function(AppState& state, const std::string& id, const Json& in) {
  RecordWrite write{"update_business_function", kBusinessImpactLog,
                    RecordAudit{"updated", "business_function", id, "", {}}, kAuditError};
  // Needs no key, as none of the listed fields is sealed. The lock for the read-back is taken only
  // after this call has returned.
  BRISEL_CHECK(update_plain_fields(state, "business_functions", kUpdateFields, id, in, write));
  BRISEL_TRY(auto db, lock_vault_db(state));
  return load_business_function(db.conn, id);
}

Result<Json> delete_business_function(AppState& state, const std::string& id) {
  // The audit name is the snapshot's name; the snapshot embeds the asset
  // links, which go with the row by the foreign key's cascade.
  return delete_to_trash_command(state, TrashDelete{"business_function", id, std::nullopt, "name"});
}

// A link counts as a duplicate only when function, asset type and asset id all match, so one asset
// may serve several functions, and the same id may occur under two asset types.
Result<Json> add_function_asset(AppState& state, const std::string& function_id, const std::string& asset_type,
                                const std::string& asset_id, const std::optional<std::string>& dependency_type) {
  const std::string id = core::uuid_v4();
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The check and the insert run under the same lock, so no second link can
  // come between them.
  BRISEL_TRY(auto linked, db.conn.query_int("SELECT COUNT(*) FROM function_assets WHERE function_id = ?1 AND "
                                            "asset_type = ?2 AND asset_id = ?3",
                                            function_id, asset_type, asset_id));
  // query_int gives an optional; an empty one is treated like a count of zero.
  if (linked && *linked > 0) return fail(std::string(kAssetAlreadyLinked));
  // A missing dependency type is stored as "required", so links made here do not rely on a column
  // default.
  BRISEL_CHECK(
      db.conn.execute("INSERT INTO function_assets (id, function_id, asset_type, asset_id, "
                      "dependency_type) VALUES (?1, ?2, ?3, ?4, ?5)",
                      id, function_id, asset_type, asset_id, dependency_type.value_or("required")));
  // Reached only when the insert succeeded, and still under the same lock. The entry's name joins
  // type and id, for example "server/42".
  write_audit_entry_conn(db.conn, "created", "function_asset", id, asset_type + "/" + asset_id, std::nullopt);
  return Json(nullptr);
}

Result<Json> get_function_assets(AppState& state, const std::string& function_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The column list and the row reader both come from kLinkMembers, which keeps them in step.
  // rowid settles the order of links with equal created_at. The function itself is not looked up,
  // so an unknown id looks the same as a function without links.
  BRISEL_TRY(auto st, db.conn.prepare(fmt::format("SELECT {} FROM function_assets WHERE function_id = ?1 ORDER BY "
                                                  "created_at ASC, rowid ASC",
                                                  member_rows::column_list(kLinkMembers))));
  st.bind(1, function_id);
  return db::rows_as_json_array(st, [](const db::Statement& row) { return member_rows::read_row(row, kLinkMembers); });
}

// Deletes the link directly, whereas a function goes to the trash. The audit entry has an empty
// name because the link's asset is not read first.
Result<Json> remove_function_asset(AppState& state, const std::string& link_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(db.conn.execute("DELETE FROM function_assets WHERE id = ?1", link_id));
  write_audit_entry_conn(db.conn, "deleted", "function_asset", link_id, "", std::nullopt);
  return Json(nullptr);
}

void register_business_impact_commands(dispatch::Registry& r) {
  using dispatch::ArgKind;
  using dispatch::ArgReader;
  using dispatch::Context;
  using dispatch::opt_field;
  r.sync("get_business_functions", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.opt_text("tenantId"));
    return get_business_functions(c.app, tenant_id);
  });
  r.sync("create_business_function", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Only name is required. A null criticality_tier is allowed because the insert supplies the
    // default.
    BRISEL_TRY(auto input, a.record("input", "CreateBusinessFunctionInput",
                                    {{"name", ArgKind::Text},
                                     opt_field("description"),
                                     opt_field("tenant_id"),
                                     opt_field("criticality_tier", ArgKind::I32),
                                     opt_field("max_downtime_minutes", ArgKind::I32),
                                     opt_field("rpo_hours", ArgKind::I32),
                                     opt_field("rto_hours", ArgKind::I32),
                                     opt_field("dependencies"),
                                     opt_field("recovery_owner"),
                                     opt_field("recovery_procedure")}));
    return insert_business_function(c.app, input);
  });
  r.sync("update_business_function", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Every member is optional, and the eleven names are those of kUpdateFields.
    BRISEL_TRY(
        auto input,
        a.record("input", "UpdateBusinessFunctionInput",
                 {opt_field("name"), opt_field("description"), opt_field("tenant_id"),
                  opt_field("criticality_tier", ArgKind::I32), opt_field("max_downtime_minutes", ArgKind::I32),
                  opt_field("rpo_hours", ArgKind::I32), opt_field("rto_hours", ArgKind::I32), opt_field("dependencies"),
                  opt_field("recovery_owner"), opt_field("recovery_procedure"), opt_field("last_reviewed")}));
    return update_business_function(c.app, id, input);
  });
  r.sync("delete_business_function", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_business_function(c.app, id);
  });
  r.sync("get_function_assets", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto function_id, a.text("functionId"));
    return get_function_assets(c.app, function_id);
  });
  r.sync("add_function_asset", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto function_id, a.text("functionId"));
    BRISEL_TRY(auto asset_type, a.text("assetType"));
    BRISEL_TRY(auto asset_id, a.text("assetId"));
    BRISEL_TRY(auto dependency_type, a.opt_text("dependencyType"));
    return add_function_asset(c.app, function_id, asset_type, asset_id, dependency_type);
  });
  r.sync("remove_function_asset", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return remove_function_asset(c.app, id);
  });
}

}  // namespace brisel::commands
