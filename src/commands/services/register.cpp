#include "commands/services/cascade.hpp"
#include "commands/services/catalogue.hpp"
#include "commands/services/links.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_services_subsystem(dispatch::Registry& r) {
  using dispatch::ArgKind;
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_services", [](Context& c, const ArgReader&) -> Result<Json> { return get_services(c.app); });
  r.sync("create_service", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, a.record("input", "CreateServiceInput",
                                    {{"name", ArgKind::Text, false},
                                     {"description", ArgKind::Text, true},
                                     {"owner", ArgKind::Text, true},
                                     {"criticality", ArgKind::Text, true}}));
    return create_service(c.app, input);
  });
  r.sync("update_service", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto input, a.record("input", "UpdateServiceInput",
                                    {{"name", ArgKind::Text, true},
                                     {"description", ArgKind::Text, true},
                                     {"owner", ArgKind::Text, true},
                                     {"criticality", ArgKind::Text, true},
                                     {"status", ArgKind::Text, true}}));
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
    BRISEL_TRY(auto service_id, a.text("serviceId"));
    BRISEL_TRY(auto depends_on_id, a.text("dependsOnId"));
    BRISEL_TRY(auto dependency_type, a.opt_text("dependencyType"));
    BRISEL_TRY(auto description, a.opt_text("description"));
    return add_service_dependency(c.app, service_id, depends_on_id, dependency_type, description);
  });
  r.sync("remove_service_dependency", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return remove_service_dependency(c.app, id);
  });
  r.sync("get_service_dependencies", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto service_id, a.text("serviceId"));
    return get_service_dependencies(c.app, service_id);
  });

  r.sync("calculate_cascade_impact", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto service_id, a.text("serviceId"));
    return calculate_cascade_impact(c.app, service_id);
  });
}

}  // namespace brisel::commands
