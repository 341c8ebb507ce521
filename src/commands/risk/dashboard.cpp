// The risk dashboard: the collectors of the findings, the coverage counts and
// the scoring.
#include "commands/risk/dashboard.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "app_state.hpp"
#include "dates/civil_date.hpp"
#include "dates/clock.hpp"
#include "db/typed_row.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dates::CivilDate;

// Every collector's statement takes the tenant as ?1; its rows go to `each`
// as typed rows (a failing step ends them, a statement that cannot be
// prepared is the error).
template <class F>
Status each_tenant_row(db::Connection& conn, std::string_view sql, const std::string& tenant_id, F&& each) {
  BRISEL_TRY(auto st, conn.prepare(sql));
  st.bind(1, tenant_id);
  // The callbacks passed in read all their columns first and then test r.ok() once. A row with an
  // unreadable column is therefore dropped by the collector, and the rows after it still count.
  db::for_each_typed_row(st, std::forward<F>(each));
  return {};
}

// The one integer of a counting statement with one parameter.
Result<std::int32_t> count_of(db::Connection& conn, std::string_view sql, const std::string& param) {
  BRISEL_TRY(auto st, conn.prepare(sql));
  st.bind(1, param);
  BRISEL_TRY(bool row, st.step());
  // An aggregate without GROUP BY yields one row even over an empty table, so "nothing found"
  // arrives below as 0 and not through this error.
  if (!row) return fail(std::string("Query returned no rows"));
  return static_cast<std::int32_t>(st.column_int(0));
}

// The ids every backup solution (of any tenant) names. Unlike a listing, a
// failing step is an error here: a half-read set would report protected items
// as unprotected (and the reverse for coverage).
Status read_covered_infrastructure_ids(db::Connection& conn, std::unordered_set<std::string>& ids) {
  BRISEL_TRY(auto st, conn.prepare("SELECT DISTINCT infra_id FROM backup_solutions WHERE infra_id IS NOT NULL"));
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) return {};
    // The WHERE clause removes NULL but not values of another type. The type is tested before the
    // text is dereferenced, and a value that is not text is skipped.
    if (st.column_type(0) == db::ColumnType::Text) ids.insert(*st.column_text(0));
  }
}

// Rounds to one decimal, halves away from zero: 66.666 becomes 666.66, then 667, then 66.7.
double one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

// Appends to a vector it does not own, so the dashboard behind `out` must outlive it and stay in
// place. The severities passed in are fixed per kind of finding and decide the bucket in
// count_score: 20 is critical, 15 high, 6 medium.
struct Findings {
  std::vector<AutoRisk>& out;
  void add(std::string_view category, std::string_view risk_name, std::string description, std::int32_t severity,
           std::string_view level, std::string_view source_type, std::string source_id) {
    out.push_back(AutoRisk{std::string(category), std::string(risk_name), std::move(description), severity,
                           std::string(level), std::string(source_type), std::move(source_id)});
  }
};

// Runs two separate passes, so one credential can produce both findings. A credential without a
// stored password is left out of both.
Status collect_credential_findings(db::Connection& conn, const std::string& tenant_id, CivilDate today, Findings& f) {
  BRISEL_CHECK(each_tenant_row(conn,
                               "SELECT id, name, password_changed_at FROM credentials "
                               "WHERE tenant_id = ?1 AND password_encrypted IS NOT NULL",
                               tenant_id, [&](db::TypedRow& r) {
                                 auto id = r.text(0);
                                 auto name = r.text(1);
                                 const auto changed = r.opt_text(2);
                                 // A NULL change date means the age is unknown, which gives no
                                 // finding; it is not treated as an old password.
                                 if (!r.ok() || !changed) return;
                                 const auto date = dates::parse_flexible_date(*changed);
                                 // Counts the days from the change up to today. Exactly 365 days
                                 // gives nothing, 366 gives the finding, and a date that cannot be
                                 // parsed is skipped.
                                 if (!date || dates::days_between(*date, today) <= 365) return;
                                 f.add("security", "Passwort veraltet",
                                       fmt::format("{}: Passwort seit >365 Tagen nicht geändert", name), 15, "orange",
                                       "credential", std::move(id));
                               }));
  return each_tenant_row(conn,
                         "SELECT id, name FROM credentials WHERE tenant_id = ?1 AND password_encrypted IS NOT NULL "
                         "AND otp_secret_encrypted IS NULL",
                         tenant_id, [&](db::TypedRow& r) {
                           auto id = r.text(0);
                           auto name = r.text(1);
                           if (!r.ok()) return;
                           f.add("security", "No 2FA", fmt::format("{}: Kein 2FA konfiguriert", name), 6, "yellow",
                                 "credential", std::move(id));
                         });
}

