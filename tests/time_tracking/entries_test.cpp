// Stopping a timer into an entry with its blocks, the listing, manual
// entries, changes, deletion into the trash, the summary and the categories.
#include <gmock/gmock.h>

#include "commands/trash/trash.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using ::testing::HasSubstr;

// Whole minutes round up, so 61 s gives 2 minutes and 3541 s (59 min 1 s) gives 01:00h. Zero and
// negative input both give 00:00h. Hours do not wrap at a day and may grow past two digits, as
// 359999 s shows.
TEST(FormatDuration, RoundsMinutesUp) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {-5, "00:00h"},   {0, "00:00h"},    {1, "00:01h"},    {59, "00:01h"},     {60, "00:01h"},
      {61, "00:02h"},   {3540, "00:59h"}, {3541, "01:00h"}, {3599, "01:00h"},   {3600, "01:00h"},
      {3601, "01:01h"}, {5400, "01:30h"}, {7199, "02:00h"}, {86399, "24:00h"},  {359999, "100:00h"},
      {360000, "100:00h"}};
  for (const auto& [secs, text] : cases) EXPECT_EQ(commands::format_duration(secs), text) << secs;
}

// The cost is seconds / 3600 * rate: 5400 s at 85 is 1.5 * 85 = 127.5, and 1000 s at 90 is 25. A
// rate of 0 gives the cost 0, while a missing rate or a missing duration gives null, so "free" and
// "unknown" stay apart.
TEST(TimeEntryRecord, CostIsRateTimesHours) {
  const std::tuple<std::optional<std::int64_t>, std::optional<double>, Json> cases[] = {
      {5400, 85.0, 127.5}, {1000, 90.0, 25.0}, {1000, 0.0, 0.0}, {1000, std::nullopt, nullptr},
      {std::nullopt, 90.0, nullptr}};
  for (const auto& [secs, rate, cost] : cases) {
    commands::TimeEntryFields e;
    e.duration_seconds = secs;
    e.hourly_rate = rate;
    Json j = commands::time_entry_json(e);
    EXPECT_EQ(j["cost"], cost);
  }
  commands::TimeEntryFields e;
  e.duration_seconds = 1000;
  e.hourly_rate = 90.0;
  // The text is compared here because Json treats 25 and 25.0 as equal. Only the dump shows that a
  // whole amount is still written with its decimal.
  EXPECT_THAT(commands::time_entry_json(e).dump(), HasSubstr("\"cost\":25.0,"));
}

