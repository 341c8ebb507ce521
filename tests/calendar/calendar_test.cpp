// The expiry calendar through the dispatcher on a real vault, with the clock
// fixed (today is 2026-12-14 local) and the zone set.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "commands/calendar/calendar.hpp"
#include "json/answer_text.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Fills a vault with rows through small insert helpers, asks for the calendar through ok() and
// err(), and compares the JSON entries that come back. Dates are either literals or day_text
// offsets from the fixed day, so the expected day counts are constants. Two tests also call
// collect_calendar_entries directly and hold the command's answer against the collected entries,
// one for the order and one for the exact text.
class Calendar : public RecordVault {
 protected:
  // An empty argument object asks for the full list, trash entries included.
  Json entries(Json a = Json::object()) { return ok("get_expiry_calendar", std::move(a)); }
  // The one entry of `id`, or null when it is not listed.
  Json entry(const std::string& id, Json a = Json::object()) {
    Json found;
    // The whole list is fetched for each lookup, and of two entries with one id the last would
    // win, so the tests give rows of different sources different ids.
    for (const auto& e : entries(std::move(a)))
      if (e["entity_id"] == id) found = e;
    return found;
  }
  // A failing ASSERT_TRUE leaves only this helper, not the calling test, which then goes on
  // without the row.
  void license(const std::string& id, const std::string& expires, const std::string& tenant = "t1",
               const std::string& name = "Office") {
    ASSERT_TRUE(conn().execute("INSERT INTO licenses (id, tenant_id, software_name, expires_at) VALUES (?1, ?2, ?3, ?4)",
                               id, tenant, name, expires));
  }
  // An empty tenant is stored as NULL. The subject is built from the id, so ticket k15 is listed
  // as "Ticket: Drucker k15".
  void ticket(const std::string& id, const std::optional<std::string>& tenant, const std::string& updated,
              const std::string& status = "open") {
    ASSERT_TRUE(conn().execute(
        "INSERT INTO tickets (id, tenant_id, subject, status, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)", id, tenant,
        "Drucker " + id, status, updated));
  }
  // A trash row as a delete writes it: the snapshot encrypted under the field key.
  std::string trash_row(const std::string& type, const std::string& entity_id, const std::string& snapshot,
                        const std::string& expires) {
    const std::string id = core::uuid_v4();
    auto payload = commands::encrypt_trash_payload(snapshot, key_);
    // EXPECT instead of ASSERT, because ASSERT macros work only in functions that return void.
    EXPECT_TRUE(conn().execute("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES "
                               "(?1, ?2, ?3, ?4, ?5)",
                               id, type, entity_id, *payload, expires));
    // The calendar lists a trash entry under the id of its trash row, not under the id of the
    // deleted record, so callers need this one to find it.
    return id;
  }
  // With enforcement on, SQLite would refuse a row whose tenant_id names no tenant.
  void orphans_allowed() { sql("PRAGMA foreign_keys = OFF"); }
};

TEST_F(Calendar, EmptyVaultAnswersEmptyList) {
  EXPECT_EQ(entries(), Json::array());
  EXPECT_EQ(ok("get_snoozed_entries"), Json::array());
}

