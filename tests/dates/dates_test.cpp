// The shared date module: the strict reader, month arithmetic, the expiry
// traffic light, the next cancellation date and the RFC 3339 writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "dates/cancellation.hpp"
#include "dates/civil_date.hpp"
#include "dates/clock.hpp"
#include "dates/expiry.hpp"
#include "dates/rfc3339.hpp"

namespace brisel::dates {
namespace {

using std::chrono::sys_days;
using std::chrono::system_clock;

// value() throws for an impossible date, so a mistyped date in a test stops that test instead of
// feeding it a wrong day.
CivilDate ymd(std::int64_t y, unsigned m, unsigned d) { return CivilDate::from_ymd(y, m, d).value(); }

// Turns a missing date into the word "none", so tables can hold plain texts and a failed
// comparison prints something readable.
std::string show(const std::optional<CivilDate>& d) { return d ? d->iso_text() : "none"; }

TEST(CivilDate, ReaderTakesTheThreePatternsWholeAndNothingElse) {
  struct Case {
    const char* text;
    const char* read;  // iso text, or "none"
  };
  // Slashed dates are read day first: 1/7/2025 is 1 July, and 06/30/2025 fails because there is no
  // month 30. The year may have one to four digits, so 5-1-1 is year 5 while 12025 is refused; day
  // and month take at most two. Blanks, signs, mixed separators and a full-width digit are refused
  // as well.
  const std::vector<Case> cases = {
      {"2025-06-30", "2025-06-30"}, {"2025-6-3", "2025-06-03"},   {"30.06.2025", "2025-06-30"},
      {"30.6.2025", "2025-06-30"},  {"1/7/2025", "2025-07-01"},   {"30/06/2025", "2025-06-30"},
      {"0001-01-31", "0001-01-31"}, {"5-1-1", "0005-01-01"},      {"29.2.2024", "2024-02-29"},
      {"1.1.0", "0000-01-01"},      {"", "none"},                 {"soon", "none"},
      {"2025-02-30", "none"},       {"29.2.2025", "none"},        {"06/30/2025", "none"},
      {"2024-13-01", "none"},       {"2024-00-10", "none"},       {"2024-01-00", "none"},
      {"2025-06-30 12:00:00", "none"}, {"2025-06-30T12:00:00Z", "none"}, {" 2025-06-30", "none"},
      {"2025-06-30 ", "none"},      {"12025-06-30", "none"},      {"2025-006-30", "none"},
      {"2025-06-030", "none"},      {"-2025-06-30", "none"},      {"+2025-06-30", "none"},
      {"2025/06/30", "none"},       {"30-06-2025", "none"},       {"30.06/2025", "none"},
      {"2025--06-30", "none"},      {"2025-06-30-", "none"},      {"30.06.", "none"},
      {"３0.06.2025", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_date(c.text)), c.read) << '"' << c.text << '"';
}

TEST(CivilDate, FlexibleReaderAddsTheStoredDateAndTime) {
  struct Case {
    const char* text;
    const char* read;
  };
  // A time is accepted only after the year-first form and exactly one space, and it needs all
  // three parts. Single digits such as 0:0:0 pass, while 24:00:00 and minute 60 do not. The time
  // is checked but then dropped, so 23:59:59 still gives the same day.
  const std::vector<Case> cases = {
      {"2024-03-05", "2024-03-05"},
      {"05.03.2024", "2024-03-05"},
      {"05/03/2024", "2024-03-05"},
      {"03/05/2024", "2024-05-03"},
      {"2024-3-5", "2024-03-05"},
      {"2024-03-05 14:30:00", "2024-03-05"},
      {"2024-03-05 23:59:59", "2024-03-05"},
      {"2024-3-5 0:0:0", "2024-03-05"},
      {"2024-02-30", "none"},
      {"2024-02-30 10:00:00", "none"},
      {"05.03.2024 10:00:00", "none"},
      {"2024-03-05T10:00:00", "none"},
      {"2024-03-05 24:00:00", "none"},
      {"2024-03-05 10:60:00", "none"},
      {"2024-03-05 10:00", "none"},
      {"2024-03-05  10:00:00", "none"},
      {"2024-03-05 10:00:00 ", "none"},
      {"2024-03-05 10:00:00Z", "none"},
      {"5 March 2024", "none"},
      {"", "none"},
      {"12/31/2024", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_flexible_date(c.text)), c.read) << '"' << c.text << '"';
}

TEST(CivilDate, MonthArithmeticCutsTheDayToTheTargetMonth) {
  // 31 January plus one month has no 31st to land on and becomes the last day of February: the
  // 28th in 2025, the 29th in 2024.
  EXPECT_EQ(show(add_months(ymd(2025, 1, 31), 1)), "2025-02-28");
  EXPECT_EQ(show(add_months(ymd(2024, 1, 31), 1)), "2024-02-29");
  EXPECT_EQ(show(add_months(ymd(2024, 3, 31), -1)), "2024-02-29");
  EXPECT_EQ(show(add_months(ymd(2025, 3, 31), -1)), "2025-02-28");
  EXPECT_EQ(show(add_months(ymd(2025, 12, 15), 1)), "2026-01-15");
  EXPECT_EQ(show(add_months(ymd(2025, 1, 15), -1)), "2024-12-15");
  // Year 0 is an ordinary year here, so the month before January of year 0 is December of year -1.
  EXPECT_EQ(show(add_months(ymd(0, 1, 15), -1)), "-0001-12-15");
  EXPECT_EQ(show(add_months(ymd(2024, 1, 15), 1200)), "2124-01-15");
  // A step past either end of the year range gives no date; it neither wraps round nor stops at
  // the limit.
  EXPECT_EQ(show(add_months(ymd(CivilDate::kMaxYear, 12, 1), 1)), "none");
  EXPECT_EQ(show(add_months(ymd(CivilDate::kMinYear, 1, 1), -1)), "none");
  // The leap day makes this two days, and the next line shows that the result is negative when the
  // second date is the earlier one.
  EXPECT_EQ(days_between(ymd(2024, 2, 28), ymd(2024, 3, 1)), 2);
  EXPECT_EQ(days_between(ymd(2025, 3, 1), ymd(2025, 2, 28)), -1);
}

TEST(ExpiryStatus, OneTableWithTodayFixed) {
  // Fixing today makes even the distant rows exact: 50 years ahead is 50 * 365 + 12 leap days =
  // 18262, while 50 years back crosses 13 leap days and gives -18263.
  const CivilDate today = ymd(2025, 6, 30);
  // Builds the date texts from today, so the offsets on either side of each threshold read
  // directly as day counts.
  auto plus = [&](int days) { return CivilDate::from_days(today.days() + std::chrono::days(days))->iso_text(); };
  struct Case {
    std::optional<std::string> date;
    std::optional<std::int64_t> days;
    const char* status;
  };
  // Below 0 days is expired, 0 to 29 red, 30 to 89 yellow, and 90 or more green. A missing or
  // unreadable date is green with no day count, so a caller must look at days to tell it from a
  // date far ahead. A text with a time counts as unreadable here, although the flexible reader may
  // accept it.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "green"},
      {"", std::nullopt, "green"},
      {"soon", std::nullopt, "green"},
      {"2025-02-30", std::nullopt, "green"},
      {"06/30/2025", std::nullopt, "green"},
      {"2025-06-30 12:00:00", std::nullopt, "green"},
      {"2025-06-30T12:00:00Z", std::nullopt, "green"},
      {"2025-06-30", 0, "red"},
      {plus(-1), -1, "expired"},
      {plus(29), 29, "red"},
      {plus(30), 30, "yellow"},
      {plus(89), 89, "yellow"},
      {plus(90), 90, "green"},
      {"30.6.2025", 0, "red"},
      {"1/7/2025", 1, "red"},
      {"2075-06-30", 18262, "green"},
      {"1975-06-30", -18263, "expired"},
  };
  for (const auto& c : cases) {
    const auto got = expiry_status(c.date, today);
    EXPECT_EQ(got.days, c.days) << c.date.value_or("(absent)");
    EXPECT_EQ(got.status, c.status) << c.date.value_or("(absent)");
  }
}

// Sets TZ for one test and restores the clock and the zone afterwards.
class LocalClock : public ::testing::Test {
 protected:
  // The value is copied because a later setenv may invalidate the pointer getenv returned. An
  // unset variable leaves saved_tz_ empty, so that TearDown removes TZ instead of setting it to an
  // empty text.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) saved_tz_ = tz;
  }
  // TZ belongs to the whole process, so a leftover value would shift the local dates of later
  // tests. tzset makes the C library take up the restored zone.
  void TearDown() override {
    set_clock_for_tests({});
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Fixes the clock at a UTC instant. The lambda captures by value because it is called after this
  // function has returned and its parameters are gone.
  static void at(sys_days day, std::chrono::minutes time) {
    set_clock_for_tests([=] { return system_clock::time_point(day) + time; });
  }
  std::optional<std::string> saved_tz_;
};

// In a POSIX TZ text the number is what must be added to local time to reach UTC, so BRT-2 lies
// two hours east and BRW+5 five hours west.
TEST_F(LocalClock, TheNewLocalDayCountsWhileTheUtcDateIsStillTheDayBefore) {
  // Two hours east of UTC, no tzdata needed; 22:30 UTC is 00:30 local.
  ::setenv("TZ", "BRT-2", 1);
  at(ymd(2025, 6, 30).days(), std::chrono::hours(22) + std::chrono::minutes(30));
  EXPECT_EQ(local_today(), ymd(2025, 7, 1));
  EXPECT_EQ(expiry_status("2025-07-01").days, 0);
  EXPECT_EQ(expiry_status("2025-06-30").status, "expired");
  // Half an hour earlier it is still 30 June locally.
  at(ymd(2025, 6, 30).days(), std::chrono::hours(21) + std::chrono::minutes(30));
  // 21:30 UTC is 23:30 local on 30 June, so 1 July is still one day away.
  EXPECT_EQ(expiry_status("2025-07-01").days, 1);
  // West of UTC the local date lags behind the UTC one.
  ::setenv("TZ", "BRW+5", 1);
  // 02:00 UTC less five hours is 21:00 on the previous day.
  at(ymd(2025, 7, 1).days(), std::chrono::hours(2));
  EXPECT_EQ(local_today(), ymd(2025, 6, 30));
}

TEST_F(LocalClock, TheWriterUsesTheSameClock) {
  at(ymd(2026, 1, 5).days(), std::chrono::hours(9) + std::chrono::minutes(30));
  // The offset is written as +00:00, not as Z, and a whole second carries no fraction.
  EXPECT_EQ(rfc3339_utc_now(), "2026-01-05T09:30:00+00:00");
}

TEST(Rfc3339, FractionOfThreeSixOrNineDigitsAndNoneWhenZero) {
  const auto base = system_clock::time_point(ymd(2026, 1, 5).days()) + std::chrono::hours(9) +
                    std::chrono::minutes(30) + std::chrono::seconds(12);
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  EXPECT_EQ(rfc3339_utc(base), "2026-01-05T09:30:12+00:00");
  EXPECT_EQ(rfc3339_utc(base + milliseconds(123)), "2026-01-05T09:30:12.123+00:00");
  // Zeros within a group of three are kept: 100 milliseconds is .100, not .1.
  EXPECT_EQ(rfc3339_utc(base + milliseconds(100)), "2026-01-05T09:30:12.100+00:00");
  EXPECT_EQ(rfc3339_utc(base + microseconds(123456)), "2026-01-05T09:30:12.123456+00:00");
  // Seven significant digits do not fit into six places, so the fraction goes to the full nine and
  // ends in zeros.
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(123456700)), "2026-01-05T09:30:12.123456700+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(1)), "2026-01-05T09:30:12.000000001+00:00");
  // An instant before 1970 is a negative count from the epoch. Its day has to be rounded down,
  // since rounding towards zero would give 1 January 1970.
  EXPECT_EQ(rfc3339_utc(system_clock::time_point(ymd(1969, 12, 31).days()) + std::chrono::hours(23)),
            "1969-12-31T23:00:00+00:00");
}

