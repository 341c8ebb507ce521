// verify_audit_chain, export_audit_anchor and verify_audit_anchor through
// the dispatcher.
#include <fmt/format.h>

#include <functional>

#include "audit/audit_fixture.hpp"
#include "commands/audit/audit_writer.hpp"

namespace brisel::test {
namespace {

using commands::kGenesisHash;

// Builds audit trails in two ways. write_five goes through the real writer, and write_trail
// inserts rows itself with hashes from the same chain functions. The tests then change rows by SQL
// and compare the verification with report().
class Chain : public AuditVault {
 protected:
  // Five events one second apart, entity names e1..e5.
  void write_five() {
    for (int i = 1; i <= 5; ++i) {
      // Fixes the clock before each event, so that created_at is known and a break can be expected
      // at stamp(i).
      commands::testing::set_local_timestamp(stamp(i));
      ASSERT_TRUE(commands::record_security_event(app_.db, "CREDENTIAL_READ", "low", "credential", "id",
                                                  "e" + std::to_string(i), std::nullopt));
    }
  }
  // Takes one digit only, 0 to 9: stamp(3) is 2025-03-07 14:05:03, while 10 would give a seconds
  // field of three digits.
  static std::string stamp(int second) { return "2025-03-07 14:05:0" + std::to_string(second); }
  // The complete answer of verify_audit_chain. valid is derived from the number of breaks, so a
  // test cannot expect the two to disagree.
  Json report(std::int64_t breaks, Json first, std::string last, std::int64_t total) {
    Json j = Json::object();
    j["chain_breaks"] = breaks;
    j["first_break_at"] = std::move(first);
    j["last_verified_hash"] = std::move(last);
    j["total_events"] = total;
    j["valid"] = breaks == 0;
    return j;
  }
  // Needs an event of that name to exist, since the first row is taken unchecked; a test that
  // renames events has to look them up another way.
  std::string hash_of(int i) {
    return rows(conn(), "SELECT event_hash FROM audit_log WHERE entity_name = 'e" + std::to_string(i) + "'")[0][0];
  }
  // Event i's created_at in the trails below: one a second.
  static std::string trail_stamp(int i) {
    // Event 5000 falls on 2025-03-01 01:23:20. The day is 1 plus the full days in i, so the dates
    // stay valid for the 31 days of March.
    return fmt::format("2025-03-{:02} {:02}:{:02}:{:02}", 1 + i / 86400, i / 3600 % 24, i / 60 % 60, i % 60);
  }
  // A chained trail of `events` events written in one transaction, event i
  // named name_of(i) at trail_stamp(i), in place of the events before.
  void write_trail(int events, const std::function<std::string(int)>& name_of) {
    exec_ok(conn(), "DELETE FROM audit_log");
    exec_ok(conn(), "BEGIN");
    // The first event has no predecessor and is chained to the genesis value instead.
    std::string previous(kGenesisHash);
    for (int i = 0; i < events; ++i) {
      const std::string name = name_of(i);
      // Each hash covers the one before it and the event's code, severity, entity type, entity id,
      // name and time. Columns left out of this text, such as id and action, can change without a
      // break.
      const std::string hash = commands::chain_hash(
          previous, commands::chain_event_text("CREDENTIAL_READ", "low", "credential", "id", name, trail_stamp(i)));
      // chain_seq counts from 1 and the events from 0, so chain_seq 5000 is the event named e4999
      // at trail_stamp(4999). The expectations in the tests below depend on this offset.
      ASSERT_TRUE(
          conn().execute("INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, "
                         "event_code, security_severity, event_hash, created_at, chain_seq) VALUES "
                         "(?1, 'CREDENTIAL_READ', 'credential', 'id', ?2, 'CREDENTIAL_READ', 'low', ?3, ?4, ?5)",
                         "a" + std::to_string(i), name, hash, trail_stamp(i), i + 1));
      previous = hash;
    }
    exec_ok(conn(), "COMMIT");
  }
  // The verification of a trail of more than a few thousand events, whose
  // blocks are checked on a thread of their own while the next are read: one
  // answer, returned, whether the vault connection's cache holds the trail or
  // is too small for it.
  Json verify_each_way() {
    const Json walked = ok("verify_audit_chain");
    // Read before it is changed and put back at the end, so the next case starts with the usual
    // cache again. The comparison in between does not stop the function when it fails.
    const std::string usual = rows(conn(), "PRAGMA cache_size")[0][0];
    // A positive cache_size counts pages, and 64 of them are far too few for thousands of events.
    exec_ok(conn(), "PRAGMA cache_size = 64");
    EXPECT_EQ(ok("verify_audit_chain"), walked) << "through a small cache";
    exec_ok(conn(), "PRAGMA cache_size = " + usual);
    return walked;
  }
  // The command takes the anchor as JSON text inside a string argument, hence the dump. An anchor
  // that does not match is still a successful answer, with valid false and a reason.
  Json verify_anchor(const Json& anchor) { return ok("verify_audit_anchor", args({{"anchorJson", anchor.dump()}})); }
};

TEST_F(Chain, EmptyVault) {
  // A plain audit entry has no chain hash. The table is therefore not empty, yet the verification
  // counts 0 events and the export finds nothing to anchor.
  ASSERT_TRUE(commands::write_audit_entry(app_.db, "created", "tenant", "t", "n", std::nullopt));
  EXPECT_EQ(ok("verify_audit_chain"), report(0, nullptr, std::string(kGenesisHash), 0));
  // Compares the text itself, which also fixes the order of the members and the way null is
  // written.
  EXPECT_EQ(ok("verify_audit_chain").dump(),
            R"({"chain_breaks":0,"first_break_at":null,"last_verified_hash":"BRISEL-GENESIS-0","total_events":0,"valid":true})");
  EXPECT_EQ(err("export_audit_anchor"), "E_NOT_FOUND: no audit events with hash available");
}

TEST_F(Chain, TamperingShowsWhereItHappened) {
  struct Case {
    const char* what;
    const char* sql;
    std::int64_t breaks;
    // The created_at of the oldest break, or null when there is none.
    Json first_break;
    // Counts the events that could be read. Deleted and unreadable rows lower it to 4, while a row
    // whose hash has the wrong length still counts.
    std::int64_t total;
  };
  // Each event is checked against the stored hash before it, so a changed e3 is one break and e4
  // still fits. Without e3, the break shows at e4. An upper-case hash breaks both e3 and e4. With
  // the clock set back, e5 sorts first: it breaks itself, and e1 no longer follows the genesis.
  // Losing the newest event leaves no break at all.
  const Case cases[] = {
      {"untouched", "SELECT 1", 0, nullptr, 5},
      {"hashed member changed", "UPDATE audit_log SET entity_name = 'x' WHERE entity_name = 'e3'", 1, stamp(3), 5},
      {"severity changed", "UPDATE audit_log SET security_severity = 'high' WHERE entity_name = 'e2'", 1, stamp(2), 5},
      {"members outside the hash changed",
       "UPDATE audit_log SET id = 'other', action = 'X', details = 'd', source_info = 's', chain_seq = chain_seq "
       "WHERE entity_name = 'e3'",
       0, nullptr, 5},
      {"middle event deleted", "DELETE FROM audit_log WHERE entity_name = 'e3'", 1, stamp(4), 4},
      {"newest event deleted", "DELETE FROM audit_log WHERE entity_name = 'e5'", 0, nullptr, 4},
      {"hash of another length: passed over, break at successor",
       "UPDATE audit_log SET event_hash = 'short' WHERE entity_name = 'e3'", 1, stamp(4), 5},
      {"hash in upper case", "UPDATE audit_log SET event_hash = upper(event_hash) WHERE entity_name = 'e3'", 2,
       stamp(3), 5},
      {"unreadable row skipped", "UPDATE audit_log SET entity_id = x'00' WHERE entity_name = 'e3'", 1, stamp(4), 4},
      {"text that is not UTF-8 skipped",
       "UPDATE audit_log SET entity_id = CAST(x'ff' AS TEXT) WHERE entity_name = 'e3'", 1, stamp(4), 4},
      // Together the two columns would hold a valid "\u00fc"; each on its own is broken.
      {"halves of one character in neighbouring columns skipped",
       "UPDATE audit_log SET id = CAST(CAST(id AS BLOB) || x'c3' AS TEXT), "
       "event_hash = CAST(x'bc' || CAST(event_hash AS BLOB) AS TEXT) WHERE entity_name = 'e3'",
       1, stamp(4), 4},
      {"clock went back", "UPDATE audit_log SET created_at = '2025-03-07 14:05:00' WHERE entity_name = 'e5'", 2,
       "2025-03-07 14:05:00", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from five fresh events, so the changes of one case do not reach the next.
    exec_ok(conn(), "DELETE FROM audit_log");
    write_five();
    exec_ok(conn(), c.sql);
    const Json r = ok("verify_audit_chain");
    EXPECT_EQ(r["chain_breaks"], c.breaks);
    EXPECT_EQ(r["first_break_at"], c.first_break);
    EXPECT_EQ(r["total_events"], c.total);
    EXPECT_EQ(r["valid"], c.breaks == 0);
  }
}

// A long trail in a database larger than the vault connection's cache is
// read in two halves at once, cut at the second of the event at the middle
// rowid (here event 4999 of 10,000). Wherever the breaks fall, at the cut
// too, the answer is that of one walk from the oldest event to the newest.
TEST_F(Chain, LongTrailBreaksFoundWhileReadingOn) {
  constexpr int kEvents = 10'000;
  auto stamp_of = trail_stamp;
  // Looks the event up by chain_seq because several cases rename events. It is called after the
  // case's SQL has run, so it returns the hash as it is then stored.
  auto hash_at = [&](int seq) {
    return rows(conn(), "SELECT event_hash FROM audit_log WHERE chain_seq = " + std::to_string(seq))[0][0];
  };
  struct Case {
    const char* what;
    std::string sql;
    std::int64_t breaks;
    Json first_break;
    std::int64_t total;
    // Differs from the default in two cases: 4999 when nothing from the cut on can be read, and
    // 9999 when the newest event has moved to an earlier time.
    int newest = kEvents;  // the chain_seq of the last verified hash
  };
  // chain_seq n is event n - 1: changing chain_seq 5000 breaks at stamp_of(4999), while deleting
  // it breaks at its successor, stamp_of(5000). In the last case the event moved to second 100
  // sorts behind e100 and fails, and so does e101 after it, which makes 2 breaks.
  const Case cases[] = {
      {"untouched", "SELECT 1", 0, nullptr, kEvents},
      {"changes in later blocks",
       "UPDATE audit_log SET entity_name = 'x' WHERE entity_name IN ('e6000', 'e9999', 'e4096')", 3, stamp_of(4096),
       kEvents},
      {"two neighbours", "UPDATE audit_log SET entity_name = 'x' WHERE entity_name IN ('e4095', 'e4096')", 2,
       stamp_of(4095), kEvents},
      // Wherever the rows are cut, a cut falls inside this run.
      {"every event of a long run", "UPDATE audit_log SET entity_name = 'x' WHERE chain_seq BETWEEN 3001 AND 6000",
       3000, stamp_of(3000), kEvents},
      // Whether a column is valid UTF-8 is checked where the event is hashed.
      {"text that is not UTF-8 at the cut, and a character's halves in neighbouring columns later on",
       "UPDATE audit_log SET entity_id = CAST(x'ff' AS TEXT) WHERE chain_seq = 5000; "
       "UPDATE audit_log SET id = CAST(CAST(id AS BLOB) || x'c3' AS TEXT), "
       "event_hash = CAST(x'bc' || CAST(event_hash AS BLOB) AS TEXT) WHERE chain_seq = 8000",
       2, stamp_of(5000), kEvents - 2},
      {"unreadable row, then deleted row",
       "UPDATE audit_log SET entity_id = x'00' WHERE entity_name = 'e5000'; "
       "DELETE FROM audit_log WHERE entity_name = 'e8000'",
       2, stamp_of(5001), kEvents - 2},
      {"the last event before the cut changed", "UPDATE audit_log SET entity_name = 'x' WHERE chain_seq = 4999", 1,
       stamp_of(4998), kEvents},
      {"the first event from the cut changed", "UPDATE audit_log SET entity_name = 'x' WHERE chain_seq = 5000", 1,
       stamp_of(4999), kEvents},
      {"the second event from the cut changed", "UPDATE audit_log SET entity_name = 'x' WHERE chain_seq = 5001", 1,
       stamp_of(5000), kEvents},
      {"only the later half changed", "UPDATE audit_log SET entity_name = 'x' WHERE chain_seq IN (7000, 9000)", 2,
       stamp_of(6999), kEvents},
      {"both halves changed: the earlier half holds the first break",
       "UPDATE audit_log SET entity_name = 'x' WHERE chain_seq IN (9000, 2000)", 2, stamp_of(1999), kEvents},
      {"the event at the cut deleted", "DELETE FROM audit_log WHERE chain_seq = 5000", 1, stamp_of(5000), kEvents - 1},
      {"the event at the cut unreadable", "UPDATE audit_log SET entity_id = x'00' WHERE chain_seq = 5000", 1,
       stamp_of(5000), kEvents - 1},
      {"the last event before the cut unreadable", "UPDATE audit_log SET entity_id = x'00' WHERE chain_seq = 4999", 1,
       stamp_of(4999), kEvents - 1},
      {"a hash of another length at the cut: passed over, break at its successor",
       "UPDATE audit_log SET event_hash = 'short' WHERE chain_seq = 5000", 1, stamp_of(5000), kEvents},
      {"a hash in upper case at the cut", "UPDATE audit_log SET event_hash = upper(event_hash) WHERE chain_seq = 5000",
       2, stamp_of(4999), kEvents},
      {"nothing readable before the cut: its first event follows the genesis",
       "UPDATE audit_log SET entity_id = x'00' WHERE chain_seq < 5000", 1, stamp_of(4999), kEvents - 4999},
      {"nothing readable from the cut on", "UPDATE audit_log SET entity_id = x'00' WHERE chain_seq >= 5000", 0, nullptr,
       4999, 4999},
      {"the newest event moved before the cut",
       "UPDATE audit_log SET created_at = '" + stamp_of(100) + "' WHERE chain_seq = 10000", 2, stamp_of(100), kEvents,
       kEvents - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, because the SQL of the case before has damaged the trail.
    write_trail(kEvents, [](int i) { return "e" + std::to_string(i); });
    exec_ok(conn(), c.sql);
    // Compares the whole answer, including the last verified hash, with the usual cache and with
    // the small one.
    EXPECT_EQ(verify_each_way(), report(c.breaks, c.first_break, hash_at(c.newest), c.total));
  }
}

// The events of one second follow the chain index, which orders them by the
// columns after chain_seq when that is missing (rows written before it
// existed). Here they are written in the reverse of that order, and the
// middle rowid falls inside a second: each second is read whole, in index
// order, on one side of the cut.
TEST_F(Chain, EventsOfOneSecondFollowTheChainIndexOnEitherSideOfTheCut) {
  // 500 seconds of 7 events make 3,500. The codes CODE_0 to CODE_6 sort as text just as they do by
  // number, which would end with an eleventh event per second: CODE_10 sorts before CODE_2.
  constexpr int kSeconds = 500, kPerSecond = 7;
  exec_ok(conn(), "DELETE FROM audit_log");
  exec_ok(conn(), "BEGIN");
  std::string previous(kGenesisHash);
  for (int s = 0; s < kSeconds; ++s) {
    // Holds the hashes of one second, since they are computed in rising order of k but inserted in
    // falling order.
    std::string hashes[kPerSecond];
    for (int k = 0; k < kPerSecond; ++k) {
      hashes[k] = commands::chain_hash(previous, commands::chain_event_text("CODE_" + std::to_string(k), "low",
                                                                            "credential", "id", "n", trail_stamp(s)));
      previous = hashes[k];
    }
    // The INSERT names no chain_seq, so the order within a second has to come from the later
    // columns. Codes and ids both rise with k, against the order of insertion.
    for (int k = kPerSecond - 1; k >= 0; --k)
      ASSERT_TRUE(
          conn().execute("INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, "
                         "event_code, security_severity, event_hash, created_at) VALUES "
                         "(?1, 'READ', 'credential', 'id', 'n', ?2, 'low', ?3, ?4)",
                         fmt::format("a{}-{}", s, k), "CODE_" + std::to_string(k), hashes[k], trail_stamp(s)));
  }
  exec_ok(conn(), "COMMIT");
  // previous is the hash of CODE_6 in the last second. That row was inserted first within its
  // second, so taking the row written last as the newest would give another hash.
  EXPECT_EQ(verify_each_way(), report(0, nullptr, previous, kSeconds * kPerSecond));
}

// An event of megabytes, first, in the middle (just after the cut between the
// halves) or last: it and the events around it are checked as ever.
TEST_F(Chain, EventLargerThanABlock) {
  constexpr int kEvents = 3'000;
  // 3 << 20 is 3,145,728 characters, all in the name of a single event.
  const std::string huge(3 << 20, 'n');
  auto stamp_of = trail_stamp;
  // Replaces the whole trail with one in which only event huge_at carries the large name.
  auto fill = [&](int huge_at) {
    write_trail(kEvents, [&](int i) { return i == huge_at ? huge : "e" + std::to_string(i); });
  };
  for (const int at : {0, 1500, kEvents - 1}) {
    struct Case {
      const char* what;
      std::string sql;
      std::int64_t breaks;
      Json first_break;
    };
    // chain_seq at + 1 is the large event itself; at and at + 2 are its neighbours. For the middle
    // position, events 1499 and 1501 break, the first at 1499. At either end one neighbour does
    // not exist and the UPDATE finds a single row: event 1 for position 0, event 2998 for position
    // 2999.
    const Case cases[] = {
        {"untouched", "SELECT 1", 0, nullptr},
        {"the large event changed",
         fmt::format("UPDATE audit_log SET entity_name = entity_name || 'x' WHERE chain_seq = {}", at + 1), 1,
         stamp_of(at)},
        {"the large event's neighbours changed",
         fmt::format("UPDATE audit_log SET entity_name = 'x' WHERE chain_seq IN ({}, {})", at, at + 2),
         at == 0 || at == kEvents - 1 ? 1 : 2, stamp_of(at == 0 ? 1 : at - 1)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("large event at {}: {}", at, c.what));
      // The previous case changed the trail, so it is written again before this one's SQL.
      fill(at);
      exec_ok(conn(), c.sql);
      const Json r = verify_each_way();
      EXPECT_EQ(r["chain_breaks"], c.breaks);
      EXPECT_EQ(r["first_break_at"], c.first_break);
      EXPECT_EQ(r["total_events"], kEvents);
    }
  }
}

TEST_F(Chain, LastVerifiedHashIsTheStoredNewest) {
  write_five();
  // The hash is read straight from the newest row, so the answer must return it exactly as stored.
  EXPECT_EQ(ok("verify_audit_chain"), report(0, nullptr, hash_of(5), 5));
}

TEST_F(Chain, TenEventsInOneSecondVerify) {
  // The clock is set once, so all ten events share one created_at and time alone cannot order
  // them. The verification still has to walk them in the order in which they were chained.
  commands::testing::set_local_timestamp("2025-03-07 14:05:09");
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(commands::record_security_event(app_.db, "CREDENTIAL_READ", "low", "credential", std::to_string(i),
                                                "", std::nullopt));
  // Plain entries around them play no part.
  ASSERT_TRUE(commands::write_audit_entry(app_.db, "copied", "credential", "x", "", std::nullopt));
  const Json r = ok("verify_audit_chain");
  // The plain entry written after them has no hash and is not counted, although the table holds
  // eleven rows.
  EXPECT_EQ(r["total_events"], 10);
  EXPECT_EQ(r["valid"], true);
}

// Text beyond ASCII is hashed as stored, and a change to it is a break.
TEST_F(Chain, TextBeyondAsciiVerifies) {
  // Characters of two, three and four UTF-8 bytes. The last name is plain ASCII, so its row can be
  // picked by name below.
  const char* names[] = {"Z\u00fcrich", "\u65e5\u672c", "\U0001F511 Schl\u00fcssel", "e4"};
  for (int i = 0; i < 4; ++i) {
    commands::testing::set_local_timestamp(stamp(i + 1));
    ASSERT_TRUE(commands::record_security_event(app_.db, "CREDENTIAL_READ", "low", "credential", "\u00e4-id", names[i],
                                                std::nullopt));
  }
  const std::string newest = rows(conn(), "SELECT event_hash FROM audit_log WHERE entity_name = 'e4'")[0][0];
  EXPECT_EQ(ok("verify_audit_chain"), report(0, nullptr, newest, 4));
  // Picks the first event by its time and changes its name but not its hash. The second event
  // still follows the stored hash, so there is one break.
  exec_ok(conn(), "UPDATE audit_log SET entity_name = 'Z\u00fcrich!' WHERE created_at = '" + stamp(1) + "'");
  const Json r = ok("verify_audit_chain");
  EXPECT_EQ(r["chain_breaks"], 1);
  EXPECT_EQ(r["first_break_at"], stamp(1));
  EXPECT_EQ(r["total_events"], 4);
}

TEST_F(Chain, AnchorIsSignedWithTheFieldKeyOverTheDocumentedText) {
  write_five();
  // Written after e5 but without a hash, so the anchor must still name e5 and count 5 events.
  ASSERT_TRUE(commands::write_audit_entry(app_.db, "copied", "credential", "x", "", std::nullopt));
  // A day after the events, so that exported_at and last_timestamp cannot be mistaken for each
  // other.
  commands::testing::set_local_timestamp("2025-03-08 09:00:00");
  const Json a = ok("export_audit_anchor");
  ASSERT_TRUE(a.is_object());
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"exported_at", "last_hash", "last_timestamp", "signature",
                                             "total_events", "version"}));
  EXPECT_EQ(a["exported_at"], "2025-03-08 09:00:00");
  EXPECT_EQ(a["last_hash"], hash_of(5));
  EXPECT_EQ(a["last_timestamp"], stamp(5));
  EXPECT_EQ(a["total_events"], 5);
  EXPECT_EQ(a["version"], 1);
  // The signature covers the last hash, its time and the count, joined by bars; here the text ends
  // in |2025-03-07 14:05:05|5.
  const std::string signed_text = hash_of(5) + "|" + stamp(5) + "|5";
  // Python computes the HMAC-SHA256 with the field key on its own, so a mistake in the program's
  // signing code cannot confirm itself.
  const std::string want = python("import hmac, hashlib\nprint(hmac.new(bytes.fromhex('" +
                                  core::hex_encode(key_.span()) + "'), " + py_bytes(signed_text) +
                                  ", hashlib.sha256).hexdigest())\n");
  EXPECT_EQ(a["signature"], want);

