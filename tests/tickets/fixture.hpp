#pragma once
// A real vault with two tenants (one with response hours and a contact
// address), ticket rows written through the dispatcher and read back with SQL.
#include <chrono>
#include <string>

#include "commands/tickets/tickets.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

class TicketsTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    ensure_logging();
    OpenVaultTest::SetUp();
    exec_ok(conn(),
            "INSERT INTO tenants (id, name, sla_response_hours) VALUES ('t1', 'Muster GmbH', 4), "
            "('t2', 'Andere AG', NULL)");
  }

  // A ticket made by create_ticket; answers its id.
  std::string ticket(const std::string& subject, Json extra = Json::object()) {
    extra["subject"] = subject;
    return ok("create_ticket", args({{"input", extra}}))["id"];
  }
  Json message(const std::string& ticket_id, const std::string& body, const char* direction = nullptr) {
    Json in = {{"body_text", body}};
    if (direction) in["direction"] = direction;
    return ok("create_ticket_message", args({{"ticketId", ticket_id}, {"input", in}}));
  }
  std::string one(const std::string& sql) {
    auto r = rows(conn(), sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }
};

}  // namespace brisel::test