TEST(NextCancellationDate, EveryExampleWithTodayFixed) {
  const CivilDate today = ymd(2026, 12, 14);
  struct Case {
    std::optional<std::string> start;
    // A term must be 1 to 1200 months and a notice 0 to 120. The row with both upper limits still
    // gives a date, while 0, 1201 and -12 as terms and -1 and 121 as notices give none.
    std::optional<std::int32_t> term;
    std::optional<std::int32_t> notice;
    const char* want;  // or "none"
  };
  // In the first row the terms end on 15 January of 2025, 2026 and 2027. The 2027 end is the first
  // not before today, and three months' notice leads back to 2026-10-15, which is returned
  // although it has already passed. A term that ends today still counts, hence 2026-11-14 for the
  // start 2025-12-14.
  const std::vector<Case> cases = {
      {"2024-01-15", 12, 3, "2026-10-15"},
      {"15.01.2024", 12, 3, "2026-10-15"},
      {"15.1.2024", 12, 3, "2026-10-15"},
      {"15/01/2024", 12, 3, "2026-10-15"},
      {"2024-01-15", 12, 0, "2027-01-15"},
      {"2025-12-14", 12, 1, "2026-11-14"},
      {"2027-03-01", 24, 6, "2028-09-01"},
      {"2026-08-31", 1, 0, "2026-12-30"},
      {"2026-08-31", 1, 3, "2026-11-30"},
      {"2024-01-31", 1, 0, "2026-12-28"},
      {"2024-02-29", 12, 0, "2027-02-28"},
      {"2025-06-01", 12, 12, "2026-06-01"},
      {"2024-01-15", 1200, 120, "2114-01-15"},
      {"2024-01-15", 0, 3, "none"},
      {"2024-01-15", 1201, 3, "none"},
      {"2024-01-15", -12, 3, "none"},
      {"2024-01-15", std::nullopt, 3, "none"},
      {"2024-01-15", 12, -1, "none"},
      {"2024-01-15", 12, 121, "none"},
      {"2024-01-15", 12, std::nullopt, "none"},
      {std::nullopt, 12, 3, "none"},
      {"", 12, 3, "none"},
      {"2024-13-01", 12, 3, "none"},
      {"2025-02-30", 12, 3, "none"},
      {"2024-01-15 10:00:00", 12, 3, "none"},
  };
  for (const auto& c : cases) {
    const auto got = compute_next_cancellation_date(c.start, c.term, c.notice, today);
    EXPECT_EQ(got.value_or("none"), c.want) << c.start.value_or("(absent)") << " / " << c.term.value_or(-999) << " / "
                                            << c.notice.value_or(-999);
  }
}