  Json confirmed = Json::object();
  confirmed["anchored_at"] = stamp(5);
  confirmed["anchored_events"] = 5;
  confirmed["valid"] = true;
  EXPECT_EQ(verify_anchor(a), confirmed);

  // Not signed, not read back: version, exported_at; upper-case hex is accepted.
  Json b = a;
  b["version"] = 2;
  b.erase("exported_at");
  b["signature"] = python("print('" + want + "'.upper())");
  EXPECT_EQ(verify_anchor(b), confirmed);
}

TEST_F(Chain, AnchorOutcomes) {
  write_five();
  const Json a = ok("export_audit_anchor");
  Json mismatch = Json::object();
  mismatch["reason"] = "Signatur ungueltig \u2013 Anker wurde manipuliert oder mit anderem Tresor erstellt";
  mismatch["valid"] = false;
  Json not_found = Json::object();
  not_found["reason"] = "Anker-Hash nicht in der DB gefunden \u2013 Audit-Log wurde manipuliert";
  not_found["valid"] = false;

  // The three signed members, each edited alone: the count goes from 5 to 6 and the texts gain a
  // 0. Even the edited last_hash reports a signature mismatch, not a missing hash, because the
  // signature is checked before the database is searched.
  for (const char* member : {"total_events", "last_timestamp", "last_hash"}) {
    SCOPED_TRACE(member);
    Json edited = a;
    if (edited[member].is_number()) {
      edited[member] = 6;
    } else {
      edited[member] = edited[member].get<std::string>() + "0";
    }
    EXPECT_EQ(verify_anchor(edited), mismatch);
  }
  // Cut back behind the anchor: the newest event is gone.
  exec_ok(conn(), "DELETE FROM audit_log WHERE entity_name = 'e5'");
  // The four events left still form an unbroken chain, so the chain check alone cannot notice that
  // the end was cut off. The anchor can, since its hash is no longer found.
  EXPECT_EQ(ok("verify_audit_chain")["valid"], true);
  EXPECT_EQ(verify_anchor(a), not_found);
}

TEST_F(Chain, AnchorAfterAPasswordChangeFailsItsSignatureWhileTheChainStaysValid) {
  write_five();
  // Exported under the old field key, which is replaced on the next line.
  const Json a = ok("export_audit_anchor");
  **app_.field_key.lock() = core::random_key();  // what a password change leaves behind
  EXPECT_EQ(verify_anchor(a)["valid"], false);
  EXPECT_EQ(verify_anchor(a)["reason"],
            "Signatur ungueltig \u2013 Anker wurde manipuliert oder mit anderem Tresor erstellt");
  // The chain hashes are made without a key, so the new field key does not affect them, and an
  // anchor exported now is signed with it and confirmed.
  EXPECT_EQ(ok("verify_audit_chain")["valid"], true);
  EXPECT_EQ(ok("verify_audit_anchor", args({{"anchorJson", ok("export_audit_anchor").dump()}}))["valid"], true);
}

TEST_F(Chain, AnchorRefusals) {
  write_five();
  const Json a = ok("export_audit_anchor");
  // Returns the valid anchor as text with one member replaced. A discarded value stands for
  // removing the member, because null is itself one of the values tried below.
  auto with = [&](const char* member, Json value) {
    Json j = a;
    if (value.is_discarded()) {
      j.erase(member);
    } else {
      j[member] = std::move(value);
    }
    return j.dump();
  };
  const Json gone(Json::value_t::discarded);
  struct Case {
    std::string anchor;
    std::string error;
  };
  // The count must be written as an integer that fits 64 bits with a sign: 5.0, 12.0 and 1e3 parse
  // as floating point, and 9223372036854775808 is one above the largest value. A signature of
  // three digits or with letters outside hex is refused as an error.
  const Case cases[] = {
      {"[]", "last_hash fehlt"},
      {"\"text\"", "last_hash fehlt"},
      {with("last_hash", gone), "last_hash fehlt"},
      {with("last_hash", 5), "last_hash fehlt"},
      {with("last_timestamp", nullptr), "last_timestamp fehlt"},
      {with("total_events", gone), "total_events fehlt"},
      {with("total_events", "5"), "total_events fehlt"},
      {with("total_events", 5.0), "total_events fehlt"},
      {R"({"last_hash":"a","last_timestamp":"b","total_events":12.0,"signature":"00"})", "total_events fehlt"},
      {R"({"last_hash":"a","last_timestamp":"b","total_events":1e3,"signature":"00"})", "total_events fehlt"},
      {R"({"last_hash":"a","last_timestamp":"b","total_events":9223372036854775808,"signature":"00"})",
       "total_events fehlt"},
      {with("signature", gone), "E_NOT_FOUND: signature missing"},
      {with("signature", true), "E_NOT_FOUND: signature missing"},
      {with("signature", "abc"), "E_VALIDATION: invalid signature"},
      {with("signature", "zz"), "E_VALIDATION: invalid signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anchor);
    EXPECT_EQ(err("verify_audit_anchor", args({{"anchorJson", c.anchor}})), c.error);
  }
  const std::string bad_json = err("verify_audit_anchor", args({{"anchorJson", "{"}}));
  // rfind with position 0 tests for a prefix. The parser's own text follows it, so the next check
  // only asks that there is some.
  EXPECT_EQ(bad_json.rfind("E_VALIDATION: anchor JSON invalid: ", 0), 0u) << bad_json;
  EXPECT_GT(bad_json.size(), std::string("E_VALIDATION: anchor JSON invalid: ").size());
  // The argument is missing altogether, so the call is refused with the message for a missing key
  // and not with an anchor error.
  EXPECT_EQ(err("verify_audit_anchor"),
            "invalid args `anchorJson` for command `verify_audit_anchor`: command verify_audit_anchor missing required "
            "key anchorJson");
  // A negative count is signed as such (with its minus sign).
  EXPECT_EQ(verify_anchor(Json::parse(with("total_events", -1)))["valid"], false);

  // A different signature length is a mismatch, not an error.
  EXPECT_EQ(verify_anchor(Json::parse(with("signature", "00")))["valid"], false);

  drop_field_key();
  // Signing and checking both need the field key, so both commands refuse, even with an anchor
  // that was valid a moment ago.
  EXPECT_EQ(err("verify_audit_anchor", args({{"anchorJson", a.dump()}})), "VAULT_LOCKED");
  EXPECT_EQ(err("export_audit_anchor"), "VAULT_LOCKED");
}

TEST_F(Chain, WithoutAVaultOrWithPoisonedLocks) {
  write_five();
  // Taken while the vault is still open; the export itself fails once it is closed.
  const Json a = ok("export_audit_anchor");
  close_vault();
  EXPECT_EQ(err("verify_audit_chain"), "DB not open");
  EXPECT_EQ(err("export_audit_anchor"), "DB not open");
  // The database is needed only once the signature has matched.
  EXPECT_EQ(err("verify_audit_anchor", args({{"anchorJson", a.dump()}})), "DB not open");
  Json forged = a;
  // The edited count no longer fits the signature, so the answer is a mismatch even without a
  // database.
  forged["total_events"] = 99;
  EXPECT_EQ(verify_anchor(forged)["valid"], false);
  app_.field_key.poison_for_test();
  // The database is still closed here, yet the poisoned key lock is what gets reported, because
  // the key is needed first.
  EXPECT_EQ(err("verify_audit_anchor", args({{"anchorJson", a.dump()}})),
            "poisoned lock: another task failed inside");
  app_.db.poison_for_test();
  // The poisoned database lock is reported ahead of the closed database, which gave DB not open
  // for the same command above.
  EXPECT_EQ(err("verify_audit_chain"), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace brisel::test