TEST_F(TimeTest, StopBooksEveryBlockAndTheirSum) {
  const std::string id = start({{"tenant_id", "t2"}, {"ticket_id", "tk-9"}, {"task", "vom Timer"}})["timer_id"];
  // Kept because the entry must begin where the first block began, not at the last resume.
  const auto first = now_;
  advance(100s);
  ASSERT_TRUE(pause(id));
  advance(1h);  // paused time counts nowhere
  ASSERT_TRUE(resume(id));
  advance(20s);
  ASSERT_TRUE(pause(id));
  // The clock moves on 5 s before the resume, so this value tells the end of the second block
  // apart from the start of the third.
  const auto last_pause = now_;
  advance(5s);
  ASSERT_TRUE(resume(id));
  // The half second is dropped: the blocks count 100, 20 and 3 whole seconds, which makes the 123
  // expected below.
  advance(3500ms);
  // The input wins over what the timer was started with, so tenant and task change here. The
  // ticket is not in the input and comes from the timer. A null rate counts as not given and falls
  // back to the default of t1, the booked tenant; t2, named at the start, has none.
  Json e = *stop({{"timer_id", id}, {"tenant_id", "t1"}, {"task", "Gebucht"}, {"category_id", "cat-support"},
                  {"notes", "geheim"}, {"hourly_rate", nullptr}});
  EXPECT_EQ(e["tenant_id"], "t1");
  EXPECT_EQ(e["task"], "Gebucht");
  EXPECT_EQ(e["ticket_id"], "tk-9");
  EXPECT_EQ(e["timer_id"], id);
  EXPECT_EQ(e["duration_seconds"], 123);
  EXPECT_EQ(e["duration_formatted"], "00:03h");
  EXPECT_EQ(e["started_at"], dates::rfc3339_utc(first));
  EXPECT_EQ(e["stopped_at"], dates::rfc3339_utc(now_));
  EXPECT_EQ(e["hourly_rate"], 80.0);  // the tenant's default
  EXPECT_EQ(e["created_at"], dates::rfc3339_utc(now_));
  // A booked timer must leave both the memory and the stored list, or a later restore would bring
  // it back and it could be booked twice.
  EXPECT_EQ(all().size(), 0u);
  EXPECT_EQ(stored(), "[]");

  // The blocks are found by the id of a timer that no longer exists, since booking wrote them as
  // rows of their own.
  Json blocks = ok("get_timer_blocks", args({{"timerId", id}}));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0]["duration_seconds"], 100);
  EXPECT_EQ(blocks[1]["duration_seconds"], 20);
  EXPECT_EQ(blocks[1]["stopped_at"], dates::rfc3339_utc(last_pause));
  EXPECT_EQ(blocks[2]["duration_seconds"], 3);
  // The notes go into the encrypted column alone. The plain column stays NULL, and the listing
  // below still answers the readable text.
  EXPECT_EQ(one("SELECT COUNT(*) FROM time_entries WHERE notes IS NULL AND notes_encrypted IS NOT NULL"), "1");
  // The audit row carries the booked task, not the one given when the timer started.
  EXPECT_EQ(one("SELECT entity_name FROM audit_log WHERE action = 'timer_stopped' AND entity_type = 'time_entry' "
                "AND entity_id = '" + e["id"].get<std::string>() + "'"),
            "Gebucht");

  Json listed = ok("get_time_entries", args({{"tenantId", "t1"}}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["notes"], "geheim");
  // The entry row holds only ids. The names of the tenant and the category are looked up for the
  // listing.
  EXPECT_EQ(listed[0]["tenant_name"], "Muster GmbH");
  EXPECT_EQ(listed[0]["category_name"], "Support");
}

TEST_F(TimeTest, StopEdgeCases) {
  // Stopped while paused: no further block, the end is the pause.
  const std::string a = start()["timer_id"];
  advance(700ms);
  // A block of 700 ms has no whole second, so it counts 0 and shows 00:00h instead of being
  // rounded up to a minute. The explicit rate 0 is kept as a rate, hence a cost of 0.0 and not
  // null.
  Json quick = *stop({{"timer_id", a}, {"tenant_id", "t2"}, {"task", "kurz"}, {"hourly_rate", 0}});
  EXPECT_EQ(quick["duration_seconds"], 0);
  EXPECT_EQ(quick["duration_formatted"], "00:00h");
  EXPECT_EQ(quick["hourly_rate"], 0.0);
  EXPECT_EQ(quick["cost"], 0.0);

  const std::string b = start()["timer_id"];
  advance(60s);
  ASSERT_TRUE(pause(b));
  const std::string paused_at = dates::rfc3339_utc(now_);
  advance(1h);
  // Neither the input nor t2 has a rate, so rate and cost are both null. The hour after the pause
  // adds nothing and does not move the end.
  Json e = *stop({{"timer_id", b}, {"tenant_id", "t2"}, {"task", "pausiert"}, {"notes", ""}});
  EXPECT_EQ(e["stopped_at"], paused_at);
  EXPECT_EQ(e["hourly_rate"], nullptr);
  EXPECT_EQ(e["cost"], nullptr);
  EXPECT_EQ(ok("get_timer_blocks", args({{"timerId", b}})).size(), 1u);
  // The newest start comes first, which is this entry, begun 700 ms after the other one. Empty
  // notes come back as an empty text, not as null.
  EXPECT_EQ(ok("get_time_entries", args({{"tenantId", "t2"}}))[0]["notes"], "");

  EXPECT_EQ(stop({{"timer_id", "nope"}, {"tenant_id", "t1"}, {"task", "x"}}).error(), "E_NOT_FOUND: timer not found");
  const std::string c = start()["timer_id"];
  // A timer that has not been booked has no block rows, and asking for them answers an empty list,
  // not an error.
  EXPECT_EQ(ok("get_timer_blocks", args({{"timerId", c}})).size(), 0u);
  ASSERT_TRUE(pause(c));
  // The tenant vanishes between start and stop, so the booking has nothing to point to.
  exec_ok(conn(), "DELETE FROM tenants WHERE id = 't1'");
  EXPECT_EQ(stop({{"timer_id", c}, {"tenant_id", "t1"}, {"task", "x"}}).error(), std::string(commands::kTenantGone));
  // A refused stop keeps the timer, so the tracked time can still be booked to another tenant.
  EXPECT_EQ(all().size(), 1u);
  // The input has no task, so it is refused while the arguments are read. The timer stays here
  // too.
  EXPECT_THAT(err("stop_timer", args({{"input", Json{{"timer_id", c}, {"tenant_id", "t2"}}}})),
              HasSubstr("invalid args `input`"));
  EXPECT_EQ(all().size(), 1u);
}

