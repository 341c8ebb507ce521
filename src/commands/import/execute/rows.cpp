/*
 * Turns the text cells of one sheet row into typed values and writes them as a single vault item.
 * The inserters pull each value by field name through mapped_field_value, hand it to a small
 * parser where a date, number or month count is wanted, seal what is secret under the key in the
 * RowTarget, and end in one statement run through the StatementCache. Unreadable text becomes an
 * absent value and so a NULL column, while a failed seal or statement is returned as the row's
 * error. Notes arrive ready in the target, in the form compose_row_notes builds. The cache is the
 * only state that lasts from row to row.
 */
#include "commands/import/execute/rows.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <chrono>
#include <limits>

#include "brisel/core/codec.hpp"
#include "commands/credentials/row.hpp"
#include "commands/import/text_rules.hpp"
#include "commands/records/support.hpp"
#include "dates/cancellation.hpp"
#include "dates/clock.hpp"

namespace brisel::imports {

namespace {

// The year range shared by the date reader and the term arithmetic. Four digits alone do not keep
// to it: "0000" reads as a number but is no year here.
constexpr std::int32_t kFirstYear = 1;
constexpr std::int32_t kLastYear = 9999;

using commands::CredentialInput;
using commands::CredentialRow;
using commands::PasswordChangedAt;
using Sealed = std::optional<std::vector<std::uint8_t>>;

// Digits at `pos`, between `min` and `max` of them, as a number; `pos` moves on.
std::optional<int> read_digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
  // With min 1 and max 2, "155" gives 15 and leaves the last 5 unread, so the separator expected
  // next fails the date. No caller asks for more than four digits, which keeps the sum far from
  // overflow.
  std::size_t n = 0;
  int v = 0;
  while (pos + n < s.size() && n < max && s[pos + n] >= '0' && s[pos + n] <= '9') {
    v = v * 10 + (s[pos + n] - '0');
    ++n;
  }
  // Too few digits leave `pos` where it was.
  if (n < min) return std::nullopt;
  pos += n;
  return v;
}

bool read_char(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Zero and negative parts are refused before the casts, since a negative one would wrap to a huge
// unsigned value. The upper limits of month and day are left to from_ymd.
std::optional<dates::CivilDate> civil(int y, int m, int d) {
  if (y < kFirstYear || y > kLastYear || m < 1 || d < 1) return std::nullopt;
  return dates::CivilDate::from_ymd(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// The order in which the three numbers stand in the text; it also tells read_date which of them
// must have four digits.
enum class Order { YearMonthDay, DayMonthYear, MonthDayYear };

// A whole text of three numbers around `sep`: the year exactly four digits,
// day and month one or two.
std::optional<dates::CivilDate> read_date(std::string_view s, char sep, Order order) {
  std::size_t pos = 0;
  std::optional<int> a, b, c;
  if (order == Order::YearMonthDay) {
    a = read_digits(s, pos, 4, 4);
  } else {
    a = read_digits(s, pos, 1, 2);
  }
  if (!a || !read_char(s, pos, sep)) return std::nullopt;
  b = read_digits(s, pos, 1, 2);
  if (!b || !read_char(s, pos, sep)) return std::nullopt;
  c = order == Order::YearMonthDay ? read_digits(s, pos, 1, 2) : read_digits(s, pos, 4, 4);
  // The whole text must be used up, so "1.2.2024 x" is no date.
  if (!c || pos != s.size()) return std::nullopt;
  switch (order) {
    case Order::YearMonthDay:
      return civil(*a, *b, *c);
    case Order::DayMonthYear:
      return civil(*c, *b, *a);
    case Order::MonthDayYear:
      return civil(*c, *a, *b);
  }
  return std::nullopt;
}

// The time has to be well formed, but only the date is kept: "2024-1-5 08:30:00" gives 5 January
// 2024. A time without seconds is refused, and so is a second blank before the hour.
std::optional<dates::CivilDate> read_date_time(std::string_view s) {
  const std::size_t blank = s.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  auto date = read_date(s.substr(0, blank), '-', Order::YearMonthDay);
  if (!date) return std::nullopt;
  const std::string_view time = s.substr(blank + 1);
  std::size_t pos = 0;
  auto h = read_digits(time, pos, 1, 2);
  if (!h || *h > 23 || !read_char(time, pos, ':')) return std::nullopt;
  auto m = read_digits(time, pos, 1, 2);
  if (!m || *m > 59 || !read_char(time, pos, ':')) return std::nullopt;
  auto sec = read_digits(time, pos, 1, 2);
  // 60 is let through for a leap second.
  if (!sec || *sec > 60 || pos != time.size()) return std::nullopt;
  return date;
}

// from_chars takes no leading plus, so one is removed first; the check after it keeps "+-5" from
// reading as -5. Trailing text ("12a") and values outside 32 bits give none.
std::optional<std::int32_t> read_i32(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

void erase_all(std::string& s, std::string_view word) {
  // The search resumes at the place of the removal, which now holds the text that followed. `word`
  // must not be empty: an empty one would be found at the same place forever.
  for (std::size_t at = s.find(word); at != std::string::npos; at = s.find(word, at)) s.erase(at, word.size());
}

std::string utc_now_text() {
  const auto t = std::chrono::system_clock::to_time_t(dates::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}", fmt::gmtime(t));
}

// The day is counted in UTC, so around local midnight it can differ from the local date.
dates::CivilDate utc_today() {
  const auto days = std::chrono::floor<std::chrono::days>(dates::now());
  return *dates::CivilDate::from_days(days);
}

Result<Sealed> seal(const std::optional<std::string>& value, const core::Key32& key) {
  return commands::record_support::seal(value, key);
}

// The two credential inserters differ in the type only.
Status insert_credential(StatementCache& db, const RowTarget& t, const MappedRow& row, bool server) {
  const auto url = mapped_field_value(row, "Url");
  const auto host = mapped_field_value(row, "IpAddress");
  std::optional<std::string> type;
  // The first source that applies decides: a mapped type is kept as written, then a URL means
  // "web", then a host means "server". A row with both URL and host is therefore "web", and one
  // with none of the three has no type.
  if (server) {
    type = "server";
  } else if (auto ct = mapped_field_value(row, "CredentialType")) {
    type = std::move(ct);
  } else if (url) {
    type = "web";
  } else if (host) {
    type = "server";
  }
  CredentialInput c;
  c.id = core::uuid_v4();
  c.tenant_id = std::string(t.tenant_id);
  c.name = std::string(t.name);
  c.type = std::move(type);
  c.url = url;
  c.host = host;
  c.port = parse_import_port(row);
  c.username = mapped_field_value(row, "Username");
  c.password = mapped_field_value(row, "Password");
  c.notes = t.notes;
  // The change time is supplied here rather than left to the row code: the moment of the import
  // when there is a password, none otherwise.
  c.changed = PasswordChangedAt::Given;
  if (c.password) c.password_changed_at = utc_now_text();
  c.sync_id = core::uuid_v4();
  c.import_id = std::string(t.import_id);
  // Sealing comes before the statement, so a failure returns with nothing written. `c` is moved
  // from and must not be used afterwards.
  BRISEL_TRY(const CredentialRow sealed, seal_credential(std::move(c), t.key));
  // The lambda sends the shared insert through this run's statement cache, so the statement is
  // prepared once and reused for later rows.
  return commands::insert_credential_row(sealed,
                                         [&](std::string_view sql, const auto&... a) { return db.run(sql, a...); });
}

}  // namespace

// The forms are tried from the strictest to the loosest, and the first that reads wins. Every
// result has the same ISO form, which lets later code parse it without knowing how the cell was
// written.
std::optional<std::string> normalize_import_date(std::string_view text) {
  const std::string_view t = trim(text);
  // The length is tested first, which makes the two index reads valid. Text in this shape is
  // returned unchanged, but only if the day exists: "2024-02-30" goes on to the other forms and
  // ends as none.
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
    if (read_date(t, '-', Order::YearMonthDay)) return std::string(t);
  }
  if (t.empty()) return std::nullopt;
  if (auto d = read_date_time(t)) return d->iso_text();
  // The shortest text the remaining forms accept is "1.1.2024", eight characters.
  if (t.size() < 8) return std::nullopt;
  if (contains(t, ".")) {
    if (auto d = read_date(t, '.', Order::DayMonthYear)) return d->iso_text();
  }
  if (contains(t, "/")) {
    if (auto d = read_date(t, '/', Order::DayMonthYear)) return d->iso_text();
    // Reached only when day first fails: "12/31/2024" has no month 31 and becomes 31 December,
    // while "03/04/2024" has already been taken as 3 April.
    if (auto d = read_date(t, '/', Order::MonthDayYear)) return d->iso_text();
  }
  return std::nullopt;
}

std::optional<std::string> mapped_field_value(const MappedRow& row, std::string_view field) {
  for (std::size_t i = 0; i < row.mappings.size(); ++i) {
    // Mappings and cells are paired by index, so both must keep the column order of the sheet.
    if (row.mappings[i].target_field != field) continue;
    // A row may be shorter than the mappings when its last columns are empty.
    if (i >= row.cells.size()) return std::nullopt;
    const std::string_view v = trim(row.cells[i]);
    if (v.empty()) return std::nullopt;
    if (field == "ExpiryDate" || field == "ContractStart" || field == "ContractEnd") return normalize_import_date(v);
    return std::string(v);
  }
  return std::nullopt;
}

std::optional<double> parse_import_cost(const MappedRow& row) {
  auto v = mapped_field_value(row, "Cost");
  if (!v) return std::nullopt;
  // Each comma becomes a point, not just the last, so "1.234,50" reaches parse_float as
  // "1.234.50".
  for (auto& c : *v) {
    if (c == ',') c = '.';
  }
  return parse_float(*v);
}

std::optional<std::int32_t> parse_import_port(const MappedRow& row) {
  auto v = mapped_field_value(row, "Port");
  if (!v) return std::nullopt;
  // The whole cell has to be a number; "443/tcp" gives none.
  return read_i32(*v);
}

std::optional<std::int32_t> contract_duration_months(const MappedRow& row) {
  const auto start = mapped_field_value(row, "ContractStart");
  const auto end = mapped_field_value(row, "ContractEnd");
  // Two readable dates outrank a stated duration, and when they give no positive span the answer
  // is none, without falling back. An unreadable date counts as missing and leads to the stated
  // duration.
  if (start && end) {
    const auto s = dates::parse_date(*start), e = dates::parse_date(*end);
    if (!s || !e) return std::nullopt;
    // Only years and months count, not days: 2023-11-30 to 2024-02-01 is 12 + (2 - 11) = 3 months.
    const std::int64_t months = (static_cast<std::int64_t>(e->year()) - s->year()) * 12 +
                                (static_cast<std::int64_t>(e->month()) - static_cast<std::int64_t>(s->month()));
    if (months <= 0) return std::nullopt;
    return static_cast<std::int32_t>(months);
  }
  auto d = mapped_field_value(row, "ContractDuration");
  if (!d) return std::nullopt;
  std::string text = lower(*d);
  for (auto word : {"monate", "months", "jahre", "years", "(", ")"}) erase_all(text, word);
  return read_i32(trim(text));
}

std::optional<std::int32_t> cancellation_period_months(const MappedRow& row) {
  auto v = mapped_field_value(row, "CancellationPeriod");
  if (!v) return std::nullopt;
  // Everything but digits is dropped, so "3 Monate" gives 3 and the result is never negative. A
  // digit run too large for 32 bits gives none.
  std::string digits;
  for (char c : *v) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.empty()) return std::nullopt;
  return read_i32(digits);
}

std::optional<std::string> import_next_cancellation_date(dates::CivilDate start, std::int32_t duration_months,
                                                         std::int32_t cancellation_months, dates::CivilDate today) {
  // A negative term never reaches today; it has no next term end.
  if (duration_months < 0) return std::nullopt;
  std::optional<dates::CivilDate> p = start;
  // A term of zero months has no end to step to, so the start itself is the base. With a start of
  // 2023-01-15, 12 months, 3 months' notice and today 2024-06-01, the term ending in January 2025
  // is the first not yet over, and the answer falls in October 2024.
  if (duration_months > 0) p = dates::current_term_end(start, duration_months, today);
  if (!p || p->year() < kFirstYear || p->year() > kLastYear) return std::nullopt;
  if (cancellation_months != 0) p = dates::add_months(*p, -static_cast<std::int64_t>(cancellation_months));
  // Checked again because the notice can move a date near year 1 out of range.
  if (!p || p->year() < kFirstYear || p->year() > kLastYear) return std::nullopt;
  return p->iso_text();
}

std::int64_t import_auto_renew(const MappedRow& row) {
  auto v = mapped_field_value(row, "AutoRenew");
  // A missing or blank cell means renewal, as does text that matches none of the words below.
  if (!v) return 1;
  const std::string s = lower(*v);
  // The words are looked for anywhere in the text and the yes list comes first, so "10" answers 1
  // through its "1" before the zero test is reached.
  if (contains_any(s, {"ja", "yes", "true", "1", "aktiv"})) return 1;
  if (contains_any(s, {"nein", "no", "false"})) return 0;
  if (contains(s, "0")) return 0;
  return 1;
}

std::vector<std::string> unmapped_cell_lines(const std::vector<std::string>& cells,
                                             const std::vector<ColumnMapping>& mappings,
                                             const std::vector<std::string>& headers) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Cells beyond the last mapping count as unmapped too, so a row longer than the header line
    // keeps its extra values.
    if (i < mappings.size() && mappings[i].target_field != "Unknown") continue;
    const std::string_view v = trim(cells[i]);
    if (v.empty()) continue;
    if (i < headers.size()) {
      out.push_back(fmt::format("{}: {}", headers[i], v));
    } else {
      // Columns are numbered from 1 for the reader: index 6 becomes "Spalte 7".
      out.push_back(fmt::format("Spalte {}: {}", i + 1, v));
    }
  }
  return out;
}