// A licence date must be a whole date and nothing else: a time part, a leading space, a day that
// does not exist or a plain word keeps the licence off the list. Readable dates come back in ISO
// form whatever form was stored.
TEST_F(Calendar, LicenceStatusFollowsTheDaysLeftAndOnlyWholeDateTexts) {
  struct Case {
    std::string stored;
    std::optional<std::string> expires;  // none: not listed
    std::int64_t days;
    std::string status;
  };
  // The cases sit on both sides of each limit: -1 is expired and 0 red, 29 red and 30 yellow, 89
  // yellow and 90 green. Dotted and slashed dates are read day first, so 14/1/2027 is 14 January,
  // 31 days ahead. 31.12.2030 is 1478 days ahead: 1461 for the four years up to 2030-12-14, which
  // hold one leap day, and 17 more.
  const std::vector<Case> cases = {
      {day_text(0), day_text(0), 0, "red"},          {day_text(29), day_text(29), 29, "red"},
      {day_text(30), day_text(30), 30, "yellow"},    {day_text(89), day_text(89), 89, "yellow"},
      {day_text(90), day_text(90), 90, "green"},     {day_text(-1), day_text(-1), -1, "expired"},
      {"14.12.2026", "2026-12-14", 0, "red"},        {"31.12.2030", "2030-12-31", 1478, "green"},
      {"14/1/2027", "2027-01-14", 31, "yellow"},     {"2030-12-31 00:00", std::nullopt, 0, ""},
      {" 2030-12-31", std::nullopt, 0, ""},          {"2030-02-30", std::nullopt, 0, ""},
      {"soon", std::nullopt, 0, ""},
  };
  // All rows are stored before the first lookup, so the unreadable ones are in the table while the
  // readable ones are listed.
  for (std::size_t i = 0; i < cases.size(); ++i) license("l" + std::to_string(i), cases[i].stored);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const Json e = entry("l" + std::to_string(i));
    SCOPED_TRACE(c.stored);
    if (!c.expires) {
      EXPECT_TRUE(e.is_null()) << e.dump();
      continue;
    }
    ASSERT_TRUE(e.is_object());
    EXPECT_EQ(e["expires_at"], *c.expires);
    EXPECT_EQ(e["days_remaining"], c.days);
    EXPECT_EQ(e["status"], c.status);
  }
  // Every member in its order, none null.
  const Json e = entry("l0");
  EXPECT_EQ(keys(e), (std::vector<std::string>{"entity_type", "entity_id", "name", "tenant_name", "tenant_id",
                                               "expires_at", "days_remaining", "status", "icon_hint"}));
  EXPECT_EQ(e["entity_type"], "license");
  EXPECT_EQ(e["name"], "Office");
  EXPECT_EQ(e["tenant_name"], "Kunde");
  EXPECT_EQ(e["tenant_id"], "t1");
  EXPECT_EQ(e["icon_hint"], "shield");
}

// A contract is listed under its cancellation date or, when that is NULL, under the start date
// plus the duration in months. A deadline that cannot be read does not fall back to the term:
// c-nodate has a usable start and duration and is still left out.
TEST_F(Calendar, ContractDeadlineOrEndOfFirstTerm) {
  // Only c-deadline and c-term are listed. The others lack a usable term (zero, NULL, a dotted
  // start date), run past the year 9999, or, like c-bad, hold text as the duration, which drops
  // the row although its deadline can be read.
  sql("INSERT INTO contracts (id, tenant_id, title, next_cancellation_date, start_date, duration_months) VALUES "
      "('c-deadline', 't1', 'Wartung', '2027-03-31', '2024-01-01', 12),"
      "('c-nodate', 't1', 'Kaputt', 'bald', '2024-01-01', 12),"
      "('c-term', 't1', 'Miete', NULL, '2024-01-31', 1),"
      "('c-zero', 't1', 'Null', NULL, '2024-01-31', 0),"
      "('c-null', 't1', 'Offen', NULL, '2024-01-31', NULL),"
      "('c-dotted', 't1', 'Punkt', NULL, '31.01.2024', 1),"
      "('c-far', 't1', 'Ewig', NULL, '9999-12-31', 1),"
      "('c-bad', 't1', 'Text', '2027-01-01', '2024-01-01', 'x')");
  const Json list = entries();
  std::map<std::string, Json> by_id;
  for (const auto& e : list) by_id[e["entity_id"].get<std::string>()] = e;
  // The size is checked before the lookups below, since operator[] on the map adds a null entry
  // for a missing id.
  EXPECT_EQ(by_id.size(), 2u) << list.dump();
  EXPECT_EQ(by_id["c-deadline"]["expires_at"], "2027-03-31");
  EXPECT_EQ(by_id["c-deadline"]["icon_hint"], "scroll");
  // One month after 31 January is held to the last day of February, the 29th in the leap year
  // 2024.
  EXPECT_EQ(by_id["c-term"]["expires_at"], "2024-02-29");
  EXPECT_EQ(by_id["c-term"]["status"], "expired");
}

