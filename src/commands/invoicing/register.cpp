/*
 * Registers the invoicing commands with the dispatcher. Each handler reads its arguments by name,
 * passes them with the application state to a function in the invoicing namespace and returns that
 * function's result. An argument that cannot be read ends the handler with the reader's error
 * before any invoicing function runs. The meaning of values is judged further on:
 * sync_invoice_to_provider refuses an unknown provider key, and resolve_invoice_sync an unknown
 * action.
 */
#include "commands/invoicing/invoicing.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_invoicing_subsystem(dispatch::Registry& r) {
  using dispatch::ArgKind;
  using dispatch::ArgReader;
  using dispatch::Context;
  using dispatch::opt_field;
  namespace inv = invoicing;
  r.sync("get_unbilled_time_entries", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("tenantId"));
    return inv::get_unbilled_time_entries(c.app, id);
  });
  r.sync("create_invoice", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, a.record("input", "CreateInvoiceInput",
                                    {{"tenant_id", ArgKind::Text},
                                     {"time_entry_ids", ArgKind::TextList},
                                     opt_field("vat_rate_override", ArgKind::F64),
                                     opt_field("notes")}));
    inv::CreateInvoiceInput in;
    in.tenant_id = input["tenant_id"].get<std::string>();
    in.time_entry_ids = input["time_entry_ids"].get<std::vector<std::string>>();
    // An absent member reads as null through operator[], so absent and null both leave the
    // override unset, whereas 0.0 is a real value and is passed on.
    if (!input["vat_rate_override"].is_null()) in.vat_rate_override = input["vat_rate_override"].get<double>();
    if (!input["notes"].is_null()) in.notes = input["notes"].get<std::string>();
    return inv::create_invoice(c.app, in);
  });
  r.sync("get_invoices", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.opt_text("tenantId"));
    return inv::get_invoices(c.app, id);
  });
  r.sync("delete_invoice", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return inv::delete_invoice(c.app, id);
  });
  r.sync("export_invoice", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return inv::export_invoice(c.app, id);
  });
  r.sync("sync_invoice_to_provider", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("invoiceId"));
    BRISEL_TRY(auto provider, a.text("providerKey"));
    return inv::sync_invoice_to_provider(c.app, id, provider);
  });
  r.sync("resolve_invoice_sync", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("invoiceId"));
    BRISEL_TRY(auto action, a.text("action"));
    // Read for either action, although only "mark_synced" makes use of it.
    BRISEL_TRY(auto external_id, a.opt_text("externalId"));
    return inv::resolve_invoice_sync(c.app, id, action, external_id);
  });
}

}  // namespace brisel::commands