std::optional<std::string> compose_row_notes(const MappedRow& row, const std::vector<std::string>& headers) {
  const auto lines = unmapped_cell_lines(row.cells, row.mappings, headers);
  const std::string joined = fmt::format("{}", fmt::join(lines, "\n"));
  auto notes = mapped_field_value(row, "Notes");
  if (notes) {
    if (!lines.empty()) *notes += "\n" + joined;
    return notes;
  }
  // No text at all gives none rather than an empty string, so the record has no notes instead of
  // blank ones.
  if (lines.empty()) return std::nullopt;
  return joined;
}

// The map keys are views, not copies, so `sql` must outlive the cache, as a string literal does.
// The returned pointer survives later insertions, since the map never moves its elements, but not
// the erase that run() does after a failure. A failed prepare stores nothing and is tried again on
// the next call.
Result<db::Statement*> StatementCache::get(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    BRISEL_TRY(auto st, conn_.prepare(sql));
    it = cache_.emplace(sql, std::move(st)).first;
  }
  return &it->second;
}

Status insert_credential_row(StatementCache& db, const RowTarget& target, const MappedRow& row) {
  return insert_credential(db, target, row, false);
}

// The type is "server" even when the row has a type column of its own.
Status insert_server_credential_row(StatementCache& db, const RowTarget& target, const MappedRow& row) {
  return insert_credential(db, target, row, true);
}

