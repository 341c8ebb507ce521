#pragma once
// The risk dashboard of a tenant, computed afresh on every call from the
// other registers: automatic findings about its credentials, licences,
// contracts and infrastructure, the risks recorded by hand in
// `risk_assessments`, the bucket counts and weighted score over both, and how
// much of its infrastructure a backup solution covers. Nothing is stored and
// nothing sealed is read (only whether a password or one-time secret exists).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// One automatic finding; to_json writes the members in this order.
struct AutoRisk {
  std::string category;     // "security", "compliance" or "availability"
  std::string risk_name;    // the fixed name of the finding's kind
  std::string description;  // the record's name and the finding's text
  std::int32_t severity;
  std::string level;        // "red", "orange" or "yellow"
  std::string source_type;  // "credential", "license", "contract" or "infrastructure"
  std::string source_id;
};

// An infrastructure item that no backup solution (of any tenant) names.
struct UnprotectedInfra {
  std::string id;
  std::string name;
  std::optional<std::string> type;
};

struct RiskDashboard {
  double overall_score = 0.0;
  std::int64_t total_risks = 0;
  std::int64_t critical_count = 0;
  std::int64_t high_count = 0;
  std::int64_t medium_count = 0;
  std::int64_t low_count = 0;
  double backup_coverage_percent = 100.0;
  std::vector<AutoRisk> auto_risks;                 // highest severity first, collection order among equals
  std::vector<UnprotectedInfra> unprotected_infra;  // infrastructure row order
};
Json to_json(const RiskDashboard& d);

// The tenant's infrastructure items, and the distinct items its backup
// solutions name (of whichever tenant); the database's text on failure.
Result<std::int32_t> count_tenant_infrastructure(db::Connection& conn, const std::string& tenant_id);
Result<std::int32_t> count_covered_infrastructure(db::Connection& conn, const std::string& tenant_id);
// Whether any backup solution of any tenant names the item.
Result<bool> has_backup_solution(db::Connection& conn, const std::string& infra_id);

// How the protection of each item is looked up: the ids that backup
// solutions name, read once into a set (the command), or one count per item
// (has_backup_solution; kept as the benchmark's floor).
enum class CoverageLookup { CoveredSet, CountPerItem };

// The dashboard on a connection the caller holds. Any statement that fails
// (a count included) answers the database's text; rows that do not read are
// left out.
Result<RiskDashboard> compute_risk_dashboard(db::Connection& conn, const std::string& tenant_id,
                                             CoverageLookup lookup = CoverageLookup::CoveredSet);
// The command: one db lock for the whole computation, no field key.
Result<Json> get_risk_dashboard(AppState& state, const std::string& tenant_id);

void register_risk_dashboard_commands(dispatch::Registry& r);

}  // namespace brisel::commands
