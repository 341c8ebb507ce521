// The commands of the risk and continuity registers, one block per file of
// this folder.
#include "commands/risk/assessments.hpp"
#include "commands/risk/backup.hpp"
#include "commands/risk/business_impact.hpp"
#include "commands/risk/dashboard.hpp"
#include "commands/risk/dr_testing.hpp"
#include "commands/risk/templates.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

// Changing the parameters here or in the definition below, but not in both, would declare two
// overloads instead of failing to compile here.
void register_risk_subsystem(dispatch::Registry& r);

// The handlers given to r.sync capture nothing: the application state comes through Context and
// the arguments through ArgReader. BRISEL_TRY leaves with the reader's error, so a command's
// function runs only once its arguments have been read.
void register_risk_subsystem(dispatch::Registry& r) {
  using dispatch::ArgKind;
  using dispatch::ArgReader;
  using dispatch::Context;
  using dispatch::opt_field;

  // assessments.hpp
  r.sync("get_risk_assessments", [](Context& c, const ArgReader& a) -> Result<Answer> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_risk_assessments(c.app, tenant_id);
  });
  r.sync("create_risk_assessment", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Argument names are camelCase, record members snake_case. The five members without opt_field
    // must be given; an optional one left out still reaches the create function, as null.
    BRISEL_TRY(auto input, a.record("input", "CreateRiskInput",
                                    {{"tenant_id", ArgKind::Text},
                                     {"category", ArgKind::Text},
                                     {"risk_name", ArgKind::Text},
                                     opt_field("description"),
                                     {"probability", ArgKind::I32},
                                     {"impact", ArgKind::I32},
                                     opt_field("mitigation"),
                                     opt_field("responsible"),
                                     opt_field("review_date")}));
    return create_risk_assessment(c.app, input);
  });
  r.sync("update_risk_assessment", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // All nine members are optional, so status alone makes a valid update. It is accepted here but
    // not at creation, while tenant_id is not listed, so an update has no member for moving an
    // assessment to another tenant.
    BRISEL_TRY(auto input, a.record("input", "UpdateRiskInput",
                                    {opt_field("category"), opt_field("risk_name"), opt_field("description"),
                                     opt_field("probability", ArgKind::I32), opt_field("impact", ArgKind::I32),
                                     opt_field("mitigation"), opt_field("status"), opt_field("responsible"),
                                     opt_field("review_date")}));
    return update_risk_assessment(c.app, id, input);
  });
  r.sync("delete_risk_assessment", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_risk_assessment(c.app, id);
  });
  r.sync("get_risk_history", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto risk_id, a.text("riskId"));
    return get_risk_history(c.app, risk_id);
  });

  // templates.hpp
  r.sync("get_risk_templates", [](Context&, const ArgReader&) -> Result<Json> { return get_risk_templates(); });

  // These functions add their own commands to the same registry; a further register of this folder
  // needs its call here.
  register_backup_solution_commands(r);
  register_risk_dashboard_commands(r);
  register_dr_testing_commands(r);
  register_business_impact_commands(r);
}

}  // namespace brisel::commands
