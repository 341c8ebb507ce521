/*
 * Supplies the vault, audit, timestamp, JSON and column-reading steps that security commands build
 * on. Failures travel as Result values: parser exceptions are caught in one place, and column
 * reads compare the stored type before fetching the value. The row readers build on those column
 * reads and are driven by a list of column specs. That same list has to produce the SELECT through
 * column_list, because read_row finds values by position alone.
 */
#include "commands/security/security_support.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "commands/audit/audit_writer.hpp"
#include "dispatch/args.hpp"
#include "json/json.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {

const char* type_name(db::ColumnType t) {
  switch (t) {
    case db::ColumnType::Integer: return "Integer";
    case db::ColumnType::Float: return "Real";
    case db::ColumnType::Text: return "Text";
    case db::ColumnType::Blob: return "Blob";
    case db::ColumnType::Null: return "Null";
  }
  return "Null";
}

// Parses exactly one JSON value; nlohmann's default parse refuses trailing
// content other than whitespace.
Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // what() is "[json.exception.parse_error.101] parse error at line 1, column 2: …"; the id is noise.
    std::string_view text = e.what();
    if (auto end = text.find("] "); !text.empty() && text.front() == '[' && end != std::string_view::npos)
      text.remove_prefix(end + 2);
    // The view points into the exception's own buffer, so the text has to be copied before the
    // handler ends.
    return fail(std::string(text));
  }
}

}  // namespace

std::string invalid_column(const db::Statement& st, int col) {
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(st.column_type(col)), col,
                     st.column_name(col));
}

Result<DbLock> open_vault(AppState& state) {
  BRISEL_TRY(auto open, lock_vault_db(state));
  // Only the guard leaves the function, so the vault stays locked for as long as the caller keeps
  // it. The explicit move is needed because a member of a local variable is not moved implicitly
  // on return.
  return std::move(open.guard);
}

void audit_or_warn(AppState& state, std::string_view log_target, std::string_view action,
                   std::string_view entity_type, std::string_view entity_id, std::string_view entity_name) {
  // By this point the caller's change is already written, so a failed audit entry must not turn
  // the command's success into an error.
  if (auto r = write_audit_entry(state.db, action, entity_type, entity_id, entity_name, std::nullopt); !r)
    logging::warn(log_target, "Audit log warning: {}", r.error());
}

// Carries no UTC offset, unlike SQLite's datetime('now'), which has the same layout but gives UTC;
// values from the two sources do not compare directly.
std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::optional<std::string> json_syntax_error(std::string_view text) {
  auto parsed = parse_json(text);
  if (parsed) return std::nullopt;
  return parsed.error();
}

// Counts only the outer level: [1,[2,3]] gives 2 and [] gives 0, while {} is an error.
Result<std::int32_t> json_array_length(std::string_view text) {
  BRISEL_TRY(Json v, parse_json(text));
  if (!v.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", dispatch::describe_unexpected(v)));
  // Clamps before the cast, which could not represent a larger size.
  if (v.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v.size());
}

Result<std::string> column_string(const db::Statement& st, int col) {
  // SQLite converts values on request, so without this test a stored number would come back as
  // text. NULL is refused here as well; column_opt_string is the variant that accepts it.
  if (st.column_type(col) != db::ColumnType::Text) return fail(invalid_column(st, col));
  return *st.column_text(col);
}

Result<std::optional<std::string>> column_opt_string(const db::Statement& st, int col) {
  const auto t = st.column_type(col);
  if (t == db::ColumnType::Null) return std::optional<std::string>();
  if (t != db::ColumnType::Text) return fail(invalid_column(st, col));
  return st.column_text(col);
}

Result<std::int64_t> column_i64(const db::Statement& st, int col) {
  if (st.column_type(col) != db::ColumnType::Integer) return fail(invalid_column(st, col));
  return st.column_int(col);
}

Result<std::int32_t> column_i32(const db::Statement& st, int col) {
  BRISEL_TRY(std::int64_t v, column_i64(st, col));
  // Refuses instead of wrapping: 2147483648 in column 0 gives "Integer 2147483648 out of range at
  // index 0".
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return fail(fmt::format("Integer {} out of range at index {}", v, col));
  return static_cast<std::int32_t>(v);
}

Result<bool> column_flag(const db::Statement& st, int col) {
  BRISEL_TRY(std::int64_t v, column_i64(st, col));
  return v != 0;
}

std::string column_list(Columns cols) {
  std::string out;
  // Names go into the SQL as they are, without quotes, so each has to be a valid column expression
  // by itself.
  for (const auto& c : cols) out += (out.empty() ? "" : ", ") + std::string(c.name);
  return out;
}

Result<Json> read_row(const db::Statement& st, Columns cols) {
  Json row = Json::object();
  int i = 0;
  for (const auto& c : cols) {
    // The result column is the spec's position in the list; the name only labels the JSON member
    // and is not compared with the statement's.
    const int col = i++;
    // The member exists as null before its value is read. If the read fails, the function returns
    // the error and the half-filled object is dropped.
    Json& member = row[std::string(c.name)];
    switch (c.kind) {
      case ColumnKind::Text: {
        BRISEL_TRY(member, column_string(st, col));
        break;
      }
      case ColumnKind::OptText: {
        BRISEL_TRY(auto v, column_opt_string(st, col));
        member = json_or_null(v);
        break;
      }
      case ColumnKind::Flag: {
        BRISEL_TRY(member, column_flag(st, col));
        break;
      }
      case ColumnKind::I32: {
        BRISEL_TRY(member, column_i32(st, col));
        break;
      }
    }
  }
  return row;
}

Result<Json> read_rows(db::Statement& st, Columns cols, StepFailure on_failure) {
  Json out = Json::array();
  for (;;) {
    auto more = st.step();
    // Once this test has passed, a failed step can only mean EndsList, so the next line may treat
    // it like the end of the rows.
    if (!more && on_failure == StepFailure::Fails) return fail(more.error());
    if (!more || !*more) break;
    // With three rows of which the second holds an integer in a Text column, the list has two
    // elements and the reason for the gap is not reported.
    if (auto row = read_row(st, cols)) out.push_back(std::move(*row));
  }
  return out;
}

// An empty string stays an empty JSON string; only an absent value becomes null.
Json json_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace brisel::commands
