#pragma once
// A real vault with tenants of several response hours; tickets are opened
// through create_ticket (at a fixed instant where a deadline must be exact),
// and the SLA commands run on a clock the test sets.
#include <chrono>
#include <string>

#include "commands/sla/sla.hpp"
#include "commands/tickets/tickets.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// 2026-05-10T10:00:00Z.
inline Clock::time_point base_instant() { return std::chrono::sys_days{std::chrono::year{2026} / 5 / 10} + 10h; }

class SlaTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    ensure_logging();
    OpenVaultTest::SetUp();
    // t0: the deadline is the creation instant; late: an hour before it; ahead: four hours
    // after it; none: no deadline.
    exec_ok(conn(),
            "INSERT INTO tenants (id, name, sla_response_hours) VALUES ('t0', 'Sofort GmbH', 0), "
            "('late', 'Verspaetet AG', -1), ('ahead', 'Geduldig GmbH', 4), ('none', 'Ohne SLA KG', NULL)");
  }

  // A ticket opened through the dispatcher (system clock); answers its id.
  std::string ticket(const std::string& subject, const char* tenant = nullptr) {
    Json in = {{"subject", subject}};
    if (tenant) in["tenant_id"] = tenant;
    return ok("create_ticket", args({{"input", in}}))["id"];
  }
  // A ticket opened at `when`, so a tenant's hours give an exact deadline.
  std::string ticket_at(Clock::time_point when, const std::string& subject, const char* tenant = "t0") {
    Json in = {{"subject", subject}, {"tenant_id", tenant}};
    auto r = commands::create_ticket(app_, in, [when] { return when; });
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["id"].get<std::string>() : "";
  }
  static commands::SlaClock at(Clock::time_point when, std::chrono::seconds offset = 0s) {
    return {[when] { return when; }, offset};
  }
  Json check(Clock::time_point when, std::chrono::seconds offset = 0s) {
    auto r = commands::check_sla_breaches(app_, at(when, offset));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::string one(const std::string& sql) {
    auto r = rows(conn(), sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }
  std::int64_t n(const std::string& sql) { return count(conn(), sql); }
};

}  // namespace brisel::test
