#include "commands/tenants/tenants.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;

constexpr FieldSpec text_field(std::string_view n) { return {n, ArgKind::Text, true}; }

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
    BRISEL_TRY(auto input,
               a.record("input", "CreateTenantInput",
                        {{"name", ArgKind::Text, false}, text_field("color"), text_field("customer_number"),
                         text_field("address"), text_field("city"), text_field("zip"), text_field("country"),
                         text_field("website"), text_field("contact_name"), text_field("contact_deputy"),
                         text_field("contact_email"), text_field("contact_phone"), text_field("opening_hours"),
                         {"sla_response_hours", ArgKind::I32, true}, {"sla_resolve_hours", ArgKind::I32, true},
                         {"default_hourly_rate", ArgKind::F64, true}, {"vat_rate", ArgKind::F64, true},
                         text_field("vat_number"), text_field("payment_terms"), text_field("notes"),
                         text_field("custom_fields"), text_field("template_id")}));
    return create_tenant(c.app, input);
  });
  r.sync("update_tenant", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto input,
               a.record("input", "UpdateTenantInput",
                        {text_field("name"), text_field("color"), text_field("customer_number"),
                         text_field("address"), text_field("city"), text_field("zip"), text_field("country"),
                         text_field("website"), text_field("contact_name"), text_field("contact_deputy"),
                         text_field("contact_email"), text_field("contact_phone"), text_field("opening_hours"),
                         {"sla_response_hours", ArgKind::I32, true}, {"sla_resolve_hours", ArgKind::I32, true},
                         {"default_hourly_rate", ArgKind::F64, true}, {"vat_rate", ArgKind::F64, true},
                         text_field("vat_number"), text_field("payment_terms"), text_field("notes"),
                         text_field("custom_fields"), text_field("logo_path")}));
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
    BRISEL_TRY(auto source, a.text("sourceId"));
    BRISEL_TRY(auto target, a.text("targetId"));
    return merge_tenants(c.app, source, target);
  });
  r.sync("upload_tenant_logo", [](Context& c, const ArgReader& a) -> Result<Json> {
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
    BRISEL_TRY(auto input, a.record("input", "SaveFromBrowserInput",
                                    {{"url", ArgKind::Text, false}, text_field("username"), text_field("password"),
                                     text_field("title"), text_field("tenant_id")}));
    return save_from_browser(c.app, input);
  });
}

}  // namespace brisel::commands
