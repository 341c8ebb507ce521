#pragma once
// The self-assessment catalogue and the compliance reports.
//
// The self-assessment (`get_compliance_overview`) is the product's own claim
// against nine standards. Its texts are fixed, but a control's status is
// worked out on each call from what this build can do: each control names
// the commands of the features it relies on, and a control whose feature is
// not built is "planned", one that names something the product does not do
// is "partial". So the window never certifies a feature the build lacks.
//
// A compliance report counts rows of the vault's registers against a small
// control list ("ISO 27001", "ISO 22301", "ISO 27032"; any other text gets
// the generic assessment), stores the outcome in `compliance_reports` and
// writes one audit entry. A count that cannot be read fails the generation
// with the database's text: a report must not pass a control on nothing read.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// --- the self-assessment -----------------------------------------------------

// Whether a command of that name is built into this product.
using CommandPresent = std::function<bool(std::string_view)>;

// The nine standards with their controls, statuses and counts, in catalogue
// order. Reads no vault.
Json compliance_overview(const CommandPresent& present);
// The same against the dispatcher's register of built commands.
Json get_compliance_overview();
// Every command name a control relies on (for the check against the names
// of the product's commands).
std::vector<std::string_view> compliance_evidence_commands();

// --- reports -----------------------------------------------------------------

// The outcome of one control list: fulfilled + partial + gap = total.
struct ControlTally {
  std::int32_t total = 0;
  std::int32_t fulfilled = 0;
  std::int32_t partial = 0;
  std::int32_t gap = 0;
  std::vector<std::string> findings;
};

// Evaluates the list chosen by `standard` (matched byte for byte) for one
// tenant or, with none, the whole vault. Fails with the database's text when
// a count cannot be read.
Result<ControlTally> evaluate_compliance(db::Connection& conn, std::string_view standard,
                                         const std::optional<std::string>& tenant_id);

// What the person generating a report may give: a title and the period it
// covers. A blank or missing title gives "<standard> Compliance Report -
// <date>", a missing date the generation day.
struct ReportLabels {
  std::optional<std::string> title;
  std::optional<std::string> period_start;
  std::optional<std::string> period_end;
};

// generate_compliance_report: the stored report, as read back.
Result<Json> build_compliance_report(AppState& state, const std::optional<std::string>& tenant_id,
                                     const std::string& standard, const ReportLabels& labels = {});
Result<Json> get_compliance_reports(AppState& state, const std::optional<std::string>& tenant_id);
// get_compliance_report: the stored report and its `controls`, each control
// of the standard's list with `control_id`, `status` and `evidence`, read
// from the stored findings.
Result<Json> get_compliance_report(AppState& state, const std::string& id);

}  // namespace brisel::commands