TEST_F(TimeTest, AFailedBlockInsertLeavesNoEntryAndTheTimerAsItWas) {
  const std::string id = start({{"task", "A"}})["timer_id"];
  advance(10s);
  ASSERT_TRUE(pause(id));
  advance(1s);
  ASSERT_TRUE(resume(id));
  advance(10s);
  // The trigger lets the first block in, as the table is empty then, and aborts the second. The
  // booking thus fails halfway, with rows already written that must be rolled back. Being TEMP, it
  // belongs to this connection only.
  exec_ok(conn(),
          "CREATE TEMP TRIGGER second_block_fails BEFORE INSERT ON timer_blocks "
          "WHEN (SELECT COUNT(*) FROM timer_blocks) >= 1 BEGIN SELECT RAISE(ABORT, 'zweiter Block abgelehnt'); END");
  const std::string before = stored();
  auto r = stop({{"timer_id", id}, {"tenant_id", "t1"}, {"task", "x"}});
  ASSERT_FALSE(r);
  // The text raised in SQLite reaches the caller unchanged.
  EXPECT_EQ(r.error(), "zweiter Block abgelehnt");
  // Both tables must be empty again. A leftover entry or first block would be counted twice when
  // the stop is repeated.
  EXPECT_EQ(one("SELECT COUNT(*) FROM time_entries"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM timer_blocks"), "0");
  // A transaction left open would take in later writes and make the next BEGIN fail.
  EXPECT_FALSE(conn().in_transaction());
  Json held = all();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["is_running"], true);
  // The count includes the open block: one completed by the pause plus the one still running.
  EXPECT_EQ(held[0]["block_count"], 2);
  EXPECT_EQ(stored(), before);

  exec_ok(conn(), "DROP TRIGGER second_block_fails");
  // The same stop works once the cause is gone. It books 10 + 10 s, without the second spent
  // paused.
  Json e = *stop({{"timer_id", id}, {"tenant_id", "t1"}, {"task", "x"}});
  EXPECT_EQ(e["duration_seconds"], 20);
  EXPECT_EQ(one("SELECT COUNT(*) FROM timer_blocks"), "2");
}

TEST_F(TimeTest, TheListingOrdersByTextAndFallsBackToPlainNotes) {
  // An entry whose category row is gone (written without the reference check).
  exec_ok(conn(), "PRAGMA foreign_keys = OFF");
  // The three rows cover a lost category with an unreadable encrypted note and no duration (e1), a
  // plain row without notes (e2), and a row of another tenant that must not be listed (e3).
  exec_ok(conn(),
          "INSERT INTO time_entries (id, tenant_id, task, category_id, notes, notes_encrypted, started_at, "
          "duration_seconds) VALUES "
          "('e1', 't1', 'a', 'cat-gone', 'alt', X'00112233', '2025-03-01T10:00:00+05:00', NULL), "
          "('e2', 't1', 'b', NULL, NULL, NULL, '2025-03-01T09:00:00Z', 60), "
          "('e3', 't2', 'c', NULL, NULL, NULL, '2025-03-02T09:00:00Z', 60)");
  // SQLite does not check existing rows when this is switched on again, so e1 keeps its dangling
  // category.
  exec_ok(conn(), "PRAGMA foreign_keys = ON");
  Json list = ok("get_time_entries", args({{"tenantId", "t1"}}));
  ASSERT_EQ(list.size(), 2u);
  // As instants the order would be the reverse: e1 starts at 05:00 UTC, e2 at 09:00 UTC. The
  // listing compares the stored texts, newest first.
  EXPECT_EQ(list[0]["id"], "e1");  // "2025-03-01T10…" sorts after "2025-03-01T09…" as text
  EXPECT_EQ(list[0]["category_name"], nullptr);
  // The encrypted column yields no text here, so the plain column is answered and the listing does
  // not fail.
  EXPECT_EQ(list[0]["notes"], "alt");
  // A missing duration is shown as zero time, but the cost stays null.
  EXPECT_EQ(list[0]["duration_formatted"], "00:00h");
  EXPECT_EQ(list[0]["cost"], nullptr);
  EXPECT_EQ(list[1]["id"], "e2");
  EXPECT_EQ(ok("get_time_entries", args({{"tenantId", "none"}})).size(), 0u);
  lock_vault();
  EXPECT_EQ(err("get_time_entries", args({{"tenantId", "t1"}})), "E_AUTH: vault locked");
}

// Gives no rate on purpose: t1 has a default of 80.0, so a test can see whether it is applied.
Json manual(const char* start, const char* stop) {
  return {{"tenant_id", "t1"}, {"task", "Handeintrag"}, {"started_at", start}, {"stopped_at", stop}};
}

TEST_F(TimeTest, ManualEntriesKeepTheirTextsAndNeedAnEndAfterTheStart) {
  // The start is 08:00 UTC, so the end lies 30 minutes later although its clock time reads
  // earlier. The comparison must use instants, not texts.
  Json e = ok("create_manual_entry", args({{"input", manual("2025-03-01T09:00:00+01:00", "2025-03-01T08:30:00Z")}}));
  EXPECT_EQ(e["duration_seconds"], 1800);
  EXPECT_EQ(e["hourly_rate"], nullptr);  // no default rate for typed entries
  EXPECT_EQ(e["cost"], nullptr);
  // Both times are stored as typed, not turned into UTC. IFNULL is needed because joining a NULL
  // with || would make the whole result NULL.
  EXPECT_EQ(one("SELECT started_at || '|' || stopped_at || '|' || IFNULL(hourly_rate, 'NULL') FROM time_entries"),
            "2025-03-01T09:00:00+01:00|2025-03-01T08:30:00Z|NULL");

  // The end must be at least one whole second later, so 900 ms is refused like an equal time. With
  // both times unreadable the start is reported, as it is checked first. A date without a time is
  // no valid end.
  const std::pair<Json, const char*> refused[] = {
      {manual("2025-03-01T09:00:00Z", "2025-03-01T09:00:00Z"), "E_VALIDATION: end time must be after start time"},
      {manual("2025-03-01T09:00:00Z", "2025-03-01T09:00:00.900Z"), "E_VALIDATION: end time must be after start time"},
      {manual("2025-03-01 9:00", "auch kaputt"), "E_VALIDATION: invalid start time"},
      {manual("2025-03-01T09:00:00Z", "2025-03-01"), "E_VALIDATION: invalid end time"},
  };
  for (const auto& [input, text] : refused) EXPECT_EQ(err("create_manual_entry", args({{"input", input}})), text);
  EXPECT_EQ(one("SELECT COUNT(*) FROM time_entries"), "1");
}

TEST_F(TimeTest, ChangesRunFieldByFieldAndRecomputeTheDuration) {
  const std::string id =
      ok("create_manual_entry", args({{"input", manual("2025-03-01T09:00:00Z", "2025-03-01T10:00:00Z")}}))["id"];
  // Reads the column itself, because the formatted duration shows 00:00h for NULL as well as for a
  // negative value.
  auto duration = [&] { return one("SELECT IFNULL(duration_seconds, 'NULL') FROM time_entries WHERE id = '" + id + "'"); };
  EXPECT_EQ(ok("update_time_entry", args({{"id", id}, {"stoppedAt", "2025-03-01T09:30:00Z"}})), nullptr);
  EXPECT_EQ(duration(), "1800");
  // The order check of manual creation does not apply to a change: 08:00 minus 09:00 is stored as
  // -3600.
  ok("update_time_entry", args({{"id", id}, {"stoppedAt", "2025-03-01T08:00:00Z"}}));
  EXPECT_EQ(duration(), "-3600");
  // An unreadable start is stored as given. No duration can be computed from it, so the column
  // becomes NULL and does not keep the old number.
  ok("update_time_entry", args({{"id", id}, {"startedAt", "kaputt"}}));
  EXPECT_EQ(duration(), "NULL");
  EXPECT_EQ(one("SELECT started_at FROM time_entries"), "kaputt");

  // An empty task is a value and overwrites the old one. It does not count as "not given".
  ok("update_time_entry", args({{"id", id}, {"task", ""}, {"notes", "neu"}, {"hourlyRate", 95}, {"categoryId", nullptr}}));
  Json listed = ok("get_time_entries", args({{"tenantId", "t1"}}))[0];
  EXPECT_EQ(listed["task"], "");
  EXPECT_EQ(listed["notes"], "neu");
  EXPECT_EQ(listed["hourly_rate"], 95.0);

  // Changing only the task of an unknown id matches no row and still succeeds. With a time the
  // duration is recomputed, which has to read the row, and that read fails.
  EXPECT_EQ(ok("update_time_entry", args({{"id", "nope"}, {"task", "x"}})), nullptr);
  EXPECT_EQ(err("update_time_entry", args({{"id", "nope"}, {"stoppedAt", "2025-03-01T09:30:00Z"}})),
            "Query returned no rows");
  EXPECT_THAT(err("update_time_entry", args({{"id", id}, {"hourlyRate", "viel"}})),
              HasSubstr("invalid args `hourlyRate` for command `update_time_entry`"));
  EXPECT_EQ(listed["hourly_rate"], 95.0);

  // An entry on an invoice is changed and deleted like any other.
  exec_ok(conn(), "UPDATE time_entries SET invoice_id = 'inv-1', invoiced_at = '2025-03-31'");
  ok("update_time_entry", args({{"id", id}, {"task", "abgerechnet"}}));
  EXPECT_EQ(ok("delete_time_entry", args({{"id", id}})), nullptr);
}

TEST_F(TimeTest, DeletionMovesTheEntryIntoTheTrashUnlessHeld) {
  const std::string id = ok("create_manual_entry", args({{"input", manual("2025-03-01T09:00:00Z", "2025-03-01T10:00:00Z")}}))["id"];
  const std::string held = ok("create_manual_entry", args({{"input", manual("2025-03-02T09:00:00Z", "2025-03-02T10:00:00Z")}}))["id"];
  // Only the second entry is held, so the same command can be seen to refuse one and delete the
  // other.
  exec_ok(conn(), "INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', "
                  "'time_entry', '" + held + "')");
  EXPECT_EQ(err("delete_time_entry", args({{"id", held}})),
            "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted");
  EXPECT_EQ(err("delete_time_entry", args({{"id", "nope"}})), "Query returned no rows");
  // Neither refusal may leave a snapshot behind, or the trash would offer an entry that is still
  // there or never was.
  EXPECT_EQ(one("SELECT COUNT(*) FROM trash"), "0");

  ASSERT_EQ(ok("delete_time_entry", args({{"id", id}})), nullptr);
  EXPECT_EQ(one("SELECT COUNT(*) FROM time_entries WHERE id = '" + id + "'"), "0");
  // julianday counts in days, so the entry expires about 30 days after its deletion. The limit of
  // 29.9 leaves room for rounding, and a true comparison prints as 1.
  EXPECT_EQ(one("SELECT entity_type || '|' || entity_id || '|' || (julianday(expires_at) - julianday(deleted_at) > 29.9) "
                "FROM trash"),
            "time_entry|" + id + "|1");
  Json trash = ok("get_trash");
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(one("SELECT entity_name FROM audit_log WHERE action = 'deleted' AND entity_id = '" + id + "'"),
            "Handeintrag");
  auto payload = rows(conn(), "SELECT entity_data FROM trash")[0][0];
  // The payload is stored encrypted and opens with the vault's field key.
  Json snapshot = Json::parse(*commands::decrypt_trash_payload(payload, key_));
  std::vector<std::string> members;
  for (auto it = snapshot.begin(); it != snapshot.end(); ++it) members.push_back(it.key());
  // Compares names and order, so a member that is dropped, added or moved fails here. The raw
  // notes_encrypted column is part of the snapshot.
  EXPECT_EQ(members, (std::vector<std::string>{"id", "tenant_id", "task", "category_id", "notes", "notes_encrypted",
                                               "started_at", "stopped_at", "duration_seconds", "hourly_rate",
                                               "ticket_id", "timer_id", "invoice_id", "invoiced_at", "created_at"}));
}

TEST_F(TimeTest, TheMonthlySummaryAddsTimeAndOwnRatesPerCategory) {
  exec_ok(conn(), "PRAGMA foreign_keys = OFF");
  // Rows a and b sit on the first and last second of December, d and e one second outside it. Row
  // f belongs to another tenant. Row b has no category, and the category of c does not exist.
  exec_ok(conn(),
          "INSERT INTO time_entries (id, tenant_id, task, category_id, started_at, duration_seconds, hourly_rate) VALUES "
          "('a', 't1', 'a', 'cat-support', '2025-12-01T00:00:00Z', 7200, 100.0), "
          "('b', 't1', 'b', NULL, '2025-12-31T23:59:59Z', 1800, NULL), "
          "('c', 't1', 'c', 'cat-gone', '2025-12-15T10:00:00Z', 600, 60.0), "
          "('d', 't1', 'd', 'cat-setup', '2026-01-01T00:00:00Z', 999, 10.0), "
          "('e', 't1', 'e', 'cat-setup', '2025-11-30T23:59:59Z', 999, 10.0), "
          "('f', 't2', 'f', 'cat-setup', '2025-12-10T10:00:00Z', 999, 10.0)");
  exec_ok(conn(), "PRAGMA foreign_keys = ON");
  Json s = ok("get_time_summary", args({{"tenantId", "t1"}, {"year", 2025}, {"month", 12}}));
  // Time is 7200 + 1800 + 600 = 9600 s. The cost is 2 h * 100 plus 600 s * 60 / 3600 = 10. Row b
  // has no rate, so it adds time but no cost; the tenant's default is not used. Rows b and c share
  // the group "Sonstige".
  EXPECT_EQ(s.dump(),
            R"({"total_seconds":9600,"total_formatted":"02:40h","total_cost":210.0,"by_category":[)"
            R"({"category_name":"Support","seconds":7200,"formatted":"02:00h","cost":200.0},)"
            R"({"category_name":"Sonstige","seconds":2400,"formatted":"00:40h","cost":10.0}]})");
  // A month without entries answers zeros and an empty list, not null or an error.
  Json empty = ok("get_time_summary", args({{"tenantId", "t1"}, {"year", 2025}, {"month", 2}}));
  EXPECT_EQ(empty.dump(), R"({"total_seconds":0,"total_formatted":"00:00h","total_cost":0.0,"by_category":[]})");

  Json cats = ok("get_time_categories");
  // The fixture adds no categories, so these five come with a new vault.
  ASSERT_EQ(cats.size(), 5u);
  EXPECT_EQ(cats[0].dump(), R"({"id":"cat-maintenance","name":"Wartung","default_hourly_rate":null,"color":"#6B8F71"})");
  EXPECT_EQ(cats[4]["name"], "Setup");
}

}  // namespace
}  // namespace brisel::test