Status collect_license_findings(db::Connection& conn, const std::string& tenant_id, CivilDate today, Findings& f) {
  return each_tenant_row(
      conn, "SELECT id, software_name, expires_at FROM licenses WHERE tenant_id = ?1 AND expires_at IS NOT NULL",
      tenant_id, [&](db::TypedRow& r) {
        auto id = r.text(0);
        auto name = r.text(1);
        const auto expires = r.text(2);
        if (!r.ok()) return;
        const auto date = dates::parse_flexible_date(expires);
        if (!date) return;
        // The arguments stand the other way round than in the credential check, so days still to
        // come are positive: an expiry in ten days gives 10, one yesterday gives -1.
        const std::int64_t left = dates::days_between(today, *date);
        // A licence that expires today has 0 days left and is still "läuft bald ab"; only from the
        // day after is it expired. With left = -5 the text says 5 days. At 30 or more days left
        // neither branch applies.
        if (left <= -1) {
          f.add("compliance", "Lizenz abgelaufen", fmt::format("{}: seit {} Tagen abgelaufen", name, -left), 20, "red",
                "license", std::move(id));
        } else if (left <= 29) {
          f.add("compliance", "Lizenz läuft bald ab", fmt::format("{}: läuft in {} Tagen ab", name, left), 15, "orange",
                "license", std::move(id));
        }
      });
}

Status collect_contract_findings(db::Connection& conn, const std::string& tenant_id, CivilDate today, Findings& f) {
  return each_tenant_row(conn,
                         "SELECT id, title, next_cancellation_date FROM contracts "
                         "WHERE tenant_id = ?1 AND next_cancellation_date IS NOT NULL",
                         tenant_id, [&](db::TypedRow& r) {
                           auto id = r.text(0);
                           auto title = r.text(1);
                           const auto deadline = r.text(2);
                           if (!r.ok()) return;
                           const auto date = dates::parse_flexible_date(deadline);
                           // The deadline day itself gives 0 and is not yet missed; the day after
                           // gives 1 and is reported.
                           if (!date || dates::days_between(*date, today) < 1) return;
                           f.add("compliance", "Kündigungsfrist verpasst",
                                 fmt::format("{}: Kündigungsfrist bereits verstrichen", title), 15, "orange",
                                 "contract", std::move(id));
                         });
}

