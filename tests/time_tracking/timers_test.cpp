// Live timers: start, pause, resume, the current timer, discard, the stored
// list after every change, a locked vault and a second vault.
#include <gmock/gmock.h>

#include "fixture.hpp"

namespace brisel::test {
namespace {

using ::testing::HasSubstr;

TEST_F(TimeTest, StartingNeedsATenantAndTakesTheNameOfAKnownOne) {
  // Removes both tenants of the fixture, since a start is refused only when the vault has none at
  // all.
  exec_ok(conn(), "DELETE FROM tenants");
  auto none = commands::start_timer(app_, timers_, Json::object(), clock());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "E_NOT_FOUND: please create a tenant first");
  // The refusal comes before any change: no timer in memory and no settings row.
  EXPECT_EQ(all().size(), 0u);
  EXPECT_EQ(stored(), "<none>");

  exec_ok(conn(), "INSERT INTO tenants (id, name) VALUES ('t1', 'Muster GmbH')");
  // One tenant in the vault is enough. The timer itself need not name one, and id and name are
  // then null.
  Json plain = start();
  EXPECT_EQ(plain["tenant_id"], nullptr);
  EXPECT_EQ(plain["tenant_name"], nullptr);
  Json named = start({{"tenant_id", "t1"}, {"task", "Server"}});
  EXPECT_EQ(named["tenant_name"], "Muster GmbH");
  // An unknown tenant id is kept as given and only its name stays null. The id is checked against
  // the tenants when the timer is booked.
  Json unknown = start({{"tenant_id", "nope"}, {"ticket_id", "tk-1"}});
  EXPECT_EQ(unknown["tenant_id"], "nope");
  EXPECT_EQ(unknown["tenant_name"], nullptr);
  EXPECT_EQ(unknown["ticket_id"], "tk-1");
  // The 40 characters pin the order of the first members as well as their values, which a
  // comparison by key would not show.
  EXPECT_EQ(unknown.dump().substr(0, 40), R"({"is_running":true,"elapsed_seconds":0,")");
}

TEST_F(TimeTest, StartingASecondTimerPausesTheFirstWithOneMoreBlock) {
  const std::string a = start({{"task", "A"}})["timer_id"];
  advance(30s);
  Json b = start({{"task", "B"}});
  // The new timer starts at the same instant that closes the block of A, so no time is lost or
  // counted twice.
  EXPECT_EQ(b["elapsed_seconds"], 0);
  EXPECT_EQ(b["started_at"], dates::rfc3339_utc(now_));
  Json list = all();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["timer_id"], a);
  EXPECT_EQ(list[0]["is_running"], false);
  // The pause closed the open block of A and no new one follows, so the count is 1. The list stays
  // in the order of starting.
  EXPECT_EQ(list[0]["block_count"], 1);
  EXPECT_EQ(list[0]["elapsed_seconds"], 30);
  EXPECT_EQ(list[1]["is_running"], true);
  // Resuming A pauses B: still exactly one runs.
  advance(5s);
  // Resuming applies the same rule as starting: whatever runs is paused first, so B closes its
  // block at 5 s.
  ASSERT_TRUE(resume(a));
  list = all();
  EXPECT_EQ(list[0]["is_running"], true);
  EXPECT_EQ(list[1]["is_running"], false);
  EXPECT_EQ(list[1]["elapsed_seconds"], 5);
}

TEST_F(TimeTest, PauseAndResumeRefuseTheWrongStateAndUnknownIds) {
  const std::string a = start({{"task", "A"}})["timer_id"];
  // The 700 ms are cut off, not rounded, so the timer shows 90.
  advance(90700ms);
  Json paused = *pause(a);
  EXPECT_EQ(paused["elapsed_seconds"], 90);
  EXPECT_EQ(paused["is_running"], false);
  EXPECT_EQ(pause(a).error(), "E_VALIDATION: timer is not running");
  Json resumed = *resume(a);
  EXPECT_EQ(resumed["elapsed_seconds"], 90);
  // One completed block plus the newly opened one. The elapsed time is still 90, as the clock has
  // not moved.
  EXPECT_EQ(resumed["block_count"], 2);
  EXPECT_EQ(resumed["is_running"], true);
  EXPECT_EQ(resume(a).error(), "E_VALIDATION: timer is not paused");
  EXPECT_EQ(pause("nope").error(), "E_NOT_FOUND: timer not found");

  // An unknown id still pauses the running timer in memory, but writes nothing.
  const std::string before = stored();
  // Makes sure the stored list says "running", so that the difference from memory checked below is
  // a real one.
  EXPECT_THAT(before, HasSubstr("\"is_running\":true"));
  EXPECT_EQ(resume("nope").error(), "E_NOT_FOUND: timer not found");
  // The running timer is paused before the id is looked up, and the error returns before the
  // write. Memory and the stored list differ until the next change.
  EXPECT_EQ(all()[0]["is_running"], false);
  EXPECT_EQ(stored(), before);
}