Status insert_license_row(StatementCache& db, const RowTarget& t, const MappedRow& row) {
  BRISEL_TRY(Sealed key_enc, seal(mapped_field_value(row, "LicenseKey"), t.key));
  BRISEL_TRY(Sealed notes_enc, seal(t.notes, t.key));
  // Values bind by position, so a new column needs its name, its placeholder and its argument at
  // the same place in the three lists.
  return db.run(
      "INSERT INTO licenses (id, tenant_id, software_name, license_key_encrypted, type, "
      "expires_at, cost, cost_interval, assigned_to, vendor, notes_encrypted, sync_id, "
      "import_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      core::uuid_v4(), t.tenant_id, t.name, key_enc, mapped_field_value(row, "CredentialType").value_or("subscription"),
      mapped_field_value(row, "ExpiryDate"), parse_import_cost(row), mapped_field_value(row, "CostInterval"),
      mapped_field_value(row, "AssignedTo"), mapped_field_value(row, "Vendor"), notes_enc, core::uuid_v4(),
      t.import_id);
}

Status insert_contract_row(StatementCache& db, const RowTarget& t, const MappedRow& row) {
  BRISEL_TRY(Sealed notes_enc, seal(t.notes, t.key));
  const auto start = mapped_field_value(row, "ContractStart");
  const auto duration = contract_duration_months(row);
  const auto cancellation = cancellation_period_months(row);
  std::optional<std::string> next;
  // The date needs all three values. A missing notice period leaves it NULL, whereas a period of 0
  // gives the term end itself.
  if (start && duration && cancellation) {
    if (auto s = dates::parse_date(*start))
      next = import_next_cancellation_date(*s, *duration, *cancellation, utc_today());
  }
  return db.run(
      "INSERT INTO contracts (id, tenant_id, type, title, provider, start_date, "
      "duration_months, cancellation_months, next_cancellation_date, auto_renew, cost, "
      "cost_interval, notes_encrypted, sync_id, import_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
      "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      core::uuid_v4(), t.tenant_id, mapped_field_value(row, "CredentialType"), t.name,
      mapped_field_value(row, "Vendor"), start, duration, cancellation, next, import_auto_renew(row),
      parse_import_cost(row), mapped_field_value(row, "CostInterval"), notes_enc, core::uuid_v4(), t.import_id);
}

