// Dependency vulnerabilities, the dependency scan, security reviews and the
// application-security summary.
#include "commands/vulnerabilities/app_security.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/records/counts.hpp"
#include "commands/records/record_write.hpp"
#include "db/typed_row.hpp"

namespace brisel::commands {
namespace {

using record_support::read_count;

// The statuses an update may set, compared exactly, so "Open" is refused. The summary counts the
// first two as open and the last two as resolved, and the error text in the update spells out all
// four, so a new status has to be added in those places too.
constexpr std::array<std::string_view, 4> kDependencyStatuses = {"open", "investigating", "patched", "resolved"};

// A listed row's members, in byte order of their names, each with its
// column and how it must be stored; a column that does not fit leaves the row
// out.
enum class Kind { Text, OptText, Int, OptNumber };
// `column` is the zero-based position in the SELECT list, so reordering a query's columns means
// changing its member table as well.
struct Member {
  const char* name;
  int column;
  Kind kind;
};

void push_row(db::TypedRow& r, std::span<const Member> members, Json& out) {
  Json v = Json::object();
  for (const auto& m : members) {
    switch (m.kind) {
      case Kind::Text: v[m.name] = r.text(m.column); break;
      case Kind::OptText: v[m.name] = text_or_null(r.opt_text(m.column)); break;
      case Kind::Int: v[m.name] = r.i32(m.column); break;
      case Kind::OptNumber: {
        // A stored infinity (9e999, say) is no score JSON can carry.
        const auto x = r.opt_f64(m.column);
        v[m.name] = x && std::isfinite(*x) ? Json(*x) : Json(nullptr);
        break;
      }
    }
  }
  // Asked only after all members were read, because any one of the reads above can mark the row as
  // unfit. An unfit row is left out whole, never listed with members missing.
  if (r.ok()) out.push_back(std::move(v));
}

// The first text column of the first row; none without a row or for a value
// that is not text (a date that cannot be read is no date).
Result<Json> read_date(db::Connection& conn, std::string_view sql) {
  BRISEL_TRY(auto st, conn.prepare(sql));
  BRISEL_TRY(bool row, st.step());
  if (!row || st.column_type(0) != db::ColumnType::Text) return Json(nullptr);
  // The dereference depends on the type test above: a NULL or a number in the column has already
  // been answered as null.
  return Json(*st.column_text(0));
}

}  // namespace

Result<Json> scan_dependencies(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  Json out = Json::object();
  out["backend_dependencies"] = 0;
  out["js_dependencies"] = 0;
  out["last_scan"] = local_timestamp_now();
  out["status"] = "manual_review_required";
  return out;
}

// --- dependency vulnerabilities ----------------------------------------------

Result<Json> get_dependency_vulnerabilities(AppState& state, const std::optional<std::string>& status) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // Newest first, with rowid settling rows of the same created_at so that the order is stable. The
  // filter is not checked against kDependencyStatuses; an unknown status simply lists nothing.
  const std::string sql = fmt::format(
      "SELECT id, package_name, package_version, ecosystem, cve_id, severity, cvss_score, description, "
      "fixed_version, status, detected_at, resolved_at, created_at FROM dependency_vulnerabilities{} "
      "ORDER BY created_at DESC, rowid DESC",
      status ? " WHERE status = ?1" : "");
  BRISEL_TRY(auto st, db.conn.prepare(sql));
  // The placeholder exists only when the WHERE clause was added, so binding must follow the same
  // condition.
  if (status) st.bind(1, *status);
  // The numbers follow the SELECT list above, not this table's order: cvss_score is its seventh
  // column, hence 6.
  static constexpr Member kMembers[] = {{"cve_id", 4, Kind::OptText},
                                        {"created_at", 12, Kind::Text},
                                        {"cvss_score", 6, Kind::OptNumber},
                                        {"description", 7, Kind::OptText},
                                        {"detected_at", 10, Kind::Text},
                                        {"ecosystem", 3, Kind::Text},
                                        {"fixed_version", 8, Kind::OptText},
                                        {"id", 0, Kind::Text},
                                        {"package_name", 1, Kind::Text},
                                        {"package_version", 2, Kind::OptText},
                                        {"resolved_at", 11, Kind::OptText},
                                        {"severity", 5, Kind::Text},
                                        {"status", 9, Kind::Text}};
  Json out = Json::array();
  // Rows that do not fit their declared kinds are skipped, so the list can be shorter than the
  // table.
  db::for_each_typed_row(st, [&](db::TypedRow& r) { push_row(r, kMembers, out); });
  return out;
}