TEST_F(TimeTest, ABlockCountsWholeSecondsTowardZero) {
  const std::string a = start()["timer_id"];
  advance(59900ms);
  ASSERT_TRUE(pause(a));
  // The closing brace belongs to the check: it shows that 59 is the whole number and the last
  // member of the block.
  EXPECT_THAT(stored(), HasSubstr("\"duration_seconds\":59}"));
  // A clock set back gives a negative block, not clamped.
  ASSERT_TRUE(resume(a));
  // -1.5 s is cut toward zero to -1, where rounding down would give -2. The sum is 59 - 1 = 58.
  advance(-1500ms);
  EXPECT_EQ((*pause(a))["elapsed_seconds"], 58);
}

TEST_F(TimeTest, TheCurrentTimerIsTheFirstRunningElseTheFirst) {
  Json empty = status();
  // Without a timer all members are still present, as null, so a reader need not test for missing
  // keys.
  EXPECT_EQ(empty.dump(),
            R"({"is_running":false,"elapsed_seconds":0,"started_at":null,"timer_id":null,"tenant_id":null,)"
            R"("tenant_name":null,"ticket_id":null,"task":null})");
  const std::string a = start({{"task", "A"}})["timer_id"];
  advance(10s);
  const std::string b = start({{"task", "B"}})["timer_id"];
  advance(3s);
  // B is second in the list but running, which puts it ahead of A.
  EXPECT_EQ(status()["timer_id"], b);
  EXPECT_EQ(status()["elapsed_seconds"], 3);
  ASSERT_TRUE(pause(b));
  // With nothing running the choice falls back to the first in the list, not to the one paused
  // last. Its 10 s come from the block that starting B closed.
  Json first = status();
  EXPECT_EQ(first["timer_id"], a);
  EXPECT_EQ(first["is_running"], false);
  EXPECT_EQ(first["elapsed_seconds"], 10);

  // Without an id the current timer goes: here the first, as none runs.
  ASSERT_TRUE(commands::discard_timer(app_, timers_, std::nullopt));
  ASSERT_EQ(all().size(), 1u);
  EXPECT_EQ(all()[0]["timer_id"], b);
  // An unknown id removes nothing and still writes the list.
  exec_ok(conn(), "UPDATE settings SET value = 'x' WHERE key = 'active_timers'");
  ASSERT_TRUE(commands::discard_timer(app_, timers_, std::string("nope")));
  EXPECT_THAT(stored(), HasSubstr(b));
  ASSERT_TRUE(commands::discard_timer(app_, timers_, b));
  // Removing the last timer leaves an empty list in the row and does not delete it. A restore
  // treats the two cases differently.
  EXPECT_EQ(stored(), "[]");
}

TEST_F(TimeTest, TheStoredListIsTheCompactListInMemberOrder) {
  // The first block runs from .250 to 10 s, which is 9.75 s and counts as 9.
  now_ = at("2025-03-04T10:00:00.250Z");
  const std::string id = start({{"tenant_id", "t1"}, {"task", "Wartung"}})["timer_id"];
  now_ = at("2025-03-04T10:00:10Z");
  ASSERT_TRUE(pause(id));
  // Times are written with as many fraction digits as needed in groups: none for whole seconds,
  // three for .250, nine for this one.
  now_ = at("2025-03-04T10:00:20.1234567Z");
  ASSERT_TRUE(resume(id));
  // The whole text is compared, so member order, the absence of blanks and the written-out null
  // for the ticket are all fixed.
  EXPECT_EQ(stored(), "[{\"timer_id\":\"" + id +
                          "\",\"tenant_id\":\"t1\",\"tenant_name\":\"Muster GmbH\",\"ticket_id\":null,\"task\":"
                          "\"Wartung\",\"is_running\":true,\"current_block_start\":\"2025-03-04T10:00:20.123456700+00:"
                          "00\",\"completed_blocks\":[{\"started_at\":\"2025-03-04T10:00:00.250+00:00\",\"stopped_at\":"
                          "\"2025-03-04T10:00:10+00:00\",\"duration_seconds\":9}]}]");
}

