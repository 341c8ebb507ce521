// The activity feed: age texts at their boundaries with a fixed clock, local
// time for security events, and the per-tenant selection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "commands/trash/activity.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using namespace commands;
using namespace std::chrono;

// Stands for "now" in all tests here, 14:07 UTC, so the ages do not depend on the day of the run.
const SysSeconds kNow = sys_days(year(2024) / 3 / 12) + hours(14) + minutes(7);

// Each unit is cut down, not rounded: 3599 s is 59 minutes and 86399 s is 23 hours. From 7 days
// (604800 s) on the date is shown, here 12 March minus 7 days. A time in the future reads as just
// now.
TEST(ActivityAge, TextsAtTheirBoundaries) {
  const struct {
    std::int64_t elapsed;
    const char* text;
  } cases[] = {
      {-5, "gerade eben"},           {59, "gerade eben"},         {60, "vor 1 Min."},
      {3599, "vor 59 Min."},         {3600, "vor 1 Std."},        {86399, "vor 23 Std."},
      {86400, "vor 1 Tagen"},        {604799, "vor 6 Tagen"},     {604800, "05.03.2024 14:07"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time_ago(kNow - seconds(c.elapsed), kNow), c.text) << c.elapsed;
}

TEST(ActivityAge, ParsesDatabaseAndRfc3339TimesOnly) {
  EXPECT_EQ(activity_time_ago("2024-03-12 13:07:00", false, kNow), "vor 1 Std.");
  // The offset is applied: 15:07+02:00 is 13:07 UTC, exactly one hour before kNow.
  EXPECT_EQ(activity_time_ago("2024-03-12T15:07:00+02:00", false, kNow), "vor 1 Std.");
  EXPECT_EQ(activity_time_ago("2024-03-12t13:06:30.999Z", false, kNow), "vor 1 Std.");
  // A text in neither form is answered unchanged, such as a fraction in the database form or a T
  // without an offset.
  for (const char* odd : {"2024-03-12 13:07:00.5", "2024-03-12T13:07:00", "gestern", ""})
    EXPECT_EQ(activity_time_ago(odd, false, kNow), odd);
}

TEST(ActivityAge, SecurityEventsAreAgedFromLocalTime) {
  const char* old_tz = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned. The zone is put back at
  // the end, as it applies to the whole process and would shift later tests.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // 15:07 in Berlin (UTC+1 in March before the switch) is 14:07 UTC: just now.
  EXPECT_EQ(activity_time_ago("2024-03-12 15:07:00", true, kNow), "gerade eben");
  EXPECT_EQ(activity_time_ago("2024-03-12 15:07:00", false, kNow), "gerade eben");  // in the future as UTC
  // 13:07 in Berlin is 12:07 UTC, two hours back; read as UTC it would be one.
  EXPECT_EQ(activity_time_ago("2024-03-12 13:07:00", true, kNow), "vor 2 Std.");
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(TrashVault, ActivityFeedWholeVaultAndPerTenant) {
  tenant("t1", "Acme");
  credential("c1", "t1");
  sql("INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, details, created_at) VALUES "
      "('a1', 'created', 'tenant', 't1', 'Acme', 'd', '2024-03-12 14:00:00'),"
      "('a2', 'updated', 'credential', 'c1', 'Router', NULL, '2024-03-12 13:00:00'),"
      "('a3', 'login', NULL, NULL, NULL, NULL, '2024-03-01 10:00:00'),"
      "('a4', 'updated', 'credential', 'other', 'X', NULL, '2024-03-12 14:06:00')");
  // A chained security event (written beside the plain entry of a reveal) stays out of the feed.
  sql("INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, details, event_code, event_hash, "
      "created_at) VALUES ('s1', 'CREDENTIAL_READ', 'credential', 'c1', 'Router', 'Password decrypted/copied', "
      "'CREDENTIAL_READ', 'abc', '2024-03-12 13:00:00')");
  auto fixed = [] { return kNow; };
  auto all = get_activity_feed(app_, 50, 0, std::nullopt, fixed);
  ASSERT_TRUE(all) << all.error();
  // Four of the five rows: the chained event is missing. The newest comes first, so the row of
  // 14:06 leads.
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0]["entity_id"], "other");
  EXPECT_EQ((*all)[0]["time_ago"], "vor 1 Min.");
  // A missing type or name is answered as an empty text, a missing id or details as null.
  EXPECT_EQ((*all)[3], Json::parse(R"({"action":"login","entity_type":"","entity_id":null,"entity_name":"",)"
                                   R"("details":null,"created_at":"2024-03-01 10:00:00","time_ago":"01.03.2024 10:00"})"));
  auto tenant_feed = get_activity_feed(app_, 50, 0, std::string("t1"), fixed);
  // The tenant's feed holds its own entry and that of its credential. The login and the entry of
  // an unknown credential belong to no tenant.
  ASSERT_EQ(tenant_feed->size(), 2u);
  EXPECT_EQ((*tenant_feed)[1]["entity_id"], "c1");
  EXPECT_EQ(get_activity_feed(app_, 50, 0, std::string(""), fixed)->size(), 0u);
  EXPECT_EQ(get_activity_feed(app_, 0, 0, std::nullopt, fixed)->size(), 0u);
  // A negative limit means no limit, so skipping one leaves 3 of 4. A negative offset skips
  // nothing.
  EXPECT_EQ(get_activity_feed(app_, -1, 1, std::nullopt, fixed)->size(), 3u);
  EXPECT_EQ(get_activity_feed(app_, 2, -5, std::nullopt, fixed)->size(), 2u);

  // Once the credential is deleted, its entries leave the tenant's feed.
  ASSERT_TRUE(trash_delete("credential", "c1"));
  auto after = call("get_activity_feed", args({{"tenantId", "t1"}}));
  ASSERT_TRUE(after) << after.error();
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0]["entity_id"], "t1");
  // The four entries from before plus the one written by the deletion.
  EXPECT_EQ(call("get_activity_feed")->size(), 5u);
  // A fraction is no valid limit. rfind with position 0 tests only whether the message starts with
  // this text.
  EXPECT_EQ(call("get_activity_feed", args({{"limit", 2.5}})).error().rfind("invalid args `limit`", 0), 0u);
}

}  // namespace
}  // namespace brisel::test
