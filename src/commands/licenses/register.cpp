/*
 * Binds the licence commands to their names on the dispatcher. Each handler reads its arguments,
 * stops at the first that does not read, and passes the rest with the application state to the
 * function that does the work. The field lists here also decide which input members a caller must
 * give and which arrive as null.
 */
#include "commands/licenses/licenses.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;
using dispatch::opt_field;

}  // namespace

void register_licenses_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  // This handler returns an Answer, not a Json like the others, because the listing is written
  // directly as text.
  r.sync("get_licenses", [](Context& c, const ArgReader& a) -> Result<Answer> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_licenses(c.app, tenant_id);
  });
  r.sync("create_license", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Only tenant_id and software_name are required, and create_license reads just these two
    // without a null check. Making either optional here would break it.
    BRISEL_TRY(auto input, a.record("input", "CreateLicenseInput",
                                    {{"tenant_id", ArgKind::Text},
                                     {"software_name", ArgKind::Text},
                                     opt_field("license_key"),
                                     opt_field("type"),
                                     opt_field("expires_at"),
                                     opt_field("cost", ArgKind::F64),
                                     opt_field("cost_interval"),
                                     opt_field("assigned_to"),
                                     opt_field("vendor"),
                                     opt_field("notes")}));
    return create_license(c.app, input);
  });
  r.sync("update_license", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Every member is optional, so a caller sends only what changes. There is no tenant_id, so an
    // update cannot move a licence to another tenant.
    BRISEL_TRY(auto input,
               a.record("input", "UpdateLicenseInput",
                        {opt_field("software_name"), opt_field("license_key"), opt_field("type"),
                         opt_field("expires_at"), opt_field("cost", ArgKind::F64), opt_field("cost_interval"),
                         opt_field("assigned_to"), opt_field("vendor"), opt_field("notes")}));
    return update_license(c.app, id, input);
  });
  r.sync("delete_license", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_license(c.app, id);
  });
  r.sync("decrypt_license_key", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto purpose, a.opt_text("purpose"));
    // The purpose is parsed before the command is called, so a value that does not parse fails
    // with no key opened and no trace written.
    BRISEL_TRY(auto use, record_support::parse_secret_use(purpose));
    return decrypt_license_key(c.app, id, use);
  });
}

}  // namespace brisel::commands
