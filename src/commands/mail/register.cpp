/*
 * Binds six mail command names to handlers on the dispatcher's registry. Each handler is a thin
 * adapter: it takes what it needs from the call's arguments, then hands over to the function of
 * the same name with the shared `c.app`. The lambdas capture nothing, so no state is kept here
 * between calls.
 */
#include "commands/mail/mail.hpp"
#include "commands/mail/smtp.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_mail_subsystem(dispatch::Registry& r) {
  using dispatch::ArgKind;
  using dispatch::ArgReader;
  using dispatch::Context;
  using dispatch::opt_field;
  r.sync("save_email_account", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The field names are snake_case inside the record, while the top-level arguments of other
    // commands use camelCase; callers must match each spelling exactly.
    BRISEL_TRY(auto input, a.record("input", "SaveEmailAccountInput",
                                    {opt_field("id"),
                                     {"label", ArgKind::Text},
                                     {"imap_host", ArgKind::Text},
                                     opt_field("imap_port", ArgKind::I32),
                                     opt_field("imap_tls", ArgKind::Bool),
                                     {"smtp_host", ArgKind::Text},
                                     opt_field("smtp_port", ArgKind::I32),
                                     opt_field("smtp_tls", ArgKind::Bool),
                                     {"email_address", ArgKind::Text},
                                     {"username", ArgKind::Text},
                                     {"password", ArgKind::Text},
                                     opt_field("poll_interval_seconds", ArgKind::I32)}));
    return save_email_account(c.app, input);
  });
  r.sync("fetch_emails", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The key here is "accountId", but deleting and testing an account read "id".
    BRISEL_TRY(auto id, a.text("accountId"));
    return fetch_emails(c.app, id);
  });
  // Takes no arguments, so the reader stays unnamed and nothing is unpacked first.
  r.sync("get_email_accounts", [](Context& c, const ArgReader&) { return get_email_accounts(c.app); });
  r.sync("delete_email_account", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_email_account(c.app, id);
  });
  r.sync("test_email_connection", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return test_email_connection(c.app, id);
  });
  r.sync("send_email", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto account_id, a.text("accountId"));
    BRISEL_TRY(auto ticket_id, a.text("ticketId"));
    BRISEL_TRY(auto to, a.text("to"));
    BRISEL_TRY(auto subject, a.text("subject"));
    BRISEL_TRY(auto body, a.text("body"));
    // Passed by position: keep this order in step with the declaration, since swapped text
    // arguments could still compile.
    return send_email(c.app, account_id, ticket_id, to, subject, body);
  });
}

}  // namespace brisel::commands