Status insert_infrastructure_row(StatementCache& db, const RowTarget& t, const MappedRow& row) {
  const auto ip = mapped_field_value(row, "IpAddress");
  std::string type;
  // A stated type wins, in lower case. Next, a URL or a dot in the name ("intranet.local") means a
  // domain, even when the row has an IP address; the address decides only after that.
  if (auto ct = mapped_field_value(row, "CredentialType")) {
    type = lower(*ct);
  } else if (mapped_field_value(row, "Url") || contains(t.name, ".")) {
    type = "domain";
  } else if (ip) {
    type = "server";
  } else {
    type = "other";
  }
  Json details = Json::object();
  if (ip) details["ip_address"] = *ip;
  if (auto mac = mapped_field_value(row, "MacAddress")) details["mac_address"] = *mac;
  if (auto serial = mapped_field_value(row, "SerialNumber")) details["serial_number"] = *serial;
  std::optional<std::string> details_json;
  // The replace handler puts a substitute character for invalid UTF-8, where the default would
  // throw. With no details the column stays NULL instead of holding an empty object.
  if (!details.empty()) details_json = details.dump(-1, ' ', false, Json::error_handler_t::replace);
  BRISEL_TRY(Sealed notes_enc, seal(t.notes, t.key));
  return db.run(
      "INSERT INTO infrastructure (id, tenant_id, type, name, provider, details_json, "
      "technologies, expires_at, notes_encrypted, sync_id, import_id) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      core::uuid_v4(), t.tenant_id, type, t.name, mapped_field_value(row, "Vendor"), details_json,
      mapped_field_value(row, "Technologies"), mapped_field_value(row, "ExpiryDate"), notes_enc, core::uuid_v4(),
      t.import_id);
}

}  // namespace brisel::imports
