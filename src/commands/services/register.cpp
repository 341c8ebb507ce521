/*
 * Binds the command names of the service catalogue, problems, runbooks and change requests to the
 * functions that carry them out. A handler reads its arguments one by one and returns at the first
 * that does not read, so the command function runs only with a complete set. Record arguments are
 * checked against field lists, which are either spelled out in the handler or derived from the
 * table an update writes by. register_services_subsystem is the one entry point: it registers the
 * catalogue commands itself and calls a helper for each of the other groups.
 */
#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

#include "commands/services/cascade.hpp"
#include "commands/services/catalogue.hpp"
#include "commands/services/change_requests.hpp"
#include "commands/services/links.hpp"
#include "commands/services/problems.hpp"
#include "commands/services/runbooks.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;
using dispatch::opt_field;

// An input record over the members an update writes: texts and booleans, all
// optional except those named in `required` (the create's own).
std::vector<FieldSpec> input_fields(std::span<const FieldColumn> fields,
                                    std::initializer_list<std::string_view> required = {}) {
  // With {"name", "incident_type"} as `required`, those two come out mandatory and the rest
  // optional. A required name that matches no field is ignored without an error, so its spelling
  // must equal the member's.
  std::vector<FieldSpec> out;
  for (const auto& f : fields) {
    const bool needed = std::find(required.begin(), required.end(), f.member) != required.end();
    // Only Flag becomes a boolean; any other kind is read as text. The last value means
    // "optional", hence the negation.
    out.push_back({f.member, f.kind == FieldKind::Flag ? ArgKind::Bool : ArgKind::Text, !needed});
  }
  return out;
}

void register_problem_commands(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  // The tenant is optional: without one, the problems of all tenants are listed.
  r.sync("get_problems", [](Context& c, const ArgReader& a) -> Result<Answer> {
    BRISEL_TRY(auto tenant_id, a.opt_text("tenantId"));
    return get_problems(c.app, tenant_id);
  });
  r.sync("create_problem", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Spelled out because the create takes fewer members than the update: status, resolution and
    // lessons_learned are missing, so a new problem cannot arrive already resolved. "title" is the
    // one member without opt_field and therefore required, which create_problem depends on when it
    // reads it unchecked.
    static constexpr FieldSpec fields[] = {
        {"title", ArgKind::Text},      opt_field("description"),        opt_field("tenant_id"),
        opt_field("priority"),         opt_field("root_cause"),         opt_field("affected_services"),
        opt_field("resolution_owner"), opt_field("related_ticket_ids"),
    };
    BRISEL_TRY(auto input, a.record("input", "CreateProblemInput", std::span<const FieldSpec>(fields)));
    return create_problem(c.app, input);
  });
  r.sync("update_problem", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Built on the first call and kept for later ones; C++ makes this initialisation happen once
    // even with concurrent callers. No member is required, so an empty input passes and reaches
    // update_problem.
    static const std::vector<FieldSpec> fields = input_fields(problem_update_fields());
    BRISEL_TRY(auto input, a.record("input", "UpdateProblemInput", fields));
    return update_problem(c.app, id, input);
  });
  r.sync("delete_problem", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_problem(c.app, id);
  });
}

void register_runbook_commands(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_runbooks", [](Context& c, const ArgReader&) -> Result<Answer> { return get_runbooks(c.app); });
  r.sync("create_runbook", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Uses the update's members with two made mandatory, so a member added to the runbook update
    // table is accepted by the create as well. Problems and change requests keep separate lists
    // for their creates.
    static const std::vector<FieldSpec> fields = input_fields(runbook_update_fields(), {"name", "incident_type"});
    BRISEL_TRY(auto input, a.record("input", "CreateRunbookInput", fields));
    return create_runbook(c.app, input);
  });
  r.sync("update_runbook", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // A list of its own, separate from the create's static of the same name: here nothing is
    // required, so a caller may send just the members to change.
    static const std::vector<FieldSpec> fields = input_fields(runbook_update_fields());
    BRISEL_TRY(auto input, a.record("input", "UpdateRunbookInput", fields));
    return update_runbook(c.app, id, input);
  });
  r.sync("delete_runbook", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_runbook(c.app, id);
  });
  // Takes the runbook's id and nothing else, so a caller cannot pass details of the incident
  // along.
  r.sync("trigger_runbook", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return trigger_runbook(c.app, id);
  });
}