TEST_F(TimeTest, ALockedVaultKeepsChangesInMemoryUntilTheNextChangeAfterUnlocking) {
  const std::string a = start({{"task", "A"}})["timer_id"];
  const std::string b = start({{"task", "B"}})["timer_id"];
  const std::string before = stored();
  // Taking the connection out and dropping the key stands for a locked vault. Until it is put back
  // nothing may query the database, which is why only all() is used in between.
  auto parked = std::move(**app_.db.lock());
  drop_field_key();
  // All three changes succeed without a database, since the list in memory leads and the stored
  // one follows.
  ASSERT_TRUE(pause(b));
  ASSERT_TRUE(resume(a));
  ASSERT_TRUE(commands::discard_timer(app_, timers_, b));
  EXPECT_EQ(all().size(), 1u);
  **app_.db.lock() = std::move(parked);
  **app_.field_key.lock() = key_;
  // Putting the connection back writes nothing by itself; the row still holds both timers.
  EXPECT_EQ(stored(), before);
  // Each write stores the whole list, so this one pause also carries over the discard of B made
  // while locked.
  ASSERT_TRUE(pause(a));
  Json list = Json::parse(stored());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["timer_id"], a);
  EXPECT_EQ(list[0]["is_running"], false);
}

TEST_F(TimeTest, OneVaultsTimersNeverLandInAnother) {
  const fs::path dir_a = dir_.path() / "vault-a";
  const fs::path dir_b = dir_.path() / "vault-b";
  **app_.vault_dir.lock() = dir_a;
  // Started while folder A is the open vault, which ties the timer to A for the rest of the test.
  const std::string ta = start({{"tenant_id", "t1"}, {"task", "Nur A"}})["timer_id"];

  // Vault B with a timer stored by an earlier session.
  auto other = std::make_unique<db::Connection>(copy_of_new_vault(dir_.path() / "b.db"));
  exec_ok(*other, "INSERT INTO tenants (id, name) VALUES ('tb', 'B-Kunde')");
  const std::string b_list =
      R"([{"timer_id":"tb-timer","tenant_id":"tb","tenant_name":"B-Kunde","ticket_id":null,"task":"Nur B",)"
      R"("is_running":false,"current_block_start":null,"completed_blocks":[{"started_at":"2025-03-04T08:00:00+00:00",)"
      R"("stopped_at":"2025-03-04T08:10:00+00:00","duration_seconds":600}]}])";
  ASSERT_TRUE(other->execute("INSERT INTO settings (key, value) VALUES ('active_timers', ?1)", b_list));
  // Connection and folder must change together, as the timers are told apart by vault. The swap
  // parks the open connection in "other", so calls have to alternate between the two folders.
  auto switch_to = [&](const fs::path& dir) {
    std::swap(**app_.db.lock(), other);
    **app_.vault_dir.lock() = dir;
  };
  switch_to(dir_b);

  // Before B's restore its stored list stays as it is.
  ASSERT_TRUE(pause(ta));
  EXPECT_EQ(stored(), b_list);
  Json restored = *restore();
  // The answer covers all timers in memory, those of both vaults, while the row written to B holds
  // only its own.
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0]["timer_id"], ta);
  EXPECT_EQ(restored[1]["timer_id"], "tb-timer");
  Json in_b = Json::parse(stored());
  ASSERT_EQ(in_b.size(), 1u);
  EXPECT_EQ(in_b[0]["timer_id"], "tb-timer");
  // The widget still lists A's timer; booking it into B needs a tenant of B.
  EXPECT_EQ(stop({{"timer_id", ta}, {"tenant_id", "t1"}, {"task", "x"}}).error(), std::string(commands::kTenantGone));

  switch_to(dir_a);
  // The pause made while B was open was kept in memory, so A's timer can be resumed. The write
  // leaves out the timer of B.
  ASSERT_TRUE(resume(ta));
  Json in_a = Json::parse(stored());
  ASSERT_EQ(in_a.size(), 1u);
  EXPECT_EQ(in_a[0]["timer_id"], ta);
  EXPECT_EQ(in_a[0]["is_running"], true);
}