TEST_F(Calendar, InfrastructureIconsAndPasswordRotation) {
  // The type is compared with its case: "domain" gives the globe, while "Domain" gets the same
  // server icon as a row with no type.
  sql("INSERT INTO infrastructure (id, tenant_id, name, type, expires_at) VALUES "
      "('i-dom', 't1', 'kunde.de', 'domain', '2027-01-10'), ('i-ssl', 't1', 'Zertifikat', 'ssl', '2027-01-10'),"
      "('i-cap', 't1', 'Kunde.DE', 'Domain', '2027-01-10'), ('i-null', 't1', 'Switch', NULL, '2027-01-10')");
  // The due date is the day of the last change plus the rotation days: 2025-01-01 plus 90 days (31
  // + 28 + 31) is 2025-04-01. Unlike a licence date, the change date may carry a time, after a
  // space or a T.
  sql("INSERT INTO credentials (id, tenant_id, name, password_changed_at, rotation_days) VALUES "
      "('p-rot', 't1', 'Router', '2025-01-01 08:00:00', 90), ('p-iso', 't1', 'Mail', '2026-12-01T10:00:00', 30),"
      "('p-none', 't1', 'Ohne', '2025-01-01', 0), ('p-dot', 't1', 'Punkt', '01.01.2025', 90),"
      "('p-huge', 't1', 'Riesig', '2025-01-01', 2147483647)");
  const Json list = entries();
  std::map<std::string, Json> by_id;
  for (const auto& e : list) by_id[e["entity_id"].get<std::string>()] = e;
  EXPECT_EQ(by_id["i-dom"]["icon_hint"], "globe");
  EXPECT_EQ(by_id["i-ssl"]["icon_hint"], "lock");
  EXPECT_EQ(by_id["i-cap"]["icon_hint"], "server");
  EXPECT_EQ(by_id["i-null"]["icon_hint"], "server");
  EXPECT_EQ(by_id["p-rot"]["expires_at"], "2025-04-01");
  EXPECT_EQ(by_id["p-rot"]["name"], "PW: Router");
  EXPECT_EQ(by_id["p-rot"]["icon_hint"], "key");
  EXPECT_EQ(by_id["p-rot"]["entity_type"], "credential");
  EXPECT_EQ(by_id["p-iso"]["expires_at"], "2026-12-31");
  // No rotation period, a dotted change date, and a due date beyond the calendar give none.
  EXPECT_EQ(by_id.count("p-none") + by_id.count("p-dot") + by_id.count("p-huge"), 0u) << list.dump();
}

TEST_F(Calendar, TrashEntriesAreNamedFromTheirSnapshotAndCanBeLeftOut) {
  const auto sealed = trash_row("credential", "c1", R"({"id":"c1","name":"Router"})", "2027-01-13 10:00:00");
  const auto plain_id = core::uuid_v4();
  // This payload is stored unencrypted, so its title can be read for the name.
  ASSERT_TRUE(conn().execute("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES "
                             "(?1, 'contracts', 'k1', ?2, '2027-01-13T09:00:00')",
                             plain_id, std::string(R"({"id":"k1","title":"Wartung"})")));
  const Json e = entry(sealed);
  ASSERT_TRUE(e.is_object());
  // The payload is encrypted and the calendar does not open it.
  EXPECT_EQ(e["name"], "\xF0\x9F\x97\x91 credential: Eintrag");
  EXPECT_EQ(e["entity_type"], "trash");
  EXPECT_EQ(e["expires_at"], "2027-01-13");
  // From 2026-12-14 to 2027-01-13 is 30 days; the time of day in the stored text plays no part.
  EXPECT_EQ(e["days_remaining"], 30);
  EXPECT_EQ(e["tenant_name"], "");
  EXPECT_EQ(e["tenant_id"], "");
  EXPECT_EQ(e["icon_hint"], "trash");
  // The import undo's plural table name is shown as the entity word.
  EXPECT_EQ(entry(plain_id)["name"], "\xF0\x9F\x97\x91 contract: Wartung");

  // A null flag counts as not given, and the default is to include the trash. A value of the wrong
  // type is refused with the argument's name in the message.
  EXPECT_EQ(entries(args({{"includeTrash", nullptr}})).size(), 2u);
  EXPECT_EQ(entries(args({{"includeTrash", true}})).size(), 2u);
  EXPECT_EQ(entries(args({{"includeTrash", false}})), Json::array());
  EXPECT_NE(err("get_expiry_calendar", args({{"includeTrash", "no"}})).find("includeTrash"), std::string::npos);
}