void register_change_request_commands(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_change_requests", [](Context& c, const ArgReader& a) -> Result<Answer> {
    // Direct arguments use camel case ("tenantId"), while members inside an input record carry the
    // column's name ("tenant_id"). Callers depend on both spellings.
    BRISEL_TRY(auto tenant_id, a.opt_text("tenantId"));
    return get_change_requests(c.app, tenant_id);
  });
  r.sync("create_change_request", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Only the title is required. Status, approver and approval date are not accepted, so a
    // request cannot be created as already approved.
    static constexpr FieldSpec fields[] = {
        opt_field("tenant_id"),  {"title", ArgKind::Text}, opt_field("description"),   opt_field("entity_type"),
        opt_field("entity_id"),  opt_field("change_type"), opt_field("risk_level"),    opt_field("old_values"),
        opt_field("new_values"), opt_field("requester"),   opt_field("rollback_plan"),
    };
    BRISEL_TRY(auto input, a.record("input", "CreateChangeRequestInput", std::span<const FieldSpec>(fields)));
    return create_change_request(c.app, input);
  });
  r.sync("delete_change_request", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_change_request(c.app, id);
  });
  r.sync("update_change_request", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Derived from the update's own table, so the members accepted here and the columns written
    // cannot drift apart.
    static const std::vector<FieldSpec> fields = input_fields(change_request_update_fields());
    BRISEL_TRY(auto input, a.record("input", "UpdateChangeRequestInput", fields));
    return update_change_request(c.app, id, input);
  });
  r.sync("approve_change_request", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // A missing approver is no error; it is passed on as none and the approval goes ahead without
    // a name.
    BRISEL_TRY(auto approver, a.opt_text("approver"));
    return approve_change_request(c.app, id, approver);
  });
  r.sync("reject_change_request", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Optional as well, so a request can be rejected without giving a reason.
    BRISEL_TRY(auto reason, a.opt_text("reason"));
    return reject_change_request(c.app, id, reason);
  });
}

}  // namespace

void register_services_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_services", [](Context& c, const ArgReader&) -> Result<Json> { return get_services(c.app); });
  r.sync("create_service", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The list has no status, so a caller cannot choose one when creating a service; the update
    // below does take it.
    BRISEL_TRY(
        auto input,
        a.record("input", "CreateServiceInput",
                 {{"name", ArgKind::Text}, opt_field("description"), opt_field("owner"), opt_field("criticality")}));
    return create_service(c.app, input);
  });
  r.sync("update_service", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Even the name is optional here, unlike in the create, so a single member can be changed
    // without sending the others.
    BRISEL_TRY(auto input, a.record("input", "UpdateServiceInput",
                                    {opt_field("name"), opt_field("description"), opt_field("owner"),
                                     opt_field("criticality"), opt_field("status")}));
    return update_service(c.app, id, input);
  });
  r.sync("delete_service", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_service(c.app, id);
  });

  r.sync("add_service_asset", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto service_id, a.text("serviceId"));
    BRISEL_TRY(auto asset_type, a.text("assetType"));
    BRISEL_TRY(auto asset_id, a.text("assetId"));
    // Left as none when absent; add_service_asset fills in the default role, so the default lives
    // in one place.
    BRISEL_TRY(auto role, a.opt_text("role"));
    return add_service_asset(c.app, service_id, asset_type, asset_id, role);
  });
  r.sync("remove_service_asset", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return remove_service_asset(c.app, id);
  });
  r.sync("get_service_assets", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto service_id, a.text("serviceId"));
    return get_service_assets(c.app, service_id);
  });
  r.sync("add_service_dependency", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The dependent service comes first and the one it needs second. Both are plain texts, so
    // swapping them would compile and store the edge backwards: serviceId "web" with dependsOnId
    // "db" means that an outage of db affects web.
    BRISEL_TRY(auto service_id, a.text("serviceId"));
    BRISEL_TRY(auto depends_on_id, a.text("dependsOnId"));
    BRISEL_TRY(auto dependency_type, a.opt_text("dependencyType"));
    BRISEL_TRY(auto description, a.opt_text("description"));
    return add_service_dependency(c.app, service_id, depends_on_id, dependency_type, description);
  });
  r.sync("remove_service_dependency", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The id of the edge itself, as answered by the add and the list, not that of either service.
    BRISEL_TRY(auto id, a.text("id"));
    return remove_service_dependency(c.app, id);
  });
  r.sync("get_service_dependencies", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto service_id, a.text("serviceId"));
    return get_service_dependencies(c.app, service_id);
  });

  // Takes only the service to start from; there is no argument to limit the calculation.
  r.sync("calculate_cascade_impact", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto service_id, a.text("serviceId"));
    return calculate_cascade_impact(c.app, service_id);
  });

  // The three helpers are local to this file, so these calls are the only way their commands reach
  // the registry. A new group needs its call here, or its names stay unknown to the dispatcher.
  register_problem_commands(r);
  register_runbook_commands(r);
  register_change_request_commands(r);
}

}  // namespace brisel::commands
