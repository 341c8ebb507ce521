#include "commands/infrastructure/infrastructure.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;

constexpr FieldSpec opt_text(std::string_view n) { return {n, ArgKind::Text, true}; }
constexpr FieldSpec req_text(std::string_view n) { return {n, ArgKind::Text, false}; }

}  // namespace

void register_infrastructure_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_infrastructure", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant, a.text("tenantId"));
    return get_infrastructure(c.app, tenant);
  });
  r.sync("create_infrastructure", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, a.record("input", "CreateInfraInput",
                                    {req_text("tenant_id"), opt_text("type"), req_text("name"), opt_text("provider"),
                                     opt_text("details_json"), opt_text("technologies"), opt_text("expires_at"),
                                     opt_text("notes")}));
    return create_infrastructure(c.app, input);
  });
  r.sync("update_infrastructure", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto input, a.record("input", "UpdateInfraInput",
                                    {opt_text("type"), opt_text("name"), opt_text("provider"),
                                     opt_text("details_json"), opt_text("technologies"), opt_text("expires_at"),
                                     opt_text("notes")}));
    return update_infrastructure(c.app, id, input);
  });
  r.sync("delete_infrastructure", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_infrastructure(c.app, id);
  });
  r.sync("get_infra_connections", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant, a.text("tenantId"));
    return get_infra_connections(c.app, tenant);
  });
  r.sync("create_infra_connection", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, a.record("input", "CreateConnectionInput",
                                    {req_text("tenant_id"), req_text("from_id"), req_text("to_id"),
                                     req_text("connection_type"), opt_text("label")}));
    return create_infra_connection(c.app, input);
  });
  r.sync("delete_infra_connection", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_infra_connection(c.app, id);
  });
  r.sync("update_infra_position", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto x, a.f64("x"));
    BRISEL_TRY(auto y, a.f64("y"));
    return update_infra_position(c.app, id, x, y);
  });
}

}  // namespace brisel::commands