// A ticket has no expiry. Its date is the day of the last change, and days_remaining is its age as
// a negative number, which has its own status steps: 7 days is yellow, 15 red and 31 expired.
TEST_F(Calendar, TicketsAgeFromTheirLastChange) {
  // k6 is one day too young to be listed, k-closed is old enough but closed, and the date of k-odd
  // cannot be read.
  ticket("k6", "t1", day_text(-6) + " 09:00:00");
  ticket("k7", "t1", day_text(-7) + " 09:00:00", "in_progress");
  ticket("k15", "t1", day_text(-15) + "T09:00:00", "waiting");
  ticket("k31", std::nullopt, day_text(-31));
  ticket("k-closed", "t1", day_text(-40), "closed");
  ticket("k-odd", "t1", "vorgestern");
  struct Case {
    std::string id;
    std::int64_t days;
    std::string status, icon;
  };
  for (const auto& c : std::vector<Case>{{"k7", -7, "yellow", "ticket-in_progress"},
                                         {"k15", -15, "red", "ticket-waiting"},
                                         {"k31", -31, "expired", "ticket-open"}}) {
    const Json e = entry(c.id);
    ASSERT_TRUE(e.is_object()) << c.id;
    EXPECT_EQ(e["days_remaining"], c.days) << c.id;
    EXPECT_EQ(e["status"], c.status) << c.id;
    EXPECT_EQ(e["icon_hint"], c.icon) << c.id;
  }
  EXPECT_EQ(entry("k15")["expires_at"], day_text(-15));
  EXPECT_EQ(entry("k15")["name"], "Ticket: Drucker k15");
  EXPECT_EQ(entry("k15")["tenant_name"], "Kunde");
  EXPECT_EQ(entry("k31")["tenant_name"], "");
  EXPECT_EQ(entry("k31")["tenant_id"], "");
  // Only k7, k15 and k31 remain of the six rows.
  EXPECT_EQ(entries().size(), 3u);
}

// Licences and credentials are listed only when their tenant exists. A ticket may have no tenant
// at all, so one that points to a missing tenant stays, with its stored tenant_id and an empty
// tenant name.
TEST_F(Calendar, RecordsOfAMissingTenantAreLeftOutButTicketsStay) {
  orphans_allowed();
  license("l-gone", "2027-01-01", "t-gone");
  sql("INSERT INTO credentials (id, tenant_id, name, password_changed_at, rotation_days) VALUES "
      "('p-gone', 't-gone', 'Alt', '2026-12-01', 30)");
  // Ten days old, so age alone would not keep the ticket off the list.
  ticket("k-gone", "t-gone", day_text(-10));
  const Json list = entries();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["entity_id"], "k-gone");
  EXPECT_EQ(list[0]["tenant_name"], "");
  EXPECT_EQ(list[0]["tenant_id"], "t-gone");
}

