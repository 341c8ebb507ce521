/*
 * Connects the front end's contract commands to their functions. Each handler reads its arguments
 * by name, returns the first argument error without calling further, and otherwise passes the
 * application state and the values on. The field lists fix which members an input may bring and of
 * what kind, and the record functions rely on that.
 */
#include "commands/contracts/contracts.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;
using dispatch::opt_field;

}  // namespace

void register_contracts_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_contracts", [](Context& c, const ArgReader& a) -> Result<Answer> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_contracts(c.app, tenant_id);
  });
  r.sync("create_contract", [](Context& c, const ArgReader& a) -> Result<Json> {
    // `tenant_id` and `title` are not wrapped in opt_field, because create_contract reads both
    // without a fallback.
    BRISEL_TRY(auto input, a.record("input", "CreateContractInput",
                                    {{"tenant_id", ArgKind::Text},
                                     opt_field("type"),
                                     {"title", ArgKind::Text},
                                     opt_field("provider"),
                                     opt_field("start_date"),
                                     opt_field("duration_months", ArgKind::I32),
                                     opt_field("cancellation_months", ArgKind::I32),
                                     opt_field("auto_renew", ArgKind::Bool),
                                     opt_field("cost", ArgKind::F64),
                                     opt_field("cost_interval"),
                                     opt_field("notes")}));
    return create_contract(c.app, input);
  });
  r.sync("update_contract", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Every member is optional, so a caller can send just what changes. The ten names are those of
    // the field table in update_contract; a new field has to be added in both places to reach the
    // database.
    BRISEL_TRY(auto input,
               a.record("input", "UpdateContractInput",
                        {opt_field("type"), opt_field("title"), opt_field("provider"), opt_field("start_date"),
                         opt_field("duration_months", ArgKind::I32), opt_field("cancellation_months", ArgKind::I32),
                         opt_field("auto_renew", ArgKind::Bool), opt_field("cost", ArgKind::F64),
                         opt_field("cost_interval"), opt_field("notes")}));
    return update_contract(c.app, id, input);
  });
  r.sync("delete_contract", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_contract(c.app, id);
  });
}

}  // namespace brisel::commands
