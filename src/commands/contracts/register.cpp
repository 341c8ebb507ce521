#include "commands/contracts/contracts.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;

constexpr FieldSpec text_field(std::string_view n) { return {n, ArgKind::Text, true}; }

}  // namespace

void register_contracts_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_contracts", [](Context& c, const ArgReader& a) -> Result<Answer> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_contracts(c.app, tenant_id);
  });
  r.sync("create_contract", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input,
               a.record("input", "CreateContractInput",
                        {{"tenant_id", ArgKind::Text, false}, text_field("type"), {"title", ArgKind::Text, false},
                         text_field("provider"), text_field("start_date"), {"duration_months", ArgKind::I32, true},
                         {"cancellation_months", ArgKind::I32, true}, {"auto_renew", ArgKind::Bool, true},
                         {"cost", ArgKind::F64, true}, text_field("cost_interval"), text_field("notes")}));
    return create_contract(c.app, input);
  });
  r.sync("update_contract", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto input,
               a.record("input", "UpdateContractInput",
                        {text_field("type"), text_field("title"), text_field("provider"), text_field("start_date"),
                         {"duration_months", ArgKind::I32, true}, {"cancellation_months", ArgKind::I32, true},
                         {"auto_renew", ArgKind::Bool, true}, {"cost", ArgKind::F64, true},
                         text_field("cost_interval"), text_field("notes")}));
    return update_contract(c.app, id, input);
  });
  r.sync("delete_contract", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_contract(c.app, id);
  });
}

}  // namespace brisel::commands
