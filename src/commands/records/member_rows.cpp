#include "commands/records/member_rows.hpp"

#include <fmt/format.h>

#include "app_state.hpp"
#include "commands/records/support.hpp"
#include "db/json_rows.hpp"

namespace brisel::commands::member_rows {
namespace {

using record_support::ColumnReader;

Result<Json> read_member(const ColumnReader& r, const Member& m) {
  switch (m.read) {
    case Read::Text: {
      BRISEL_TRY(auto v, r.text(m.name));
      return Json(std::move(v));
    }
    case Read::OptText: return r.opt_text(m.name);
    case Read::Flag:
    case Read::Int: {
      // i64 refuses NULL with the type text; opt_i32 adds the range check.
      BRISEL_CHECK(r.i64(m.name));
      BRISEL_TRY(Json v, r.opt_i32(m.name));
      if (m.read == Read::Flag) return Json(v.get<std::int64_t>() != 0);
      return v;
    }
    case Read::Number: return r.opt_f64(m.name);
    case Read::TextOr: {
      BRISEL_TRY(Json v, r.opt_text(m.name));
      return v.is_null() ? Json(m.fallback) : v;
    }
  }
  return Json(nullptr);
}

std::string select_from(std::string_view table, std::span<const Member> members) {
  return fmt::format("SELECT {} FROM {} ", column_list(members), table);
}

}  // namespace

std::string column_list(std::span<const Member> members) {
  std::string out;
  for (const auto& m : members) {
    if (!out.empty()) out += ", ";
    out += m.name;
  }
  return out;
}

Json from_input(std::span<const Member> members, const Json& input) {
  Json out = Json::object();
  for (const auto& m : members) {
    const std::string key(m.name);
    out[key] = input.contains(key) ? input.at(key) : Json(nullptr);
  }
  return out;
}

Result<Json> read_row(const db::Statement& row, std::span<const Member> members) {
  const ColumnReader r(row);
  Json out = Json::object();
  for (const auto& m : members) {
    BRISEL_TRY(Json v, read_member(r, m));
    out[std::string(m.name)] = std::move(v);
  }
  return out;
}

Result<Json> load_row(db::Connection& conn, std::string_view table, std::span<const Member> members,
                      std::string_view id) {
  BRISEL_TRY(auto st, conn.prepare(select_from(table, members) + "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool found, st.step());
  if (!found) return fail(std::string(record_support::kNoRows));
  return read_row(st, members);
}

Result<std::string> text_by_id(db::Connection& conn, std::string_view table, std::string_view column,
                               std::string_view id) {
  BRISEL_TRY(auto st, conn.prepare(fmt::format("SELECT {} FROM {} WHERE id = ?1", column, table)));
  st.bind(1, id);
  BRISEL_TRY(bool found, st.step());
  if (!found) return fail(std::string(record_support::kNoRows));
  return ColumnReader(st).text(column);
}

Result<Json> list_rows(AppState& state, std::string_view table, std::span<const Member> members,
                       const std::optional<std::string>& tenant_id, std::string_view order_by) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(select_from(table, members) + (tenant_id ? "WHERE tenant_id = ?1 " : "") +
                                      std::string(order_by)));
  if (tenant_id) st.bind(1, *tenant_id);
  return db::rows_as_json_array(st, [&](const db::Statement& row) { return read_row(row, members); });
}

}  // namespace brisel::commands::member_rows
