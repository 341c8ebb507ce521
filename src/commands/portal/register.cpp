/*
 * Binds the portal's command names to the functions that carry them out. Each handler reads its
 * arguments through ArgReader, hands them on with the application state and returns the command's
 * result unchanged; an argument that cannot be read ends the call before the command runs. No
 * token is checked here: the customer ticket commands do that themselves as their first step. The
 * two create commands for tokens and links take one record named "input", while the others take
 * single arguments or none.
 */
#include "commands/portal/portal.hpp"
#include "commands/records/support.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::ArgReader;
using dispatch::opt_field;

// Reads the "input" record of create_portal_link. The tenant and the four include flags are
// declared as required, the PIN and the expiry as optional.
Result<PortalLinkInput> read_link_input(const ArgReader& a) {
  BRISEL_TRY(auto in, a.record("input", "CreatePortalInput",
                               {{"tenant_id", ArgKind::Text},
                                opt_field("pin"),
                                opt_field("expires_hours", ArgKind::I64),
                                {"include_credentials", ArgKind::Bool},
                                {"include_licenses", ArgKind::Bool},
                                {"include_infrastructure", ArgKind::Bool},
                                {"include_documents", ArgKind::Bool}}));
  // The values are matched to PortalLinkInput by position, so their order must follow the struct's
  // members; two swapped flags would still compile. An absent pin makes create_portal_link draw
  // one, and an absent expires_hours leaves the link's expires_at null.
  return PortalLinkInput{in.at("tenant_id").get<std::string>(),        record_support::opt_text(in, "pin"),
                         record_support::opt_int(in, "expires_hours"), in.at("include_credentials").get<bool>(),
                         in.at("include_licenses").get<bool>(),        in.at("include_infrastructure").get<bool>(),
                         in.at("include_documents").get<bool>()};
}

}  // namespace

// The names and argument keys are what callers send, so renaming one breaks them. Keys inside an
// "input" record use snake_case, single arguments camelCase, as in tenant_id and ticketId.
void register_portal_subsystem(dispatch::Registry& r) {
  using dispatch::Context;
  r.sync("create_customer_portal_token", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto in, a.record("input", "CreatePortalTokenInput",
                                 {{"tenant_id", ArgKind::Text},
                                  {"customer_email", ArgKind::Text},
                                  opt_field("expires_hours", ArgKind::I64)}));
    // A missing expires_hours is passed on as an empty optional, which leaves the choice of
    // lifetime to the command.
    return create_customer_portal_token(c.app, in.at("tenant_id").get<std::string>(),
                                        in.at("customer_email").get<std::string>(),
                                        record_support::opt_int(in, "expires_hours"));
  });
  r.sync("list_customer_portal_tokens",
         [](Context& c, const ArgReader&) -> Result<Json> { return list_customer_portal_tokens(c.app); });
  r.sync("revoke_customer_portal_token", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto prefix, a.text("tokenPrefix"));
    return revoke_customer_portal_token(c.app, prefix);
  });
  r.sync("validate_customer_token", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto token, a.text("token"));
    return validate_customer_token(c.app, token);
  });
  r.sync("get_customer_tickets", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto token, a.text("token"));
    return get_customer_tickets(c.app, token);
  });
  r.sync("get_customer_ticket_messages", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto token, a.text("token"));
    BRISEL_TRY(auto ticket_id, a.text("ticketId"));
    return get_customer_ticket_messages(c.app, token, ticket_id);
  });
  r.sync("create_customer_ticket", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto token, a.text("token"));
    BRISEL_TRY(auto subject, a.text("subject"));
    BRISEL_TRY(auto body, a.text("body"));
    // The after_key hook is left at its empty default, so nothing runs between the key fetch and
    // the write. The same holds for add_customer_message below.
    return create_customer_ticket(c.app, token, subject, body);
  });
  r.sync("add_customer_message", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto token, a.text("token"));
    BRISEL_TRY(auto ticket_id, a.text("ticketId"));
    BRISEL_TRY(auto body, a.text("body"));
    return add_customer_message(c.app, token, ticket_id, body);
  });
  r.sync("create_portal_link", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto in, read_link_input(a));
    return create_portal_link(c.app, in);
  });
  r.sync("list_portal_links", [](Context& c, const ArgReader&) -> Result<Json> { return list_portal_links(c.app); });
  r.sync("revoke_portal_link", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("linkId"));
    // An id that matches no stored link is no error: the list is written back with its entries
    // kept and the answer is null, as after a real removal.
    return revoke_portal_link(c.app, id);
  });
}

}  // namespace brisel::commands