// The term ends of plain term-by-term stepping, the definition the jumps of
// current_term_end must agree with.
std::optional<CivilDate> stepped_term_end(CivilDate start, std::int32_t term, CivilDate today) {
  // Each step starts from the previous end, so a shortened day stays short: 31 January 2025 with a
  // term of one month gives 28 February and then 28 March. The strict comparison below keeps an
  // end that falls on today.
  auto end = add_months(start, term);
  while (end && *end < today) end = add_months(*end, term);
  // Empty once a step has left the date range.
  return end;
}

TEST(NextCancellationDate, TermEndAgreesWithPlainSteppingEverywhere) {
  // Month ends and leap days are where jumping and stepping could part. From 29 February 1896 a
  // term of 48 months reaches 28 February 1900, as 1900 is no leap year, and the day stays 28 even
  // in later leap years. Early years force many steps, and 2030-05-31 lies after most of the
  // todays, so its first term end already counts.
  const std::vector<CivilDate> starts = {ymd(1, 1, 31),    ymd(4, 2, 29),    ymd(404, 2, 29),  ymd(1896, 2, 29),
                                         ymd(2024, 1, 31), ymd(2024, 2, 29), ymd(2023, 3, 31), ymd(2024, 8, 31),
                                         ymd(2026, 12, 14), ymd(2025, 4, 30), ymd(2024, 1, 29), ymd(2024, 1, 15),
                                         ymd(2030, 5, 31)};
  // Includes both kinds of February end and the day after February in 2100, which is not a leap
  // year.
  const std::vector<CivilDate> todays = {ymd(2026, 12, 14), ymd(2026, 2, 28), ymd(2028, 2, 29), ymd(2100, 3, 1),
                                         ymd(2024, 1, 31)};
  int compared = 0;
  for (const auto& start : starts) {
    for (std::int32_t term = 1; term <= 60; ++term) {
      for (const auto& today : todays) {
        // ASSERT ends the test at the first mismatch, so one error does not print thousands of
        // lines.
        ASSERT_EQ(show(current_term_end(start, term, today)), show(stepped_term_end(start, term, today)))
            << start.iso_text() << " term " << term << " today " << today.iso_text();
        ++compared;
      }
    }
    // Long terms beyond the full sweep, up to the 1200-month limit; 400 is not a whole number of
    // years, so the month changes with each step.
    for (const std::int32_t term : {96, 144, 400, 1188, 1200}) {
      for (const auto& today : todays) {
        ASSERT_EQ(show(current_term_end(start, term, today)), show(stepped_term_end(start, term, today)))
            << start.iso_text() << " term " << term << " today " << today.iso_text();
      }
    }
  }
  // Guards against passing without a comparison should a list or loop above end up empty. With 13
  // starts, 60 terms and 5 todays the sweep makes 3900; the long terms are not counted.
  EXPECT_GT(compared, 0);
}

TEST(NextCancellationDate, ATermEndBeyondTheDateRangeGivesNoDate) {
  const CivilDate far = ymd(CivilDate::kMaxYear, 6, 1);
  // Steps of 100 years from 2024 reach January 32724, which is before this today, and the next
  // step leaves the range. The result is then empty, not the last end that could be represented.
  EXPECT_FALSE(compute_next_cancellation_date("2024-01-15", 1200, 0, far));
  // 15 December is the last monthly end in the final year, and it is still on or after this today.
  // Years of more than four digits are written with a plus sign.
  EXPECT_EQ(compute_next_cancellation_date("2024-01-15", 1, 0, ymd(CivilDate::kMaxYear, 12, 1)).value_or("none"),
            "+32767-12-15");
  // One day past that last end, the next would fall in January of the year after the maximum, so
  // there is no date.
  EXPECT_FALSE(compute_next_cancellation_date("2024-01-15", 1, 0, ymd(CivilDate::kMaxYear, 12, 16)));
}

}  // namespace
}  // namespace brisel::dates