// Each item in row order: unprotected (a finding and an entry), then past its
// expiry date.
Status collect_infrastructure_findings(db::Connection& conn, const std::string& tenant_id, CivilDate today,
                                       CoverageLookup lookup, Findings& f, std::vector<UnprotectedInfra>& unprotected) {
  std::unordered_set<std::string> covered;
  // Read completely before the first item is visited, so a failure here ends the collector before
  // it has added anything. With CountPerItem the set stays empty and the lookup in it is replaced
  // by the count below.
  if (lookup == CoverageLookup::CoveredSet) BRISEL_CHECK(read_covered_infrastructure_ids(conn, covered));
  // The row callback returns nothing and cannot stop the iteration. The first failed lookup is
  // kept here, the remaining rows are skipped by the check at the top of the callback, and the
  // final return hands the error out. A default Status means success.
  Status lookup_failure;
  BRISEL_CHECK(each_tenant_row(
      conn, "SELECT i.id, i.name, i.type, i.expires_at FROM infrastructure i WHERE i.tenant_id = ?1", tenant_id,
      [&](db::TypedRow& r) {
        auto id = r.text(0);
        auto name = r.text(1);
        auto type = r.opt_text(2);
        const auto expires = r.opt_text(3);
        if (!r.ok() || !lookup_failure) return;
        bool protected_item = covered.contains(id);
        if (lookup == CoverageLookup::CountPerItem) {
          auto has = has_backup_solution(conn, id);
          if (!has) {
            lookup_failure = fail(has.error());
            return;
          }
          protected_item = *has;
        }
        if (!protected_item) {
          // `id` and `name` are copied here and in the entry below because the expiry finding
          // further down may still need them; only `type` has its last use here and can be moved.
          f.add("availability", "No backup configured", fmt::format("{}: Keine Backup-Lösung hinterlegt", name), 20,
                "red", "infrastructure", id);
          unprotected.push_back(UnprotectedInfra{id, name, std::move(type)});
        }
        // Independent of the backup check: an unprotected item past its date yields two findings,
        // both with severity 20. A missing or unparsable date yields none, and an item that
        // expires today is not yet overdue.
        const auto date = expires ? dates::parse_flexible_date(*expires) : std::nullopt;
        if (date && dates::days_between(*date, today) >= 1) {
          f.add("security", "Zertifikat/Domain abgelaufen", fmt::format("{}: Ablaufdatum überschritten", name), 20,
                "red", "infrastructure", std::move(id));
        }
      }));
  return lookup_failure;
}

// Takes both the automatic severities and the probability times impact products: 4 * 4 = 16 is
// critical, 3 * 4 = 12 high, 3 * 3 = 9 medium. The last branch takes every other score, so each
// call raises exactly one counter and the four add up to the number of risks.
void count_score(RiskDashboard& d, std::int64_t score) {
  if (score >= 16 && score <= 25) {
    ++d.critical_count;
  } else if (score >= 10 && score <= 15) {
    ++d.high_count;
  } else if (score >= 5 && score <= 9) {
    ++d.medium_count;
  } else {
    ++d.low_count;
  }
}

}  // namespace

Json to_json(const RiskDashboard& d) {
  Json out = Json::object();
  out["overall_score"] = d.overall_score;
  out["total_risks"] = d.total_risks;
  out["critical_count"] = d.critical_count;
  out["high_count"] = d.high_count;
  out["medium_count"] = d.medium_count;
  out["low_count"] = d.low_count;
  out["backup_coverage_percent"] = d.backup_coverage_percent;
  Json risks = Json::array();
  for (const auto& a : d.auto_risks) {
    Json r = Json::object();
    r["category"] = a.category;
    r["risk_name"] = a.risk_name;
    r["description"] = a.description;
    r["severity"] = a.severity;
    r["level"] = a.level;
    r["source_type"] = a.source_type;
    r["source_id"] = a.source_id;
    risks.push_back(std::move(r));
  }
  out["auto_risks"] = std::move(risks);
  Json items = Json::array();
  for (const auto& u : d.unprotected_infra) {
    Json i = Json::object();
    i["id"] = u.id;
    i["name"] = u.name;
    // The key is written even when the item has no type, with null as its value, so every entry
    // has the same three members.
    i["type"] = u.type ? Json(*u.type) : Json(nullptr);
    items.push_back(std::move(i));
  }
  out["unprotected_infra"] = std::move(items);
  return out;
}

Result<std::int32_t> count_tenant_infrastructure(db::Connection& conn, const std::string& tenant_id) {
  return count_of(conn, "SELECT COUNT(*) AS cnt FROM infrastructure WHERE tenant_id = ?1", tenant_id);
}

Result<std::int32_t> count_covered_infrastructure(db::Connection& conn, const std::string& tenant_id) {
  // DISTINCT makes an item named by two backup solutions count once.
  return count_of(conn,
                  "SELECT COUNT(DISTINCT infra_id) AS cnt FROM backup_solutions "
                  "WHERE tenant_id = ?1 AND infra_id IS NOT NULL",
                  tenant_id);
}

