// The invoice export document: positions worked out from the entries, the
// billing block, member order, and the failures.
#include "fixture.hpp"

namespace brisel::test {
namespace {

using Export = InvoiceVault;

TEST_F(Export, PositionsRoundHoursAndAmountsFromTheRawHours) {
  // hours and amount are kept as text and compared with dump(), which also pins how the numbers
  // are printed: 1.0 and not 1, 0.5 and not 0.50.
  struct Case {
    std::int64_t seconds;
    double rate;
    const char* hours;
    const char* amount;
  };
  // 18 s is 0.005 h: the half goes away from zero. 1000 s at 95 is 26.39
  // from the raw hours (0.28 × 95 would be 26.6).
  const Case cases[] = {{18, 100.0, "0.01", "0.5"},   {90, 100.0, "0.03", "2.5"},
                        {1000, 95.0, "0.28", "26.39"}, {3599, 120.0, "1.0", "119.97"}};
  std::vector<std::string> ids;
  int minute = 0;
  for (const auto& c : cases) {
    // Starts lie ten minutes apart, 08:00 to 08:30, because positions come out by start time and
    // the loop below pairs them with the cases by index. The leading zero keeps 08:00 a valid time
    // for minute 0.
    ids.push_back(entry("t2", "case", "2026-04-01T08:" + std::string(minute < 10 ? "0" : "") +
                                          std::to_string(minute) + ":00+00:00",
                        c.seconds, c.rate));
    minute += 10;
  }
  const Json inv = billed("t2", ids);
  const Json doc = ok("export_invoice", args({{"id", inv["id"]}}));
  ASSERT_EQ(doc["positions"].size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].seconds);
    EXPECT_EQ(doc["positions"][i]["hours"].dump(), cases[i].hours);
    EXPECT_EQ(doc["positions"][i]["amount"].dump(), cases[i].amount);
  }
}

// Compared as dumped text, since that checks the order of the members along with their values. The
// selection names the later entry first; the positions still run by date.
TEST_F(Export, TheDocumentListsItsMembersInByteOrderWithTheWholeBillingBlock) {
  // A rate of 0 falls back to the tenant's 80, so half an hour gives 40. With 100 for the other
  // entry the net amount is 140.
  const auto a = entry("t1", "Wartung, \"Server\"", "2026-04-02T08:00:00+00:00", 1800, 0.0);
  const auto b = entry("t1", "Früher", "2026-04-01T08:00:00+00:00", 3600, 100.0);
  const Json inv = billed("t1", {a, b});
  const Json doc = ok("export_invoice", args({{"id", inv["id"]}}));
  EXPECT_EQ(doc.dump(),
            Json({{"created_at", inv["created_at"]},
                  {"currency", "EUR"},
                  {"gross_amount", inv["gross_amount"]},
                  {"invoice_number", inv["invoice_number"]},
                  {"net_amount", 140.0},
                  {"period_end", "2026-04-02T08:00:00+00:00"},
                  {"period_start", "2026-04-01T08:00:00+00:00"},
                  {"positions",
                   {{{"amount", 100.0}, {"date", "2026-04-01T08:00:00+00:00"}, {"hourly_rate", 100.0}, {"hours", 1.0},
                     {"task", "Früher"}},
                    {{"amount", 40.0}, {"date", "2026-04-02T08:00:00+00:00"}, {"hourly_rate", 80.0}, {"hours", 0.5},
                     {"task", "Wartung, \"Server\""}}}},
                  {"tenant",
                   {{"address", "Hauptstr. 1"}, {"city", "Berlin"}, {"country", "DE"}, {"customer_number", "K-1"},
                    {"name", "Muster GmbH"}, {"payment_terms", "14 Tage"}, {"vat_number", "DE123"}, {"zip", "10115"}}},
                  {"vat_amount", inv["vat_amount"]},
                  {"vat_rate", 19.0}})
                .dump());
  // A changed default rate changes the positions, never the stored amounts.
  exec_ok(conn(), "UPDATE tenants SET default_hourly_rate = 60 WHERE id = 't1'");
  // Positions are worked out anew at each export: 0.5 h at the new default of 60 is 30. The net
  // amount is read from the invoice and stays at 140, so the two need not add up after such a
  // change.
  const Json again = ok("export_invoice", args({{"id", inv["id"]}}));
  EXPECT_EQ(again["positions"][1]["amount"].dump(), "30.0");
  EXPECT_EQ(again["net_amount"].dump(), "140.0");
}

// A missing value in the tenant's block or the VAT rate is exported as null, so the member itself
// stays. Missing numbers in a position become 0.0 instead.
TEST_F(Export, NullColumnsStayAsNullsAndReleasedEntriesLeaveNoPositions) {
  const auto a = entry("t2", "a", "2026-04-01T08:00:00+00:00", 60);
  const Json inv = billed("t2", {a});
  // Set after billing, so the invoice exists while its entry has lost the duration. Neither the
  // entry nor t2 has a rate, which makes the amount zero twice over.
  exec_ok(conn(), "UPDATE time_entries SET duration_seconds = NULL");
  Json doc = ok("export_invoice", args({{"id", inv["id"]}}));
  EXPECT_EQ(doc["tenant"].dump(),
            R"({"address":null,"city":null,"country":null,"customer_number":null,"name":"Andere AG","payment_terms":null,"vat_number":null,"zip":null})");
  EXPECT_EQ(doc["positions"][0]["hours"].dump(), "0.0");
  EXPECT_EQ(doc["positions"][0]["amount"].dump(), "0.0");
  EXPECT_EQ(doc["positions"][0]["hourly_rate"].dump(), "0.0");
  EXPECT_TRUE(doc["vat_rate"].is_null());

  // Positions are found through the entry's invoice_id. With the link gone the list is empty,
  // while the stored amounts still come out.
  exec_ok(conn(), "UPDATE time_entries SET invoice_id = NULL");
  doc = ok("export_invoice", args({{"id", inv["id"]}}));
  EXPECT_EQ(doc["positions"], Json::array());
  EXPECT_EQ(doc["net_amount"], inv["net_amount"]);
}

TEST_F(Export, MissingInvoicesAndTenantsAndALockedVaultAreRefused) {
  const auto a = entry("t2", "a", "2026-04-01T08:00:00+00:00", 60);
  const std::string id = billed("t2", {a})["id"];
  EXPECT_EQ(err("export_invoice", args({{"id", "no-such"}})), "E_NOT_FOUND: invoice not found");
  // The invoice and its entry still refer to t2, so the delete needs the foreign keys off. They go
  // back on for what follows. An invoice whose tenant is gone is reported like one that does not
  // exist.
  exec_ok(conn(), "PRAGMA foreign_keys = OFF; DELETE FROM tenants WHERE id = 't2'; PRAGMA foreign_keys = ON");
  EXPECT_EQ(err("export_invoice", args({{"id", id}})), "E_NOT_FOUND: invoice not found");
  // The same id now yields the lock error instead of "not found", so the lock is checked before
  // the invoice is looked up. The database is still open at this point; closing it gives the same
  // answer.
  drop_field_key();
  EXPECT_EQ(err("export_invoice", args({{"id", id}})), "E_AUTH: vault locked");
  close_vault();
  EXPECT_EQ(err("export_invoice", args({{"id", id}})), "E_AUTH: vault locked");
}

}  // namespace
}  // namespace brisel::test