Result<Json> create_dependency_vulnerability(AppState& state, const NewDependencyVulnerability& in) {
  // The id and the time are made before the write so that the row, the audit entry and the answer
  // agree on the id, and the row and the answer on the time.
  const std::string id = core::uuid_v4();
  const std::string stamp = local_timestamp_now();
  const std::string ecosystem = in.ecosystem.value_or("unknown");
  // "unknown" is none of the four severities the summary counts. Such an entry raises the open
  // total but does not lower the security score.
  const std::string severity = in.severity.value_or("unknown");
  RecordWrite write{"create_dependency_vulnerability", kAppSecurityLog,
                    RecordAudit{"created", "dependency_vulnerability", id, in.package_name, {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    // The one time in ?10 fills both detected_at and created_at. The status always starts as
    // 'open', and resolved_at is left out of the insert because nothing is resolved yet.
    return conn.execute(
        "INSERT INTO dependency_vulnerabilities (id, package_name, package_version, ecosystem, cve_id, severity, "
        "cvss_score, description, fixed_version, status, detected_at, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'open', ?10, ?10)",
        id, in.package_name, in.package_version, ecosystem, in.cve_id, severity, in.cvss_score, in.description,
        in.fixed_version, stamp);
  }));
  // Built from the values just written, without reading the row back, and only after the write
  // succeeded. It is a short form: the members not repeated here come from the listing.
  Json out = Json::object();
  out["created_at"] = stamp;
  out["id"] = id;
  out["package_name"] = in.package_name;
  out["severity"] = severity;
  out["status"] = "open";
  return out;
}

Result<Json> update_dependency_vulnerability_status(AppState& state, const std::string& id, const std::string& status) {
  // Checked before the database is touched, so a refused status leaves neither a changed row nor
  // an audit entry.
  if (std::find(kDependencyStatuses.begin(), kDependencyStatuses.end(), status) == kDependencyStatuses.end())
    return fail(
        fmt::format("E_VALIDATION: invalid status '{}'. Allowed: [\"open\", \"investigating\", \"patched\", "
                    "\"resolved\"]",
                    status));
  // Only "resolved" carries a time. Any other status, "patched" included, writes NULL, so moving
  // an entry from "resolved" back to "open" clears the old time, and resolving it again stores a
  // new one.
  const std::optional<std::string> resolved_at =
      status == "resolved" ? std::optional<std::string>(local_timestamp_now()) : std::nullopt;
  RecordWrite write{"update_dependency_vulnerability_status", kAppSecurityLog,
                    RecordAudit{"updated", "dependency_vulnerability", id, status, {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    // Both columns change in one statement, so a status is never stored beside the resolved_at of
    // the previous one. An id that matches no row is no SQL error.
    return conn.execute("UPDATE dependency_vulnerabilities SET status = ?1, resolved_at = ?2 WHERE id = ?3", status,
                        resolved_at, id);
  }));
  return Json(nullptr);
}

Result<Json> delete_dependency_vulnerability(AppState& state, const std::string& id) {
  // The entry is named in the audit by its id alone, with an empty label, since the package name
  // is not read before the delete.
  RecordWrite write{"delete_dependency_vulnerability", kAppSecurityLog,
                    RecordAudit{"deleted", "dependency_vulnerability", id, "", {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    return conn.execute("DELETE FROM dependency_vulnerabilities WHERE id = ?1", id);
  }));
  return Json(nullptr);
}

// --- security reviews --------------------------------------------------------

Result<Json> get_security_reviews(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // Ordered by the date of the review, with rowid putting the later insert first among equal
  // dates.
  BRISEL_TRY(auto st, db.conn.prepare("SELECT id, review_type, scope, findings_count, critical_count, high_count, "
                                      "medium_count, low_count, reviewer, review_date, next_review_date, status, "
                                      "notes, created_at FROM security_reviews ORDER BY review_date DESC, rowid DESC"));
  // The indices point into the SELECT list above. The five counts are read as 32-bit integers, and
  // a stored value that does not fit leaves the whole review out of the list.
  static constexpr Member kMembers[] = {{"created_at", 13, Kind::Text},
                                        {"critical_count", 4, Kind::Int},
                                        {"findings_count", 3, Kind::Int},
                                        {"high_count", 5, Kind::Int},
                                        {"id", 0, Kind::Text},
                                        {"low_count", 7, Kind::Int},
                                        {"medium_count", 6, Kind::Int},
                                        {"next_review_date", 10, Kind::OptText},
                                        {"notes", 12, Kind::OptText},
                                        {"review_date", 9, Kind::Text},
                                        {"review_type", 1, Kind::Text},
                                        {"reviewer", 8, Kind::OptText},
                                        {"scope", 2, Kind::OptText},
                                        {"status", 11, Kind::Text}};
  Json out = Json::array();
  db::for_each_typed_row(st, [&](db::TypedRow& r) { push_row(r, kMembers, out); });
  return out;
}

