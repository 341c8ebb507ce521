/*
 * Binds the infrastructure command names to their functions. Each handler reads its arguments
 * first and returns the reader's error before the command function is called, then passes on the
 * application state and the values read. The command names, argument names and member lists are
 * the contract with the callers, so renaming one breaks the requests that use it.
 */
#include "commands/infrastructure/infrastructure.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;
using dispatch::opt_field;

}  // namespace

void register_infrastructure_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_infrastructure", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Arguments of their own are spelled in camel case, while the members of an input record use
    // the column names.
    BRISEL_TRY(auto tenant, a.text("tenantId"));
    return get_infrastructure(c.app, tenant);
  });
  r.sync("create_infrastructure", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Only tenant_id and name are required. The creation would turn either into an empty text if
    // it were missing, so this list is what enforces them.
    BRISEL_TRY(auto input, a.record("input", "CreateInfraInput",
                                    {{"tenant_id", ArgKind::Text},
                                     opt_field("type"),
                                     {"name", ArgKind::Text},
                                     opt_field("provider"),
                                     opt_field("details_json"),
                                     opt_field("technologies"),
                                     opt_field("expires_at"),
                                     opt_field("notes")}));
    return create_infrastructure(c.app, input);
  });
  r.sync("update_infrastructure", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Here name is optional too, as an absent member means unchanged. There is no tenant_id, and
    // the update writes no such column, so an item stays with its tenant.
    BRISEL_TRY(auto input,
               a.record("input", "UpdateInfraInput",
                        {opt_field("type"), opt_field("name"), opt_field("provider"), opt_field("details_json"),
                         opt_field("technologies"), opt_field("expires_at"), opt_field("notes")}));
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
    // The four required texts matter because the creation falls back to an empty text for an
    // absent one; a missing label becomes null.
    BRISEL_TRY(auto input, a.record("input", "CreateConnectionInput",
                                    {{"tenant_id", ArgKind::Text},
                                     {"from_id", ArgKind::Text},
                                     {"to_id", ArgKind::Text},
                                     {"connection_type", ArgKind::Text},
                                     opt_field("label")}));
    return create_infra_connection(c.app, input);
  });
  r.sync("delete_infra_connection", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_infra_connection(c.app, id);
  });
  r.sync("update_infra_position", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Both coordinates must be readable before the call, so a position is never half updated.
    BRISEL_TRY(auto x, a.f64("x"));
    BRISEL_TRY(auto y, a.f64("y"));
    return update_infra_position(c.app, id, x, y);
  });
}

}  // namespace brisel::commands