// Entries with the same date are ordered by source, with licences before contracts and tickets
// last, and within a source by the stored date text.
TEST_F(Calendar, EqualDatesKeepTheSourceOrder) {
  const std::string day = day_text(-8);
  // The rows for this day go in as ticket, contract, licence, the reverse of the expected order,
  // so insertion order cannot produce the right answer by chance.
  ticket("k1", "t1", day + " 08:00:00");
  sql("INSERT INTO contracts (id, tenant_id, title, next_cancellation_date) VALUES ('c1', 't1', 'Wartung', '" + day +
      "')");
  license("l1", day);
  license("l0", day_text(-20));
  // One day in two stored forms: within the source the stored texts give the order.
  license("l-dotted", "31.12.2030");
  // As text "2030-12-31" sorts before "31.12.2030", so l-iso comes first although it is inserted
  // second.
  license("l-iso", "2030-12-31");
  // Both purge times fall on the same day, so only the hour in the stored text can put the earlier
  // one first.
  const auto late = trash_row("license", "x1", "{}", "2030-12-31 10:00:00");
  const auto early = trash_row("license", "x2", "{}", "2030-12-31 09:00:00");
  std::vector<std::string> ids;
  for (const auto& e : entries()) ids.push_back(e["entity_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"l0", "l1", "c1", "k1", "l-iso", "l-dotted", early, late}));
}

// A generated vault with dates of every stored form, many on the same days:
// the answer is the collected entries as calendar_entry_json gives them, and
// those are ordered by date text, then source, then stored date text.
TEST_F(Calendar, AnswerIsTheEntriesOrderedByDateSourceAndStoredText) {
  // A fixed seed gives std::mt19937 the same number sequence with each standard library. The
  // remainder is used in place of a standard distribution, whose results may differ between
  // libraries.
  std::mt19937 rng(20261214);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // A day near today in one of the stored forms (or none that reads).
  auto stored_day = [&](bool with_time) {
    // The days run from 10 before today to 29 after it, 40 in all, so the many rows made below
    // share dates often.
    const auto day = *dates::CivilDate::from_days(dates::local_today().days() + std::chrono::days(pick(40) - 10));
    const std::string iso = day.iso_text();
    const std::string y = iso.substr(0, 4), m = iso.substr(5, 2), d = iso.substr(8, 2);
    auto unpadded = [](const std::string& t) { return t[0] == '0' ? t.substr(1) : t; };
    std::string text;
    // One text in six is unreadable and two in six are plain ISO dates; the rest are dotted,
    // slashed or ISO without leading zeros.
    switch (pick(6)) {
      case 0: text = d + "." + m + "." + y; break;
      case 1: text = unpadded(d) + "/" + unpadded(m) + "/" + y; break;
      case 2: text = y + "-" + unpadded(m) + "-" + unpadded(d); break;
      case 3: text = pick(2) ? "2027-02-30" : "bald"; break;
      default: text = iso;
    }
    // Tickets get a time, either a full hour from 00 to 09 after a space or 12:30 after a T.
    if (with_time) text += pick(2) ? " 0" + std::to_string(pick(10)) + ":00:00" : "T12:30:00";
    return text;
  };
  const std::string tenants[] = {"t1", "t2"};
  std::map<std::string, std::string> stored;  // id -> the stored date text the order reads
  for (int i = 0; i < 120; ++i) {
    const std::string n = std::to_string(i);
    const std::string lic = stored_day(false);
    license("l" + n, lic, tenants[pick(2)], "Lizenz " + std::to_string(pick(5)));
    stored["l" + n] = lic;
    const std::string inf = stored_day(false);
    ASSERT_TRUE(
        conn().execute("INSERT INTO infrastructure (id, tenant_id, name, type, expires_at) VALUES (?1, ?2, ?3, "
                       "?4, ?5)",
                       "i" + n, tenants[pick(2)], "Gerät", pick(2) ? "ssl" : "domain", inf));
    stored["i" + n] = inf;
    // About half the contracts carry a deadline, the others a term of 12 months.
    if (pick(2)) {
      const std::string deadline = stored_day(false);
      ASSERT_TRUE(
          conn().execute("INSERT INTO contracts (id, tenant_id, title, next_cancellation_date) VALUES (?1, "
                         "?2, 'Vertrag', ?3)",
                         "c" + n, tenants[pick(2)], deadline));
      stored["c" + n] = deadline;
    } else {
      // The start lies 400 to 361 days back, so a term of 12 months ends between 35 days ago and 4
      // days ahead, amid the other dates.
      const std::string start = day_text(pick(40) - 400);
      ASSERT_TRUE(
          conn().execute("INSERT INTO contracts (id, tenant_id, title, start_date, duration_months) VALUES "
                         "(?1, ?2, 'Vertrag', ?3, 12)",
                         "c" + n, tenants[pick(2)], start));
      // The tie-break for such a contract is its stored start date, not the end date worked out
      // from it.
      stored["c" + n] = start;
    }
    // Changed up to 39 days ago with a period of 1 to 30 days, so the due dates also fall on both
    // sides of today.
    ASSERT_TRUE(
        conn().execute("INSERT INTO credentials (id, tenant_id, name, password_changed_at, rotation_days) "
                       "VALUES (?1, ?2, 'Zugang', ?3, ?4)",
                       "p" + n, tenants[pick(2)], day_text(-pick(40)) + " 08:00:00", 1 + pick(30)));
    ticket("k" + n, pick(4) ? std::optional<std::string>(tenants[pick(2)]) : std::nullopt, stored_day(true),
           pick(2) ? "open" : "waiting");
    const std::string purge = day_text(pick(40) - 10) + " 1" + std::to_string(pick(10)) + ":00:00";
    // Keyed by the id that trash_row returns, since that is the entity_id of the listed entry.
    stored[trash_row("license", "x" + n, pick(2) ? R"({"name":"Alt"})" : "{}", purge)] = purge;
  }

  const auto today = dates::local_today();
  for (const bool trash : {true, false}) {
    // The handle from lock_vault_db ends with the lambda, before entries() further down goes
    // through the dispatcher to the same vault.
    auto collected = [&] {
      auto db = lock_vault_db(app_);
      EXPECT_TRUE(db);
      return commands::collect_calendar_entries(db->conn, trash, today);
    }();
    ASSERT_TRUE(collected) << collected.error();
    const auto& got = *collected;
    // Guards against a check over an almost empty list. Without trash and tickets there are 480
    // rows, of which some 50 have an unreadable date.
    EXPECT_GT(got.size(), 400u);

    // The position in this list is the rank of the source among entries with equal dates.
    const std::vector<std::string> sources = {"license", "contract", "infrastructure", "credential", "trash", "ticket"};
    auto source_of = [&](const commands::CalendarEntry& e) {
      return std::find(sources.begin(), sources.end(), e.entity_type) - sources.begin();
    };
    // Credentials and tickets yield an empty text, so two of them with the same date count as
    // equal here and may stand in either order.
    auto stored_of = [&](const commands::CalendarEntry& e) {
      auto it = stored.find(e.entity_id);
      return e.entity_type == "credential" || e.entity_type == "ticket" || it == stored.end() ? std::string()
                                                                                              : it->second;
    };
    auto before = [&](const commands::CalendarEntry& a, const commands::CalendarEntry& b) {
      if (a.expires_at != b.expires_at) return a.expires_at < b.expires_at;
      if (source_of(a) != source_of(b)) return source_of(a) < source_of(b);
      return stored_of(a) < stored_of(b);
    };
    // is_sorted fails when an entry ranks before its predecessor; entries that tie under this
    // comparison pass in any order.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), before));

    Json expected = Json::array();
    for (const auto& e : got) expected.push_back(commands::calendar_entry_json(e));
    // This comparison is exact, so the order among tied entries must also be the same in both
    // calls.
    EXPECT_EQ(entries(args({{"includeTrash", trash}})), expected);
  }
}

// One failing source fails the whole command, with the database's own message and no partial list,
// although the licence could be read.
TEST_F(Calendar, MissingTableAnswersTheDatabaseText) {
  license("l1", "2027-01-01");
  sql("DROP TABLE tickets");
  EXPECT_EQ(err("get_expiry_calendar"), "no such table: tickets");
}

TEST_F(Calendar, EveryCommandNeedsTheOpenVault) {
  lock_vault();
  for (const char* cmd : {"get_expiry_calendar", "get_snoozed_entries", "export_calendar_ics", "get_insights"})
    EXPECT_EQ(err(cmd), "E_AUTH: database not open") << cmd;
  // The snooze commands get complete arguments, so that the locked vault is the only ground for
  // refusing them.
  EXPECT_EQ(err("snooze_calendar_entry",
                args({{"input", {{"entity_type", "license"}, {"entity_id", "a"}, {"snooze_until", "permanent"}}}})),
            "E_AUTH: database not open");
  EXPECT_EQ(err("unsnooze_calendar_entry", args({{"entityType", "license"}, {"entityId", "a"}})),
            "E_AUTH: database not open");
}

// The answer is sent as text written entry by entry; it is byte for byte the
// dump of the entries' JSON objects, over texts that need escaping or are no
// valid UTF-8, in every source, in the tenant's name and in a long list.
TEST_F(Calendar, AnswerTextIsTheDumpOfTheEntryObjects) {
  // Covers quotes and backslashes, control characters, valid multi-byte text, a broken two-byte
  // sequence, a stray byte, a truncated sequence and an encoded surrogate.
  const std::string odd[] = {"Zitat \" und \\ Pfad", "Zeile\nneu\tTab\x01",    "Gerät Straße \xF0\x9F\x97\x91",
                             "kaputt \xC3\x28 \xFF", "abgeschnitten \xE2\x82", "Surrogat \xED\xA0\x80 \x7f"};
  // The quote in the tenant's id and the invalid bytes in its name carry the same trouble into the
  // tenant members.
  sql("INSERT INTO tenants (id, name) VALUES ('t\"3', 'Kunde \\ \xC0\xAF \"Ä\"')");
  const std::string tenants[] = {"t1", "t\"3"};
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    const std::string& name = odd[i % 6];
    const std::string& tenant = tenants[i % 2];
    // The odd text is part of the id as well, so entity_id needs escaping too.
    license("l" + n + name, day_text(i - 20), tenant, name);
    ASSERT_TRUE(
        conn().execute("INSERT INTO contracts (id, tenant_id, title, next_cancellation_date) VALUES (?1, ?2, ?3, ?4)",
                       "c" + n, tenant, name, day_text(40 - i)));
    ASSERT_TRUE(conn().execute(
        "INSERT INTO infrastructure (id, tenant_id, name, type, expires_at) VALUES (?1, ?2, ?3, 'ssl', ?4)", "i" + n,
        tenant, name, day_text(i % 7)));
    ASSERT_TRUE(conn().execute(
        "INSERT INTO credentials (id, tenant_id, name, password_changed_at, rotation_days) VALUES (?1, ?2, ?3, ?4, 30)",
        "p" + n, tenant, name, day_text(-i) + " 08:00:00"));
    // At least 7 days old, so that each of the 60 tickets is listed; every third one has no
    // tenant.
    ASSERT_TRUE(conn().execute(
        "INSERT INTO tickets (id, tenant_id, subject, status, updated_at) VALUES (?1, ?2, ?3, 'open', ?4)", "k" + n,
        i % 3 ? std::optional<std::string>(tenant) : std::nullopt, name, day_text(-7 - i) + " 09:00:00"));
    // The replacing error handler is needed because dump throws on invalid UTF-8 by default.
    trash_row("license", "x" + n,
              Json{{"name", i % 2 ? name : "Alt"}}.dump(-1, ' ', false, Json::error_handler_t::replace),
              day_text(i % 5) + " 10:00:00");
  }
  for (const bool trash : {true, false}) {
    // This block ends the use of the database handle before get_expiry_calendar opens the vault
    // itself.
    std::vector<commands::CalendarEntry> entries;
    {
      auto db = lock_vault_db(app_);
      ASSERT_TRUE(db);
      auto collected = commands::collect_calendar_entries(db->conn, trash, dates::local_today());
      ASSERT_TRUE(collected) << collected.error();
      entries = std::move(*collected);
    }
    // Five sources of 60 rows give 300 entries without the trash, and the trash adds 60.
    EXPECT_GT(entries.size(), 290u);
    Json objects = Json::array();
    for (const auto& e : entries) objects.push_back(commands::calendar_entry_json(e));
    auto answer = commands::get_expiry_calendar(app_, trash);
    ASSERT_TRUE(answer) << answer.error();
    // Invalid bytes become U+FFFD on both sides, so the written text must replace them in the same
    // places as the library does.
    EXPECT_EQ(answer_text(*answer), objects.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace brisel::test