// The counts are stored as the caller gives them; findings_count is neither computed from the four
// severity counts nor compared with them.
Result<Json> create_security_review(AppState& state, const NewSecurityReview& in) {
  const std::string id = core::uuid_v4();
  const std::string stamp = local_timestamp_now();
  RecordWrite write{"create_security_review", kAppSecurityLog,
                    RecordAudit{"created", "security_review", id, in.review_type, {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    // ?10 is the current time and serves as both review_date and created_at, so a review is always
    // dated when it is recorded. The values are bound by position: next_review_date must stay
    // eleventh and notes twelfth.
    return conn.execute(
        "INSERT INTO security_reviews (id, review_type, scope, findings_count, critical_count, high_count, "
        "medium_count, low_count, reviewer, review_date, next_review_date, status, notes, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'completed', ?12, ?10)",
        id, in.review_type, in.scope, in.findings_count, in.critical_count, in.high_count, in.medium_count,
        in.low_count, in.reviewer, stamp, in.next_review_date, in.notes);
  }));
  Json out = Json::object();
  out["created_at"] = stamp;
  out["findings_count"] = in.findings_count;
  out["id"] = id;
  out["review_type"] = in.review_type;
  // Repeats the literal in the INSERT; the two have to change together.
  out["status"] = "completed";
  return out;
}

Result<Json> delete_security_review(AppState& state, const std::string& id) {
  RecordWrite write{"delete_security_review", kAppSecurityLog, RecordAudit{"deleted", "security_review", id, "", {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    // Deleting a review can also change the summary's latest date and next due date, which are
    // read from the remaining rows.
    return conn.execute("DELETE FROM security_reviews WHERE id = ?1", id);
  }));
  return Json(nullptr);
}

// --- summary -------------------------------------------------------------------

std::int32_t security_score(std::int32_t critical, std::int32_t high, std::int32_t medium, std::int32_t low) {
  // One critical, two high, three medium and four low give 100 - 20 - 20 - 15 - 4 = 41. Six
  // critical alone would give -20, which is clamped to 0. The sum is done in 64 bits because 20
  // times a large 32-bit count would overflow.
  const std::int64_t score =
      100 - 20 * std::int64_t{critical} - 10 * std::int64_t{high} - 5 * std::int64_t{medium} - std::int64_t{low};
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(score, 0, 100));
}

Result<Json> get_app_security_summary(AppState& state) {
  // Held until the function returns, so that all the counts and dates below are read under one
  // lock.
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  // Ends inside its WHERE clause so that open_of can append a further AND; a GROUP BY or ORDER BY
  // added here would break that.
  constexpr std::string_view kOpen =
      "SELECT COUNT(*) AS cnt FROM dependency_vulnerabilities WHERE status IN ('open','investigating')";
  auto open_of = [&](std::string_view severity) {
    // The severity is formatted into the SQL rather than bound, which relies on the callers below
    // passing fixed words only.
    return read_count(conn, fmt::format("{} AND severity = '{}'", kOpen, severity));
  };
  BRISEL_TRY(const std::int32_t critical, open_of("critical"));
  BRISEL_TRY(const std::int32_t high, open_of("high"));
  BRISEL_TRY(const std::int32_t medium, open_of("medium"));
  BRISEL_TRY(const std::int32_t low, open_of("low"));
  // Counted on its own and not summed from the four, so it includes entries of other severities:
  // two critical and one "unknown" give a total of 3.
  BRISEL_TRY(const std::int32_t total, read_count(conn, kOpen));
  BRISEL_TRY(const std::int32_t resolved, read_count(conn,
                                                     "SELECT COUNT(*) AS cnt FROM dependency_vulnerabilities "
                                                     "WHERE status IN ('patched','resolved')"));
  // Null while there are no reviews.
  BRISEL_TRY(Json latest,
             read_date(conn, "SELECT review_date FROM security_reviews ORDER BY review_date DESC LIMIT 1"));
  // The earliest next date of any review, not that of the latest one. It is not compared with
  // today, so an overdue date is answered too.
  BRISEL_TRY(Json next, read_date(conn,
                                  "SELECT next_review_date FROM security_reviews WHERE next_review_date IS "
                                  "NOT NULL ORDER BY next_review_date ASC LIMIT 1"));
  BRISEL_TRY(const std::int32_t reviews, read_count(conn, "SELECT COUNT(*) AS cnt FROM security_reviews"));

  Json open = Json::object();
  open["critical"] = critical;
  open["high"] = high;
  open["low"] = low;
  open["medium"] = medium;
  open["total"] = total;
  Json out = Json::object();
  out["latest_review_date"] = std::move(latest);
  out["next_review_due"] = std::move(next);
  out["open_vulnerabilities"] = std::move(open);
  out["resolved_vulnerabilities"] = resolved;
  // Only open and investigating entries lower the score. Patched or resolved ones, and the
  // findings counted in reviews, have no effect on it.
  out["security_score"] = security_score(critical, high, medium, low);
  out["total_reviews"] = reviews;
  return out;
}

}  // namespace brisel::commands
