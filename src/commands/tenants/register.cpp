/*
 * Connects the tenant commands to the dispatcher by name. A handler reads its arguments through
 * the ArgReader, in a fixed order, and the first one that fails ends the call with its error
 * before the command runs. The create and update handlers also check the input record against a
 * field list that both derive from one shared table, so a new member is added in one place. The
 * handlers hold no tenant logic: they pass the app state and the checked values on and return the
 * command's answer.
 */
#include <iterator>
#include <vector>

#include "commands/tenants/tenants.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;
using dispatch::opt_field;

// The members both inputs share, in their order between the name and the
// last member.
constexpr FieldSpec kTenantInputFields[] = {opt_field("color"),
                                            opt_field("customer_number"),
                                            opt_field("address"),
                                            opt_field("city"),
                                            opt_field("zip"),
                                            opt_field("country"),
                                            opt_field("website"),
                                            opt_field("contact_name"),
                                            opt_field("contact_deputy"),
                                            opt_field("contact_email"),
                                            opt_field("contact_phone"),
                                            opt_field("opening_hours"),
                                            opt_field("sla_response_hours", ArgKind::I32),
                                            opt_field("sla_resolve_hours", ArgKind::I32),
                                            opt_field("default_hourly_rate", ArgKind::F64),
                                            opt_field("vat_rate", ArgKind::F64),
                                            opt_field("vat_number"),
                                            opt_field("payment_terms"),
                                            opt_field("notes"),
                                            opt_field("custom_fields")};

// The create requires the name and ends with the template it starts from;
// the update requires nothing and ends with the logo's path.
std::vector<FieldSpec> tenant_input_fields(bool create) {
  // The third value marks the field as optional, so "name" is required when create is true and
  // optional when it is false. Either list has 22 entries: the name, the 20 shared fields and one
  // closing field.
  std::vector<FieldSpec> out{{"name", ArgKind::Text, !create}};
  out.insert(out.end(), std::begin(kTenantInputFields), std::end(kTenantInputFields));
  out.push_back(opt_field(create ? "template_id" : "logo_path"));
  return out;
}

}  // namespace

void register_tenants_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_tenants", [](Context& c, const ArgReader&) { return get_tenants(c.app); });
  r.sync("get_tenant", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return load_tenant(id, c.app);
  });
  r.sync("create_tenant", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The list is built at the first call and reused by later ones; C++ makes the initialisation
    // of a local static thread-safe. It never changes afterwards, because the flag passed in is
    // fixed.
    static const std::vector<FieldSpec> fields = tenant_input_fields(true);
    BRISEL_TRY(auto input, a.record("input", "CreateTenantInput", fields));
    return create_tenant(c.app, input);
  });
  r.sync("update_tenant", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The id is read before the record, so a call with both a bad id and a bad input reports the
    // id.
    BRISEL_TRY(auto id, a.text("id"));
    // This handler needs a static of its own: its list has an optional name and ends with the logo
    // path, unlike the one for create_tenant.
    static const std::vector<FieldSpec> fields = tenant_input_fields(false);
    BRISEL_TRY(auto input, a.record("input", "UpdateTenantInput", fields));
    return update_tenant(c.app, id, input);
  });
  r.sync("delete_tenant", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_tenant(c.app, id);
  });
  r.sync("toggle_favorite", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return toggle_favorite(c.app, id);
  });
  r.sync("merge_tenants", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Source and target are both plain strings, so swapping them still compiles. The order here
    // must stay that of the parameters of merge_tenants.
    BRISEL_TRY(auto source, a.text("sourceId"));
    BRISEL_TRY(auto target, a.text("targetId"));
    return merge_tenants(c.app, source, target);
  });
  r.sync("upload_tenant_logo", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The logo and merge commands use camel-case argument names, where the commands above take
    // "id". These strings are what callers send, so renaming one breaks them.
    BRISEL_TRY(auto id, a.text("tenantId"));
    BRISEL_TRY(auto source, a.text("sourcePath"));
    return upload_tenant_logo(c.app, id, source);
  });
  r.sync("remove_tenant_logo", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("tenantId"));
    return remove_tenant_logo(c.app, id);
  });
  r.sync("get_tenants_for_extension", [](Context& c, const ArgReader&) { return get_tenants_for_extension(c.app); });
  r.sync("save_from_browser", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Only the url is required. The other four are optional, so a page can be saved without a
    // title, a login or a chosen tenant.
    BRISEL_TRY(auto input, a.record("input", "SaveFromBrowserInput",
                                    {{"url", ArgKind::Text},
                                     opt_field("username"),
                                     opt_field("password"),
                                     opt_field("title"),
                                     opt_field("tenant_id")}));
    return save_from_browser(c.app, input);
  });
}

}  // namespace brisel::commands
