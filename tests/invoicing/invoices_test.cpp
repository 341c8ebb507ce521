// Billing time in numbered invoices, the listing and the deletion, through
// the dispatcher against a real vault.
#include "fixture.hpp"

namespace brisel::test {
namespace {

using Invoices = InvoiceVault;

// The selection is checked before the vault: an empty list is refused as such even here. Once
// something is selected, the closed database is reported, before the unknown id "x" could matter.
TEST_F(Invoices, AnEmptySelectionIsRefusedEvenWithoutAVault) {
  lock_vault();
  EXPECT_EQ(err("create_invoice", args({{"input", Json{{"tenant_id", "t1"}, {"time_entry_ids", Json::array()}}}})),
            "E_VALIDATION: no time entries selected");
  EXPECT_EQ(err("create_invoice", args({{"input", Json{{"tenant_id", "t1"}, {"time_entry_ids", {"x"}}}}})),
            "E_AUTH: database not open");
}

// The year in the number is the local year of the billing, whatever the dates of the entries. The
// counter in settings holds the last number given out, so it reads "1" after the first invoice.
TEST_F(Invoices, NumbersCountUpPerLocalYearAndARestartFollowsAnUnreadableCounter) {
  const auto a = entry("t1", "A", "2026-03-02T09:00:00+00:00", 3600);
  const auto b = entry("t1", "B", "2026-03-03T09:00:00+00:00", 3600);
  const auto c = entry("t1", "C", "2026-03-04T09:00:00+00:00", 3600);
  EXPECT_EQ(billed("t1", {a})["invoice_number"], year() + "-0001");
  EXPECT_EQ(counter(), "1");
  const Json second = billed("t1", {b});
  EXPECT_EQ(second["invoice_number"], year() + "-0002");
  // The number of a deleted invoice is not given out again.
  ok("delete_invoice", args({{"id", second["id"]}}));
  // Entry b is free again after the deletion and can be billed a second time. The counter was not
  // set back, so 0002 remains a gap and the new invoice gets 0003.
  EXPECT_EQ(billed("t1", {b})["invoice_number"], year() + "-0003");
  exec_ok(conn(), "UPDATE settings SET value = 'abc' WHERE key = '" + counter_key() + "'");
  EXPECT_EQ(billed("t1", {c})["invoice_number"], year() + "-0001");
  EXPECT_EQ(counter(), "1");
}

// 1800 s at 120 is 60 and 3600 s at the tenant's 80 is 80, so net is 140. 19 percent of that is
// 26.6 and gross is 166.6.
TEST_F(Invoices, TheInvoiceRecordCarriesAmountsPeriodAndEntries) {
  // Given out of order: the period is still the earliest and latest start.
  const auto late = entry("t1", "late", "2026-03-09T08:00:00+00:00", 1800, 120.0);
  const auto early = entry("t1", "early", "2026-03-01T08:00:00+00:00", 3600);  // tenant default 80
  // Selected in reverse order on purpose: period_start must come from the earliest entry, not from
  // the first one in the list.
  const Json inv = billed("t1", {late, early}, {{"notes", "März"}});
  // The dumped text pins the order of the members too. Id and created_at are generated, so they
  // are taken from the answer itself and are not really checked here.
  EXPECT_EQ(inv.dump(),
            Json({{"id", inv["id"]},
                  {"tenant_id", "t1"},
                  {"tenant_name", "Muster GmbH"},
                  {"invoice_number", year() + "-0001"},
                  {"status", "draft"},
                  {"net_amount", 140.0},
                  {"vat_rate", 19.0},
                  {"vat_amount", 26.6},
                  {"gross_amount", 166.6},
                  {"currency", "EUR"},
                  {"period_start", "2026-03-01T08:00:00+00:00"},
                  {"period_end", "2026-03-09T08:00:00+00:00"},
                  {"external_provider", nullptr},
                  {"external_id", nullptr},
                  {"entry_count", 2},
                  {"created_at", inv["created_at"]}})
                .dump());
  // The notes are stored but are not part of the returned record, hence the look into the table.
  EXPECT_EQ(one("SELECT notes FROM invoices"), "März");
  // Billing marks an entry in two columns, the link to the invoice and the time; both have to be
  // set for both entries.
  EXPECT_EQ(n("SELECT count(*) FROM time_entries WHERE invoice_id = '" + inv["id"].get<std::string>() +
              "' AND invoiced_at IS NOT NULL"),
            2);
  // The audit row has an empty entity_name but NULL details, which the helper shows as "<NULL>".
  EXPECT_EQ(q("SELECT action, entity_type, entity_id, entity_name, details FROM audit_log WHERE entity_type = "
              "'invoice'"),
            (Rows{{"created", "invoice", inv["id"], "", "<NULL>"}}));
  // The listing must give the very record that the creation returned, so both have to build it
  // alike.
  EXPECT_EQ(ok("get_invoices", args({{"tenantId", "t1"}})), Json::array({inv}));
}

// t2 has no VAT rate of its own, so an invoice here has either the override or nothing. The
// tenant's rate is covered by the record test above, where t1 brings 19.
TEST_F(Invoices, VatComesFromTheOverrideTheTenantOrNowhere) {
  const auto a = entry("t2", "a", "2026-03-01T08:00:00+00:00", 3600, 100.0);
  const auto b = entry("t2", "b", "2026-03-01T10:00:00+00:00", 3600, 100.0);
  const auto c = entry("t2", "c", "2026-03-01T12:00:00+00:00", 3600, 100.0);
  // The override is given as an integer and still calculates and prints as a decimal number.
  const Json with = billed("t2", {a}, {{"vat_rate_override", 19}});
  EXPECT_EQ(with["vat_amount"].dump(), "19.0");
  EXPECT_EQ(with["gross_amount"].dump(), "119.0");
  const Json none = billed("t2", {b});
  // No rate is kept as null and not turned into 0; the VAT amount is 0.0 all the same, and gross
  // equals net.
  EXPECT_TRUE(none["vat_rate"].is_null());
  EXPECT_EQ(none["vat_amount"].dump(), "0.0");
  EXPECT_EQ(none["gross_amount"], none["net_amount"]);
  // An override of 0 is a rate, not a missing one.
  EXPECT_EQ(billed("t2", {c}, {{"vat_rate_override", 0}})["vat_rate"].dump(), "0.0");
}

// For billing, a rate of 0 and a missing rate mean the same: take the tenant's default, and 0 if
// there is none.
TEST_F(Invoices, TheBillingRateFallsBackToTheTenantThenToZero) {
  const auto zero = entry("t1", "zero", "2026-03-01T08:00:00+00:00", 3600, 0.0);
  const auto none = entry("t1", "none", "2026-03-01T09:00:00+00:00", 3600);
  const auto bare = entry("t2", "bare", "2026-03-01T10:00:00+00:00", 3600);
  // Forces the column to NULL whatever the booking stored there, so that the missing rate is
  // tested apart from the zero one.
  exec_ok(conn(), "UPDATE time_entries SET hourly_rate = NULL WHERE task = 'none'");
  const Json unbilled = ok("get_unbilled_time_entries", args({{"tenantId", "t1"}}));
  ASSERT_EQ(unbilled.size(), 2u);
  // The list shows the rate that billing will use, not the stored 0: 80 for one hour, so the
  // amount is 80. The net amount of 160 below confirms it for both entries.
  EXPECT_EQ(unbilled[0].dump(),
            Json({{"id", zero}, {"task", "zero"}, {"started_at", "2026-03-01T08:00:00+00:00"}, {"duration_seconds", 3600},
                  {"hourly_rate", 80.0}, {"amount", 80.0}})
                .dump());
  EXPECT_EQ(unbilled[1]["hourly_rate"], 80.0);
  EXPECT_EQ(billed("t1", {zero, none})["net_amount"], 160.0);
  // Without any rate the work costs nothing, but the invoice is still made and counts its entry.
  const Json free = billed("t2", {bare});
  EXPECT_EQ(free["net_amount"].dump(), "0.0");
  EXPECT_EQ(free["entry_count"], 1);
}

// Of five entries two remain. The others drop out because they are running, already billed or
// another tenant's.
TEST_F(Invoices, UnbilledEntriesAreTheTenantsFinishedOpenOnesOldestFirst) {
  const auto newer = entry("t1", "newer", "2026-03-05T08:00:00+00:00", 60);
  const auto older = entry("t1", "older", "2026-03-01T08:00:00+00:00", 60);
  // Booked as finished and reopened by SQL below, so it still has a duration; the missing
  // stopped_at is what keeps it off the list. Its start lies between the two expected entries.
  const auto running = entry("t1", "running", "2026-03-02T08:00:00+00:00", 60);
  const auto billed_one = entry("t1", "billed", "2026-03-03T08:00:00+00:00", 60);
  entry("t2", "foreign", "2026-03-01T07:00:00+00:00", 60);
  exec_ok(conn(), "UPDATE time_entries SET stopped_at = NULL WHERE id = '" + running + "'");
  billed("t1", {billed_one});
  const Json list = ok("get_unbilled_time_entries", args({{"tenantId", "t1"}}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], older);
  EXPECT_EQ(list[1]["id"], newer);
  // An unknown tenant gives an empty list and not an error, unlike create_invoice.
  EXPECT_EQ(ok("get_unbilled_time_entries", args({{"tenantId", "nobody"}})), Json::array());
}

// An invoice covers all selected entries or is not made. After each refusal the invoices, the
// links and the counter must look as they did after the one successful billing.
TEST_F(Invoices, AnEntryThatCannotBeBilledLeavesNothingBehind) {
  const auto good = entry("t1", "good", "2026-03-01T08:00:00+00:00", 60);
  const auto foreign = entry("t2", "foreign", "2026-03-01T08:00:00+00:00", 60);
  const auto running = entry("t1", "running", "2026-03-02T08:00:00+00:00", 60);
  const auto taken = entry("t1", "taken", "2026-03-03T08:00:00+00:00", 60);
  exec_ok(conn(), "UPDATE time_entries SET stopped_at = NULL WHERE id = '" + running + "'");
  billed("t1", {taken});
  const std::string before = counter();
  // The good entry comes first, so a command that marks entries one by one already has work to
  // undo when it meets the bad one. The last round names the good entry twice: it is refused at
  // its second mention, since an entry can be billed once.
  for (const std::string& bad : {foreign, std::string("no-such-id"), running, taken, good}) {
    SCOPED_TRACE(bad);
    auto r = bill("t1", {good, bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "E_VALIDATION: entry " + bad + " not billable (already invoiced or foreign)");
    // The one invoice and the one linked entry stem from the billing of "taken" before the loop.
    EXPECT_EQ(n("SELECT count(*) FROM invoices"), 1);
    EXPECT_EQ(n("SELECT count(*) FROM time_entries WHERE invoice_id IS NOT NULL"), 1);
    EXPECT_EQ(counter(), before);
    EXPECT_FALSE(conn().in_transaction());
  }
  // The entry is foreign to "nobody" as well, so this error shows that the tenant is looked up
  // before the entries.
  EXPECT_EQ(err("create_invoice", args({{"input", Json{{"tenant_id", "nobody"}, {"time_entry_ids", {good}}}}})),
            "E_NOT_FOUND: tenant not found");
}

// These errors arise while the arguments are read, before anything is billed. Each names the
// argument and the command, and then the first thing wrong with it.
TEST_F(Invoices, MalformedInputIsRefusedByTheArgumentReader) {
  const auto id = entry("t1", "a", "2026-03-01T08:00:00+00:00", 60);
  const std::string before = counter();
  EXPECT_EQ(err("create_invoice", args({{"input", Json{{"time_entry_ids", {id}}}}})),
            "invalid args `input` for command `create_invoice`: missing field `tenant_id`");
  // A single id in place of the list is not taken as a list of one.
  EXPECT_EQ(err("create_invoice", args({{"input", Json{{"tenant_id", "t1"}, {"time_entry_ids", id}}}})),
            "invalid args `input` for command `create_invoice`: invalid type: string \"" + id +
                "\", expected a sequence");
  // The list is checked element by element: the valid id in front does not save the integer behind
  // it.
  EXPECT_EQ(err("create_invoice", args({{"input", Json{{"tenant_id", "t1"}, {"time_entry_ids", {id, 7}}}}})),
            "invalid args `input` for command `create_invoice`: invalid type: integer `7`, expected a string");
  // A member given twice, as the window's bridge reports it.
  std::promise<Result<Json>> p;
  auto f = p.get_future();
  dispatch::Request req{"create_invoice", args({{"input", Json{{"tenant_id", "t1"}, {"time_entry_ids", {id}}}}}), false,
                        [&p](Result<Answer> r) { p.set_value(answered_value(std::move(r))); }};
  // A parsed JSON object cannot hold the same member twice, so the repetition travels beside the
  // arguments as a path. The object itself is valid; the refusal rests on this path alone.
  req.duplicate_member = {"input", "time_entry_ids"};
  ASSERT_TRUE(dispatcher_.invoke_handler(std::move(req)));
  const auto dup = f.get();
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "invalid args `input` for command `create_invoice`: duplicate field `time_entry_ids`");
  // Holds only if the table is empty.
  EXPECT_EQ(n("SELECT count(*) FROM invoices") + 1, 1);
  EXPECT_EQ(counter(), before);
}

// Resetting the counter through the settings commands would give numbers out twice, so keys of
// this kind are refused there.
TEST_F(Invoices, TheYearlyCounterIsManagedByTheSystem) {
  const std::string key = "invoice_seq_2026";
  EXPECT_EQ(err("set_setting", args({{"key", key}, {"value", "0"}})),
            "E_FORBIDDEN: setting 'invoice_seq_2026' is managed by the system");
  // The allowed entry stands before the forbidden one, and neither is written: one forbidden key
  // refuses the whole batch. The count of "0" below covers both keys.
  EXPECT_EQ(err("set_settings_bulk", args({{"entries", Json{{"invoicing_probe", "x"}, {key, "0"}}}})),
            "E_FORBIDDEN: setting 'invoice_seq_2026' is managed by the system");
  EXPECT_EQ(one("SELECT count(*) FROM settings WHERE key IN ('invoicing_probe', 'invoice_seq_2026')"), "0");
}

// A hold is tied to the invoice by entity type and id. Deleting asks for it first and, once it is
// lifted, frees the entries for billing again.
TEST_F(Invoices, DeletingReleasesTheEntriesAndAsksTheLegalHold) {
  const auto a = entry("t1", "a", "2026-03-01T08:00:00+00:00", 60);
  const auto b = entry("t1", "b", "2026-03-02T08:00:00+00:00", 60);
  const Json inv = billed("t1", {a, b});
  const std::string id = inv["id"];
  exec_ok(conn(), "INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id, is_active) VALUES "
                  "('h1', 'Prüfung', 'audit', 'invoice', '" + id + "', 1)");
  EXPECT_EQ(err("delete_invoice", args({{"id", id}})),
            "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted");
  // The hold's row stays; being inactive is enough to allow the deletion.
  exec_ok(conn(), "UPDATE legal_holds SET is_active = 0");

  EXPECT_TRUE(ok("delete_invoice", args({{"id", id}})).is_null());
  EXPECT_EQ(ok("get_invoices", args({})), Json::array());
  EXPECT_EQ(ok("get_unbilled_time_entries", args({{"tenantId", "t1"}})).size(), 2u);
  // Both marks must be cleared. Either one left behind would make a released entry contradict
  // itself.
  EXPECT_EQ(n("SELECT count(*) FROM time_entries WHERE invoiced_at IS NULL AND invoice_id IS NULL"), 2);
  // Holds only if the trash is empty: the deletion puts no copy of the invoice there.
  EXPECT_EQ(n("SELECT count(*) FROM trash") + 1, 1);
  // An unknown id deletes nothing and is still recorded.
  EXPECT_TRUE(ok("delete_invoice", args({{"id", "no-such"}})).is_null());
  // Two rows and not three, so the attempt refused by the hold was not recorded as a deletion.
  EXPECT_EQ(q("SELECT action, entity_id FROM audit_log WHERE entity_type = 'invoice' AND action = 'deleted' "
              "ORDER BY rowid"),
            (Rows{{"deleted", id}, {"deleted", "no-such"}}));
  // Both ways through the command have to end their transaction, with the unknown id as with the
  // real one.
  EXPECT_FALSE(conn().in_transaction());
}

// Triggers make the write fail inside the database, past the command's own checks. The database's
// text comes back as the error, and the rollback is the command's job, because ABORT leaves the
// transaction open.
TEST_F(Invoices, AFailingWriteRollsTheWholeCommandBack) {
  const auto a = entry("t1", "a", "2026-03-01T08:00:00+00:00", 60);
  const std::string before = counter();
  exec_ok(conn(), "CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON invoices "
                  "BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  EXPECT_EQ(err("create_invoice", args({{"input", Json{{"tenant_id", "t1"}, {"time_entry_ids", {a}}}}})),
            "insert refused");
  // The entry is free in both columns and the counter is unchanged, so the number meant for the
  // failed invoice is still available.
  EXPECT_EQ(n("SELECT count(*) FROM time_entries WHERE invoice_id IS NULL AND invoiced_at IS NULL"), 1);
  EXPECT_EQ(counter(), before);
  EXPECT_FALSE(conn().in_transaction());
  // Has to go before the second half, which needs a real invoice to delete.
  exec_ok(conn(), "DROP TRIGGER refuse_insert");

  const std::string id = billed("t1", {a})["id"];
  exec_ok(conn(), "CREATE TEMP TRIGGER refuse_delete BEFORE DELETE ON invoices "
                  "BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
  EXPECT_EQ(err("delete_invoice", args({{"id", id}})), "delete refused");
  // The entry is still linked, so its release does not outlive the refused delete.
  EXPECT_EQ(n("SELECT count(*) FROM time_entries WHERE invoice_id = '" + id + "'"), 1);
  EXPECT_FALSE(conn().in_transaction());
  // Holds only if there is no such row: a deletion that was rolled back must not appear in the
  // audit log.
  EXPECT_EQ(n("SELECT count(*) FROM audit_log WHERE action = 'deleted'") + 1, 1);
}

// Billing order is t1, then t2, so newest first puts the second invoice on top.
TEST_F(Invoices, ListsAreNewestFirstAndSkipInvoicesWithoutTheirTenant) {
  const auto a = entry("t1", "a", "2026-03-01T08:00:00+00:00", 60);
  const auto b = entry("t2", "b", "2026-03-01T08:00:00+00:00", 60);
  const std::string first = billed("t1", {a})["id"];
  const std::string second = billed("t2", {b})["id"];
  // Moved clearly into the past, because two invoices made in quick succession may be too close in
  // time to give a dependable order.
  exec_ok(conn(), "UPDATE invoices SET created_at = '2026-01-01 10:00:00' WHERE id = '" + first + "'");
  // A null tenantId lists the invoices of every tenant, just as leaving it out does further down.
  const Json all = ok("get_invoices", args({{"tenantId", nullptr}}));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], second);
  EXPECT_EQ(all[1]["id"], first);
  EXPECT_EQ(ok("get_invoices", args({{"tenantId", "nobody"}})), Json::array());
  // Removes t2 but leaves its invoice in place, which the foreign keys would not allow. The list
  // then skips that invoice instead of showing it without a tenant name or failing.
  exec_ok(conn(), "PRAGMA foreign_keys = OFF; DELETE FROM time_entries WHERE tenant_id = 't2'; "
                  "DELETE FROM tenants WHERE id = 't2'; PRAGMA foreign_keys = ON");
  EXPECT_EQ(ok("get_invoices", args({})).size(), 1u);
}

}  // namespace
}  // namespace brisel::test
