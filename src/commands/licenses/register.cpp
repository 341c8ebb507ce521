#include "commands/licenses/licenses.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;

constexpr FieldSpec text_field(std::string_view n) { return {n, ArgKind::Text, true}; }

}  // namespace

void register_licenses_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_licenses", [](Context& c, const ArgReader& a) -> Result<Answer> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_licenses(c.app, tenant_id);
  });
  r.sync("create_license", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, a.record("input", "CreateLicenseInput",
                                    {{"tenant_id", ArgKind::Text, false}, {"software_name", ArgKind::Text, false},
                                     text_field("license_key"), text_field("type"), text_field("expires_at"),
                                     {"cost", ArgKind::F64, true}, text_field("cost_interval"),
                                     text_field("assigned_to"), text_field("vendor"), text_field("notes")}));
    return create_license(c.app, input);
  });
  r.sync("update_license", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto input, a.record("input", "UpdateLicenseInput",
                                    {text_field("software_name"), text_field("license_key"), text_field("type"),
                                     text_field("expires_at"), {"cost", ArgKind::F64, true},
                                     text_field("cost_interval"), text_field("assigned_to"), text_field("vendor"),
                                     text_field("notes")}));
    return update_license(c.app, id, input);
  });
  r.sync("delete_license", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_license(c.app, id);
  });
  r.sync("decrypt_license_key", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto purpose, a.opt_text("purpose"));
    BRISEL_TRY(auto use, record_support::parse_secret_use(purpose));
    return decrypt_license_key(c.app, id, use);
  });
}

}  // namespace brisel::commands
