#pragma once
// Tickets: support cases with their message thread.
//
// Table `tickets`: status "open" | "in_progress" | "waiting" | "closed",
// priority "low" | "normal" | "high" | "urgent" (create_ticket stores any
// text), source "manual" | "email" | "portal". Times are datetime('now')
// texts, except sla_deadline, which is an RFC 3339 UTC instant.
//
// Table `ticket_messages`: the text lives only in body_encrypted (sealed with
// the field key); body_text is the plain copy of older versions, shown as a
// fallback and cleared at unlock once the sealed copy is known to open.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "json/answer_text.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// The clock of the commands that answer times they did not read back;
// empty: the system clock.
using TicketClock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point ticket_now(const TicketClock& clock);

// A text member of a command's input object; none when absent or null.
std::optional<std::string> input_text(const Json& input, const char* name);

// --- records ---------------------------------------------------------------

// SipHash-1-3 (key 0, 0) of the UTF-8 bytes followed by one 0xFF byte, as 16
// lower-case hex digits.
std::string message_hash(std::string_view text);

// The ticket selection: the list form ends in "WHERE 1=1", filters follow.
std::string ticket_list_sql();
// The list query with the filters that are given, bound as ?1 (tenant) and
// ?1 or ?2 (status).
std::string ticket_list_query(bool with_tenant, bool with_status);
// One row of the ticket selection as the 18-member Ticket, read by column
// name; the error of the first required column that cannot be read.
Result<Json> read_ticket_row(const db::Statement& st);

// --- commands --------------------------------------------------------------

Result<Json> get_tickets(AppState& state, const std::optional<std::string>& tenant_id,
                         const std::optional<std::string>& status);
Result<Answer> get_ticket(AppState& state, const std::string& id);
// `input`: the CreateTicketInput object (every member present, null when absent).
Result<Json> create_ticket(AppState& state, const Json& input, const TicketClock& clock = {});
Result<Json> update_ticket(AppState& state, const std::string& id, const Json& input);
// `before_write` runs between the encryption and the database step (tests
// replace the key there).
Result<Json> create_ticket_message(AppState& state, const std::string& ticket_id, const Json& input,
                                   const TicketClock& clock = {}, const std::function<void()>& before_write = {});
Result<Json> update_ticket_message(AppState& state, const std::string& id, const std::string& body_text);

// --- deletion ---------------------------------------------------------------

// Moves the ticket, its messages, their attachment rows and its SLA breach
// rows into one trash entry and deletes them, under its own savepoint (so it
// nests in a caller's transaction). The caller holds the connection, has
// done the hold check and passes the field key.
Status move_ticket_to_trash(db::Connection& conn, std::string_view ticket_id, const core::Key32& field_key);
Result<Json> delete_ticket(AppState& state, const std::string& id);

void register_tickets_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
