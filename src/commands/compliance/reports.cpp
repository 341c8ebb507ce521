// Compliance reports: the control lists as tables of counting checks, the
// generation under one held connection, and the reads of stored reports.
#include <limits>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/compliance/compliance.hpp"
#include "commands/compliance/rows.hpp"
#include "commands/records/support.hpp"
#include "db/json_rows.hpp"

namespace brisel::commands {
namespace {

using record_support::ColumnReader;

// A tenant check without a tenant is not run and counts as fulfilled.
enum class Scope : std::uint8_t { Tenant, Vault };
// Fulfilled on a count above 0, or on a count of exactly 0.
enum class Pass : std::uint8_t { Some, None };
// Both kinds raise the total and leave a finding, and neither adds to the fulfilled count, so the
// score treats them alike. The difference shows in the partial and gap columns of the report.
enum class Miss : std::uint8_t { Partial, Gap };

// One counting check. Its finding is `finding` alone, or, when `count_after`
// is set, `finding` + the count + `count_after`.
struct Check {
  std::string_view sql;  // a program constant; the tenant, where used, is ?1
  Scope scope;
  Pass pass;
  Miss miss;
  std::string_view finding;
  std::string_view count_after{};
};

// Shared by the ISO 27001 table and vulnerability_management, so both count unpatched rows by the
// same condition.
constexpr std::string_view kUnpatched =
    "SELECT COUNT(*) AS cnt FROM vulnerabilities WHERE tenant_id = ?1 AND patch_status = 'unpatched'";
// Used with different weight: having no active runbook is Partial under ISO 22301 but a Gap under
// ISO 27032.
constexpr std::string_view kActiveRunbooks = "SELECT COUNT(*) AS cnt FROM incident_runbooks WHERE is_active = 1";

// Row order is also the order of the findings in the stored text, because run_checks walks the
// table from front to back. The password check skips rows whose password_changed_at is NULL, and
// its comparison is strict, so an age of exactly 365 days still passes.
constexpr Check kIso27001[] = {
    {"SELECT COUNT(*) AS cnt FROM backup_solutions WHERE tenant_id = ?1", Scope::Tenant, Pass::Some, Miss::Gap,
     "A.8.13: Keine Backup-Loesungen konfiguriert"},
    {"SELECT COUNT(*) AS cnt FROM infrastructure WHERE tenant_id = ?1", Scope::Tenant, Pass::Some, Miss::Partial,
     "A.8.9: Keine Infrastruktur dokumentiert"},
    {"SELECT COUNT(*) AS cnt FROM credentials WHERE tenant_id = ?1 AND password_changed_at IS NOT NULL "
     "AND julianday('now') - julianday(password_changed_at) > 365",
     Scope::Tenant, Pass::None, Miss::Partial, "A.5.17: ", " Passwoerter aelter als 365 Tage"},
    {kUnpatched, Scope::Tenant, Pass::None, Miss::Gap, "A.8.8: ", " ungepatchte Schwachstellen"},
    {"SELECT COUNT(*) AS cnt FROM vendors", Scope::Vault, Pass::Some, Miss::Partial,
     "A.5.19: Keine Lieferanten dokumentiert"},
};

// A successful DR test is recorded as "success" by the register's page and
// as "passed" by older writers: both count.
constexpr Check kIso22301[] = {
    {"SELECT COUNT(*) AS cnt FROM risk_assessments WHERE tenant_id = ?1", Scope::Tenant, Pass::Some, Miss::Gap,
     "8.2: Keine Risikoanalysen vorhanden"},
    {"SELECT COUNT(*) AS cnt FROM backup_solutions WHERE tenant_id = ?1", Scope::Tenant, Pass::Some, Miss::Gap,
     "8.4: Keine Backup-Loesungen konfiguriert"},
    {"SELECT COUNT(*) AS cnt FROM dr_tests WHERE result IN ('passed', 'success')", Scope::Vault, Pass::Some,
     Miss::Partial, "8.5: Keine erfolgreichen DR-Tests dokumentiert"},
    {kActiveRunbooks, Scope::Vault, Pass::Some, Miss::Partial, "8.4: Keine aktiven Incident-Runbooks vorhanden"},
    {"SELECT COUNT(*) AS cnt FROM change_requests", Scope::Vault, Pass::Some, Miss::Gap,
     "10.1: Kein Change-Management-Prozess dokumentiert"},
};

// A table of one row, so that this check goes through run_checks like the others. Its Vault scope
// means it is counted even when no tenant is given.
constexpr Check kIso27032IncidentResponse[] = {
    {kActiveRunbooks, Scope::Vault, Pass::Some, Miss::Gap, "Incident Response: Keine Runbooks konfiguriert"},
};

constexpr std::string_view kGenericFinding = "Generische Bewertung — detaillierte Analyse erfordert manuelle Pruefung";

// Ends in a space so that callers can append WHERE or ORDER BY directly. report_from_row looks the
// columns up by name, so the names here and there must agree.
constexpr std::string_view kColumns =
    "SELECT id, tenant_id, standard, title, score_percent, total_controls, fulfilled_controls, partial_controls, "
    "gap_controls, findings, generated_by, signed_by, report_period_start, report_period_end, created_at "
    "FROM compliance_reports ";

// One COUNT(*) as a 32-bit count, the tenant bound as ?1 when given.
Result<std::int32_t> count_rows(db::Connection& conn, std::string_view sql, const std::string* tenant) {
  // The pointer decides whether a value is bound: Tenant queries contain ?1, Vault queries have no
  // parameter at all.
  auto n = tenant != nullptr ? conn.query_int(sql, *tenant) : conn.query_int(sql);
  // The outer result carries a database failure, while the inner value is empty when no row came
  // back. Both must be ruled out before the double dereference below.
  if (!n) return fail(n.error());
  if (!*n) return fail(std::string(record_support::kNoRows));
  const std::int64_t v = **n;
  // The bounds are tested before the cast, so a count above 2147483647 ends the evaluation with an
  // error instead of being cut to a wrong number.
  if (v < 0 || v > std::numeric_limits<std::int32_t>::max())
    return fail(fmt::format("Integer {} out of range at index 0", v));
  return static_cast<std::int32_t>(v);
}

// Keeps total equal to fulfilled + partial + gap, since each call raises the total and exactly one
// of the other three. The finding is dropped when the control is fulfilled, so callers may build
// the text before they know the outcome.
void add_outcome(ControlTally& tally, bool fulfilled, Miss miss, std::string finding) {
  ++tally.total;
  if (fulfilled) {
    ++tally.fulfilled;
    return;
  }
  ++(miss == Miss::Gap ? tally.gap : tally.partial);
  tally.findings.push_back(std::move(finding));
}

// Appends to the tally it is given, so evaluate_compliance can combine it with other steps. The
// first count that fails returns its error at once; the tally then holds just the earlier
// outcomes, and evaluate_compliance returns the error in its place.
Status run_checks(db::Connection& conn, std::span<const Check> checks, const std::optional<std::string>& tenant,
                  ControlTally& tally) {
  for (const auto& c : checks) {
    // The control still enters the total, so the number of controls of a standard does not depend
    // on the tenant: ISO 27001 has 8 either way (5 checks and 3 fixed ones).
    if (c.scope == Scope::Tenant && !tenant) {
      add_outcome(tally, true, c.miss, {});
      continue;
    }
    // Dereferencing the tenant is valid here because the branch above has already handled a Tenant
    // check without one.
    BRISEL_TRY(auto n, count_rows(conn, c.sql, c.scope == Scope::Tenant ? &*tenant : nullptr));
    const bool fulfilled = c.pass == Pass::Some ? n > 0 : n == 0;
    std::string finding(c.finding);
    // With a count of 4 the unpatched check reads "A.8.8: 4 ungepatchte Schwachstellen".
    if (!c.count_after.empty()) finding += std::to_string(n) + std::string(c.count_after);
    add_outcome(tally, fulfilled, c.miss, std::move(finding));
  }
  return {};
}

// Vulnerability management needs two counts: tracking at all, and nothing
// left unpatched.
Status vulnerability_management(db::Connection& conn, const std::optional<std::string>& tenant, ControlTally& tally) {
  if (!tenant) {
    add_outcome(tally, true, Miss::Partial, {});
    return {};
  }
  // Zero unpatched rows alone cannot tell a fully patched inventory from an empty one, hence the
  // first count. With 0 tracked the finding says that no tracking is active; with 12 tracked and 3
  // unpatched it names the 3; with 12 and 0 the control is fulfilled and add_outcome discards the
  // text.
  BRISEL_TRY(auto tracked,
             count_rows(conn, "SELECT COUNT(*) AS cnt FROM vulnerabilities WHERE tenant_id = ?1", &*tenant));
  BRISEL_TRY(auto unpatched, count_rows(conn, kUnpatched, &*tenant));
  const std::string finding = tracked > 0
                                  ? fmt::format("Vulnerability Management: {} ungepatchte Schwachstellen", unpatched)
                                  : std::string("Vulnerability Management: Kein Tracking aktiv");
  add_outcome(tally, tracked > 0 && unpatched == 0, Miss::Partial, finding);
  return {};
}

// Adds controls that no query decides. They put a floor under the score: ISO 27001 with all five
// checks missed still has 3 of 8 fulfilled, which is 37 percent.
void always_fulfilled(ControlTally& tally, int controls) {
  for (int i = 0; i < controls; ++i) add_outcome(tally, true, Miss::Partial, {});
}

// Joins the findings with newlines, one per line and none at the end; an empty list becomes a
// fixed sentence, so the stored text is not blank.
std::string findings_text(const ControlTally& tally) {
  if (tally.findings.empty()) return "No deviations found";
  return fmt::format("{}", fmt::join(tally.findings, "\n"));
}

Result<Json> report_from_row(const db::Statement& st) {
  const ColumnReader r(st);
  Json out = Json::object();
  BRISEL_TRY(out["id"], r.text("id"));
  BRISEL_TRY(out["tenant_id"], r.opt_text("tenant_id"));
  BRISEL_TRY(out["standard"], r.text("standard"));
  BRISEL_TRY(out["title"], r.text("title"));
  for (const char* c : {"score_percent", "total_controls", "fulfilled_controls", "partial_controls", "gap_controls"}) {
    BRISEL_TRY(out[c], r.opt_i32(c));
  }
  for (const char* c : {"findings", "generated_by", "signed_by", "report_period_start", "report_period_end"}) {
    BRISEL_TRY(out[c], r.opt_text(c));
  }
  BRISEL_TRY(out["created_at"], r.text("created_at"));
  return out;
}

// Takes no lock itself, so the caller must hold the one that guards the connection. A missing id
// is a failure with the no-rows text, not a null answer.
Result<Json> fetch_report(db::Connection& conn, const std::string& id) {
  BRISEL_TRY(auto st, conn.prepare(std::string(kColumns) + "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(record_support::kNoRows));
  return report_from_row(st);
}

}  // namespace

// Reads through a connection the caller holds and stores nothing. The standard is matched exactly,
// case and spacing included, so "iso 27001" is not an error but falls into the generic branch.
Result<ControlTally> evaluate_compliance(db::Connection& conn, std::string_view standard,
                                         const std::optional<std::string>& tenant_id) {
  ControlTally tally;
  if (standard == "ISO 27001") {
    BRISEL_CHECK(run_checks(conn, kIso27001, tenant_id, tally));
    always_fulfilled(tally, 3);
  } else if (standard == "ISO 22301") {
    BRISEL_CHECK(run_checks(conn, kIso22301, tenant_id, tally));
  } else if (standard == "ISO 27032") {
    // Runs before the runbook check so that its finding comes first in the text.
    BRISEL_CHECK(vulnerability_management(conn, tenant_id, tally));
    BRISEL_CHECK(run_checks(conn, kIso27032IncidentResponse, tenant_id, tally));
    always_fulfilled(tally, 2);
  } else {
    // No query runs here. The text sits in the findings list, so findings_text returns it instead
    // of "No deviations found".
    tally = ControlTally{1, 1, 0, 0, {std::string(kGenericFinding)}};
  }
  return tally;
}

Result<Json> build_compliance_report(AppState& state, const std::optional<std::string>& tenant_id,
                                     const std::string& standard) {
  // Held until the function returns, so the counts, the insert, the audit entry and the read-back
  // use one connection under one lock. The helpers below therefore take the connection and not the
  // state.
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  const std::string id = core::uuid_v4();
  const std::string now = local_timestamp_now();
  // Cuts the date from the timestamp read once above, so title, report period and created_at agree
  // even when generation runs across midnight.
  const std::string date = now.substr(0, 10);

  // Evaluated before the insert, so a failing count leaves no report row behind.
  BRISEL_TRY(auto tally, evaluate_compliance(conn, standard, tenant_id));
  // The generic assessment's one text is its findings as it stands.
  const std::string findings = findings_text(tally);
  // Integer division drops the fraction: 7 of 8 controls give 700 / 8 = 87, not 88. The test for 0
  // keeps an empty tally from dividing by zero.
  const std::int32_t score = tally.total > 0 ? tally.fulfilled * 100 / tally.total : 0;
  const std::string title = standard + " Compliance Report - " + date;

  BRISEL_CHECK(conn.execute(
      "INSERT INTO compliance_reports (id, tenant_id, standard, title, score_percent, total_controls, "
      "fulfilled_controls, partial_controls, gap_controls, findings, generated_by, report_period_start, "
      "report_period_end, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'BRISEL', ?11, ?12, ?13)",
      id, tenant_id, standard, title, score, tally.total, tally.fulfilled, tally.partial, tally.gap, findings, date,
      date, now));
  // Comes after the checked insert, so a report that could not be stored gets no "generated"
  // entry.
  write_audit_entry_conn(conn, "generated", "compliance_report", id, title, std::nullopt);
  return fetch_report(conn, id);
}

Result<Json> get_compliance_reports(AppState& state, const std::optional<std::string>& tenant_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The placeholder and the bind below depend on the same condition and must stay paired. Without
  // a tenant the filter falls away and the reports of every tenant are selected, along with those
  // stored without one.
  const std::string where = tenant_id ? "WHERE tenant_id = ?1 " : "";
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kColumns) + where + "ORDER BY created_at DESC"));
  if (tenant_id) st.bind(1, *tenant_id);
  return db::rows_as_json_array(st, report_from_row);
}

Result<Json> get_compliance_report(AppState& state, const std::string& id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  return fetch_report(db.conn, id);
}

}  // namespace brisel::commands
