/*
 * Connects the ticket commands to the dispatcher by name. Each handler first reads its arguments,
 * returning the error if one cannot be read, and then passes them with the application state to
 * the command function that does the work. The handlers capture nothing and hold no state of their
 * own, so locking, key checks and database access stay in those functions.
 */
#include "commands/tickets/tickets.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_tickets_subsystem(dispatch::Registry& r) {
  using dispatch::ArgKind;
  using dispatch::ArgReader;
  using dispatch::Context;
  using dispatch::opt_field;
  // Both filters are optional; one that is not given adds no condition to the query.
  r.sync("get_tickets", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.opt_text("tenantId"));
    BRISEL_TRY(auto status, a.opt_text("status"));
    return get_tickets(c.app, tenant_id, status);
  });
  // Returns an Answer instead of Json, because get_ticket writes the thread directly as text.
  r.sync("get_ticket", [](Context& c, const ArgReader& a) -> Result<Answer> {
    BRISEL_TRY(auto id, a.text("id"));
    return get_ticket(c.app, id);
  });
  r.sync("create_ticket", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, a.record("input", "CreateTicketInput",
                                    {opt_field("tenant_id"),
                                     {"subject", ArgKind::Text},
                                     opt_field("body"),
                                     opt_field("priority"),
                                     opt_field("sender_email"),
                                     opt_field("sender_name")}));
    return create_ticket(c.app, input);
  });
  r.sync("update_ticket", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto input, a.record("input", "UpdateTicketInput",
                                    {opt_field("status"), opt_field("priority"), opt_field("tenant_id"),
                                     opt_field("assigned_to"), opt_field("subject")}));
    return update_ticket(c.app, id, input);
  });
  r.sync("delete_ticket", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_ticket(c.app, id);
  });
  // Top-level arguments have camelCase names, such as ticketId, while the members of the input
  // record use snake_case. Without a direction the message is stored as "internal". The clock and
  // the before_write hook keep their empty defaults here.
  r.sync("create_ticket_message", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto ticket_id, a.text("ticketId"));
    BRISEL_TRY(auto input, a.record("input", "CreateMessageInput",
                                    {opt_field("direction"),
                                     {"body_text", ArgKind::Text},
                                     opt_field("sender_name"),
                                     opt_field("sender_email")}));
    return create_ticket_message(c.app, ticket_id, input);
  });
  r.sync("update_ticket_message", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto body, a.text("bodyText"));
    return update_ticket_message(c.app, id, body);
  });
}

}  // namespace brisel::commands
