/*
 * Supplies the invoicing tests with an open vault, two tenants with opposite billing data, and
 * short helpers for booking, billing and looking at the tables. Time and invoices go through the
 * dispatcher's commands, whereas the tenants and the checks use SQL on the same connection. A test
 * books entries first, hands their ids to the billing helper and then compares the answer with the
 * stored rows. SetUp must have run before, since each helper that writes needs the open vault and
 * the tenants t1 and t2.
 */
#pragma once
// A real vault with two tenants whose time is booked through the
// time-tracking commands, and the invoice commands through the dispatcher.
#include <chrono>
#include <string>
#include <vector>

#include "commands/invoicing/invoicing.hpp"
#include "dates/rfc3339.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

using Rows = std::vector<std::vector<std::string>>;

class InvoiceVault : public OpenVaultTest {
 protected:
  void SetUp() override {
    ensure_logging();
    OpenVaultTest::SetUp();
    // t1: default rate 80, VAT 19, full billing block. t2: no rates, no address.
    exec_ok(conn(),
            "INSERT INTO tenants (id, name, default_hourly_rate, vat_rate, customer_number, address, zip, city, "
            "country, vat_number, payment_terms) VALUES "
            "('t1', 'Muster GmbH', 80.0, 19.0, 'K-1', 'Hauptstr. 1', '10115', 'Berlin', 'DE', 'DE123', '14 Tage'), "
            "('t2', 'Andere AG', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  }

  // A finished entry of `seconds` starting at `start`, booked by hand.
  std::string entry(const std::string& tenant, const std::string& task, const std::string& start,
                    std::int64_t seconds, std::optional<double> rate = std::nullopt) {
    // Dereferenced unchecked, so start has to be a valid RFC 3339 time. The stop time is derived
    // from it: 08:00:00 plus 1800 s gives 08:30:00.
    const auto from = *dates::parse_rfc3339(start);
    Json input = {{"tenant_id", tenant},
                  {"task", task},
                  {"started_at", start},
                  {"stopped_at", dates::rfc3339_utc(from + std::chrono::seconds(seconds))}};
    // Without a rate the member is left out altogether, which differs from passing 0.
    if (rate) input["hourly_rate"] = *rate;
    const Json e = ok("create_manual_entry", args({{"input", input}}));
    return e.value("id", "");
  }

  // Hands back the result as it is, for tests that expect a refusal; billed() below expects
  // success. Members of extra are copied last and replace those of the same name.
  Result<Json> bill(const std::string& tenant, const std::vector<std::string>& ids, Json extra = Json::object()) {
    Json input = {{"tenant_id", tenant}, {"time_entry_ids", ids}};
    for (auto& [k, v] : extra.items()) input[k] = v;
    return call("create_invoice", args({{"input", input}}));
  }
  Json billed(const std::string& tenant, const std::vector<std::string>& ids, Json extra = Json::object()) {
    auto r = bill(tenant, ids, std::move(extra));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }

  Rows q(const std::string& sql) { return rows(conn(), sql); }
  std::string one(const std::string& sql) {
    auto r = rows(conn(), sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }
  std::int64_t n(const std::string& sql) { return count(conn(), sql); }
  // The key depends on the local year at the moment of the call, not on the dates of the entries.
  std::string counter_key() const { return commands::invoicing::invoice_counter_key(commands::invoicing::current_local_year()); }
  std::string counter() { return one("SELECT value FROM settings WHERE key = '" + counter_key() + "'"); }
  std::string year() const { return std::to_string(commands::invoicing::current_local_year()); }
};

}  // namespace brisel::test