TEST_F(TimeTest, RestoreMergesTheStoredListByItsRules) {
  // No row: nothing answered, memory and the settings untouched.
  const std::string mine = start({{"task", "im Speicher"}})["timer_id"];
  // Deletes the row that the start just wrote, to get a vault without a stored list while a timer
  // is in memory.
  exec_ok(conn(), "DELETE FROM settings WHERE key = 'active_timers'");
  EXPECT_EQ(restore()->size(), 0u);
  EXPECT_EQ(all().size(), 1u);
  EXPECT_EQ(stored(), "<none>");

  // "[]": the timers in memory are answered and written.
  store("[]");
  Json r = *restore();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_THAT(stored(), HasSubstr(mine));
  // Empties the memory, so the merge below shows only what comes from the stored list.
  ASSERT_TRUE(commands::discard_timer(app_, timers_, mine));

  // Must exist before the restore, as it catches what is logged from here on.
  StderrCapture log;
  // Covers a block with an unreadable start, an id that appears twice, a running timer with an
  // unreadable block start, missing optional members and an unknown extra one.
  store(R"([{"timer_id":"x1","is_running":true,"current_block_start":"2025-03-04T10:00:00+02:00","completed_blocks":[)"
        R"({"started_at":"kein Datum","stopped_at":"2025-03-04T07:00:00Z","duration_seconds":5},)"
        R"({"started_at":"2025-03-04T06:00:00Z","stopped_at":"2025-03-04T06:30:00Z","duration_seconds":7}]},)"
        R"({"timer_id":"x1","is_running":false,"completed_blocks":[]},)"
        R"({"timer_id":"x2","task":"T","is_running":true,"current_block_start":"gestern","completed_blocks":[],"extra":1}])");
  r = *restore();
  const std::string text = log.text();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["timer_id"], "x1");
  // Of two timers with the same id the first one is kept; the second is not running and would show
  // here.
  EXPECT_EQ(r[0]["is_running"], true);
  EXPECT_EQ(r[0]["block_count"], 2);
  EXPECT_EQ(r[0]["started_at"], "2025-03-04T06:00:00+00:00");
  // Closed-program time counts: the open block runs from 08:00 UTC to now (10:00 UTC), plus the kept 7 s.
  EXPECT_EQ(r[0]["elapsed_seconds"], 7200 + 7);
  EXPECT_EQ(r[1]["timer_id"], "x2");
  // Without a readable start there is no open block, so the timer comes back paused instead of
  // being dropped. Nothing is logged about it.
  EXPECT_EQ(r[1]["is_running"], false);
  EXPECT_EQ(r[1]["block_count"], 0);
  EXPECT_THAT(text, HasSubstr("Timer x1 bereits vorhanden \u2014 Restore uebersprungen"));
  EXPECT_THAT(text, HasSubstr("Timer-Block nicht parsebar (started_at 'kein Datum')"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("gestern")));
  // The restore writes the list back with times in UTC: 10:00+02:00 has become 08:00.
  EXPECT_THAT(stored(), HasSubstr("\"current_block_start\":\"2025-03-04T08:00:00+00:00\""));

  // A second restore skips every stored timer and answers the same list.
  Json again = *restore();
  EXPECT_EQ(again.size(), 2u);

  // This is valid JSON of the wrong type, so the message names the member; the broken JSON after
  // it gets a line and a column.
  store("[{\"timer_id\":1}]");
  EXPECT_EQ(restore().error(), "invalid type: number, expected a string for `timer_id`");
  store("[\n  {\"timer_id\": \"a\",\n   \"is_running\": tru }\n]");
  const std::string bad = restore().error();
  // The blank after "tru" on the third line is where the literal breaks.
  EXPECT_THAT(bad, ::testing::EndsWith(" at line 3 column 21"));
  // The parser's own description leads, without its exception prefix.
  EXPECT_THAT(bad, ::testing::StartsWith("syntax error while parsing value - invalid literal; last read: "));
}

TEST_F(TimeTest, BadArgumentsAreRefusedByTheReaderAndWriteNothing) {
  // err() and ok() go by command name, so the argument reader takes part, which the helpers of the
  // fixture pass by.
  EXPECT_THAT(err("pause_timer"), HasSubstr("invalid args `timerId` for command `pause_timer`"));
  EXPECT_THAT(err("start_timer", args({{"input", "text"}})), HasSubstr("invalid args `input`"));
  EXPECT_EQ(stored(), "<none>");
  // The quick start sends input null, as an absent input.
  Json quick = ok("start_timer", args({{"input", nullptr}}));
  EXPECT_EQ(quick["task"], nullptr);
  // Both commands work on the same list, so the timer just started is the current one.
  EXPECT_EQ(ok("get_timer_status")["timer_id"], quick["timer_id"]);
  EXPECT_EQ(ok("get_all_timers").size(), 1u);
}

}  // namespace
}  // namespace brisel::test
