/*
 * Reads table rows through a fixed member list and writes each one as JSON text. The list drives
 * both ends: column_list builds the SELECT from it, and write_row walks it again, reading column i
 * for member i, so the two orders must agree. Single-row loads parse that text back into a value,
 * while listings append row after row to one string. A row that fails stops a single load but is
 * dropped from a listing.
 */
#include "commands/records/member_rows.hpp"

#include <limits>

#include <fmt/format.h>

#include "app_state.hpp"
#include "commands/records/support.hpp"
#include "commands/security/security_support.hpp"
#include "db/typed_row.hpp"

namespace brisel::commands::member_rows {
namespace {

// A column that does not read fails with the texts record_support's column
// readers answer, so a row read here fails as one read by name does.
Status write_text(JsonTextWriter& w, const db::Statement& row, int i, const Member& m) {
  // The stored type is tested before reading because SQLite converts between types on request, and
  // a number would otherwise pass as text.
  if (row.column_type(i) != db::ColumnType::Text) return fail(invalid_column(row, i));
  // valid_text is the one writer call here, so it both checks and writes the value; false means
  // the bytes were not valid UTF-8.
  if (!w.valid_text(row.column_text_view(i).value_or(std::string_view())))
    return fail(fmt::format("Invalid UTF-8 at index: {}, name: {}", i, m.name));
  return {};
}

Result<std::int32_t> read_i32(const db::Statement& row, int i) {
  if (row.column_type(i) != db::ColumnType::Integer) return fail(invalid_column(row, i));
  const std::int64_t v = row.column_int(i);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return fail(fmt::format("Integer {} out of range at index {}", v, i));
  return static_cast<std::int32_t>(v);
}

Status write_member(JsonTextWriter& w, const db::Statement& row, int i, const Member& m) {
  const bool is_null = row.column_type(i) == db::ColumnType::Null;
  switch (m.read) {
    case Read::Text: return write_text(w, row, i, m);
    case Read::OptText:
    case Read::TextOr:
      // A NULL is dealt with here, by the fallback or by null. Any other value takes the same path
      // as a required text, so a wrong type still fails.
      if (!is_null) return write_text(w, row, i, m);
      if (m.read == Read::TextOr) {
        w.text(m.fallback);
      } else {
        w.null();
      }
      return {};
    case Read::Flag:
    case Read::Int:
    case Read::IntOr: {
      if (is_null && m.read == Read::IntOr) {
        w.integer(m.number_fallback);
        return {};
      }
      // A NULL reaches this point for Flag and Int, where read_i32 refuses it as not being an
      // integer. For Flag, any value but 0 gives true, so 2 does as well.
      BRISEL_TRY(std::int32_t v, read_i32(row, i));
      if (m.read == Read::Flag) {
        w.boolean(v != 0);
      } else {
        w.integer(v);
      }
      return {};
    }
    case Read::Number: {
      const auto t = row.column_type(i);
      if (t == db::ColumnType::Null) {
        w.null();
      } else if (t == db::ColumnType::Integer || t == db::ColumnType::Float) {
        // Integer columns are accepted too, since a whole number may be stored as one; both are
        // read as a double.
        w.number(row.column_double(i));
      } else {
        return fail(invalid_column(row, i));
      }
      return {};
    }
  }
  return {};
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
    // Absent members become explicit nulls, so the result has every key of the list whatever the
    // input held.
    out[key] = input.contains(key) ? input.at(key) : Json(nullptr);
  }
  return out;
}

Status write_row(std::string& out, const db::Statement& row, std::span<const Member> members, const MoreMembers& more) {
  JsonTextWriter w(out);
  w.begin_object();
  int i = 0;
  for (const auto& m : members) {
    w.constant_key(m.name);
    // `i` advances once per member, written as null or not, which keeps it in step with the SELECT
    // list.
    BRISEL_CHECK(write_member(w, row, i++, m));
  }
  if (more) more(w, row);
  w.end_object();
  return {};
}

Result<Json> read_row(const db::Statement& row, std::span<const Member> members) {
  std::string text;
  BRISEL_CHECK(write_row(text, row, members));
  // Going through the text keeps one set of rules for types, NULLs and fallbacks, shared with the
  // listings.
  return Json::parse(text);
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
  return record_support::ColumnReader(st).text(column);
}

Result<Answer> list_rows(db::Connection& conn, const Listing& listing, const std::optional<std::string>& tenant_id) {
  // The pieces rely on their blanks: select_from ends in one and so does the tenant condition, so
  // `order_by` can follow directly.
  BRISEL_TRY(auto st, conn.prepare(select_from(listing.table, listing.members) +
                                   (tenant_id ? "WHERE tenant_id = ?1 " : "") + std::string(listing.order_by)));
  if (tenant_id) st.bind(1, *tenant_id);
  std::string out = "[";
  db::for_each_row(st, [&](const db::Statement& row) {
    const std::size_t begin = out.size();
    if (begin > 1) out.push_back(',');
    // Cutting back to `begin` removes the partial record and its comma together. With "[" alone
    // `begin` is 1 and no comma is written; if that first row fails, the next one again starts at
    // 1, so the array never opens with a comma.
    if (!write_row(out, row, listing.members, listing.more)) out.resize(begin);
  });
  out.push_back(']');
  return Answer::from_text(std::move(out));
}

Result<Answer> list_rows(AppState& state, const Listing& listing, const std::optional<std::string>& tenant_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // `db` lives until the return, so the connection stays locked while the rows are read.
  return list_rows(db.conn, listing, tenant_id);
}

}  // namespace brisel::commands::member_rows
