/*
 * Connects the credential and RMM commands to the dispatcher. Each handler first reads its
 * arguments by name and kind, and a bad argument ends the call before the vault is touched. What
 * is left goes to the function in the integrations namespace, together with the app state from the
 * context. The handlers keep no state of their own.
 */
#include "commands/integrations/integrations.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

// The credential commands are quick single statements; the RMM runs wait on
// a remote service and go to the asynchronous pool.
void register_integrations_subsystem(dispatch::Registry& r) {
  using dispatch::ArgKind;
  using dispatch::ArgReader;
  using dispatch::Context;
  using dispatch::opt_field;
  r.sync("set_api_credential", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, a.record("input", "ApiCredentialInput",
                                    {{"provider", ArgKind::Text},
                                     opt_field("api_url"),
                                     opt_field("api_key"),
                                     opt_field("config_json"),
                                     {"is_enabled", ArgKind::Bool}}));
    // Turns a field that is not text, such as null, into nullopt and leaves "" an empty string.
    // The two must stay distinct: for api_key, set_api_credential keeps the stored key on the
    // first and removes it on the second.
    const auto text = [&input](const char* name) -> std::optional<std::string> {
      const auto& v = input[name];
      return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
    };
    // The direct get calls rely on the record check above having refused a missing or wrongly
    // typed provider or is_enabled.
    integrations::ApiCredentialInput in{input["provider"].get<std::string>(), text("api_url"), text("api_key"),
                                        text("config_json"), input["is_enabled"].get<bool>()};
    return integrations::set_api_credential(c.app, in);
  });
  r.sync("get_api_credential", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto provider, a.text("provider"));
    return integrations::get_api_credential(c.app, provider);
  });
  r.sync("delete_api_credential", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto provider, a.text("provider"));
    return integrations::delete_api_credential(c.app, provider);
  });
  r.async("rmm_discover", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant, a.text("tenantId"));
    BRISEL_TRY(auto connector, a.text("connectorKey"));
    return integrations::rmm_discover(c.app, tenant, connector);
  });
  // Takes no arguments: the rmm_sync_jobs table decides which tenants and connectors run.
  r.async("rmm_run_due_syncs",
          [](Context& c, const ArgReader&) -> Result<Json> { return integrations::rmm_run_due_syncs(c.app); });
}

}  // namespace brisel::commands