Result<bool> has_backup_solution(db::Connection& conn, const std::string& infra_id) {
  BRISEL_TRY(auto n, count_of(conn, "SELECT COUNT(*) AS cnt FROM backup_solutions WHERE infra_id = ?1", infra_id));
  return n > 0;
}

Result<RiskDashboard> compute_risk_dashboard(db::Connection& conn, const std::string& tenant_id,
                                             CoverageLookup lookup) {
  // Read once and passed to every collector, so all findings are judged against the same day even
  // if midnight falls within the computation.
  const CivilDate today = dates::local_today();
  RiskDashboard d;
  // Holds a reference into `d`, so the collectors fill the dashboard directly.
  Findings findings{d.auto_risks};
  BRISEL_CHECK(collect_credential_findings(conn, tenant_id, today, findings));
  BRISEL_CHECK(collect_license_findings(conn, tenant_id, today, findings));
  BRISEL_CHECK(collect_contract_findings(conn, tenant_id, today, findings));

  // A count that fails is the answer: taking it as 0 would report full
  // coverage from a query that did not run.
  BRISEL_TRY(const std::int32_t items, count_tenant_infrastructure(conn, tenant_id));
  BRISEL_TRY(const std::int32_t covered, count_covered_infrastructure(conn, tenant_id));
  // The cast comes before the division, which would otherwise be done in integers: 2 covered of 3
  // items gives 66.7, not 0. Without any items the division is skipped and the default of 100.0
  // stands.
  if (items >= 1) d.backup_coverage_percent = one_decimal(static_cast<double>(covered) / items * 100.0);

  BRISEL_CHECK(collect_infrastructure_findings(conn, tenant_id, today, lookup, findings, d.unprotected_infra));
  // The stable sort keeps collection order among equal severities: an expired licence (20) stays
  // ahead of an unprotected item (20), because licences are collected first.
  std::stable_sort(d.auto_risks.begin(), d.auto_risks.end(),
                   [](const AutoRisk& a, const AutoRisk& b) { return a.severity > b.severity; });

  // Automatic findings are counted first, then the risks recorded by hand. The latter only raise
  // the counters; they get no entry in auto_risks, so total_risks can exceed the length of that
  // list.
  for (const auto& a : d.auto_risks) count_score(d, a.severity);
  BRISEL_CHECK(each_tenant_row(conn, "SELECT probability, impact FROM risk_assessments WHERE tenant_id = ?1", tenant_id,
                               [&](db::TypedRow& r) {
                                 // Widened to 64 bits before they are multiplied, so the product
                                 // of two 32-bit values cannot overflow.
                                 const std::int64_t probability = r.i32(0);
                                 const std::int64_t impact = r.i32(1);
                                 if (r.ok()) count_score(d, probability * impact);
                               }));

  d.total_risks = d.critical_count + d.high_count + d.medium_count + d.low_count;
  if (d.total_risks > 0) {
    // The score is the mean weight per risk, from 1.0 (all low) to 10.0 (all critical). One
    // critical, one high and two medium give 10 + 7 + 8 = 25, divided by 4 is 6.25, rounded to
    // 6.3. With no risks it stays 0.0 and the division by zero is avoided.
    const double weighted = 10.0 * static_cast<double>(d.critical_count) + 7.0 * static_cast<double>(d.high_count) +
                            4.0 * static_cast<double>(d.medium_count) + static_cast<double>(d.low_count);
    d.overall_score = one_decimal(weighted / static_cast<double>(d.total_risks));
  }
  return d;
}

Result<Json> get_risk_dashboard(AppState& state, const std::string& tenant_id) {
  // `db` lives until the function returns, so all statements of the computation run under this one
  // lock.
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto d, compute_risk_dashboard(db.conn, tenant_id));
  return to_json(d);
}

void register_risk_dashboard_commands(dispatch::Registry& r) {
  r.sync("get_risk_dashboard", [](dispatch::Context& c, const dispatch::ArgReader& a) -> Result<Json> {
    // The tenant is read as a required argument, since every statement of the dashboard but the
    // one for covered ids filters by it.
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_risk_dashboard(c.app, tenant_id);
  });
}

}  // namespace brisel::commands
