#include "commands/calendar/calendar.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <type_traits>

#include "commands/core/vault_reads.hpp"
#include "commands/trash/trash.hpp"
#include "dates/clock.hpp"
#include "db/typed_row.hpp"
#include "json/answer_text.hpp"
#include "json/depth.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kLicenses =
    "SELECT l.id AS lid, l.software_name, l.expires_at, t.name AS tenant_name, t.id AS tid "
    "FROM licenses l JOIN tenants t ON l.tenant_id = t.id "
    "WHERE l.expires_at IS NOT NULL";
constexpr std::string_view kContracts =
    "SELECT c.id AS cid, c.title, c.next_cancellation_date, t.name AS tenant_name, t.id AS tid, "
    "c.start_date, c.duration_months "
    "FROM contracts c JOIN tenants t ON c.tenant_id = t.id";
constexpr std::string_view kInfrastructure =
    "SELECT i.id AS iid, i.name AS iname, i.expires_at, t.name AS tenant_name, t.id AS tid, i.type "
    "FROM infrastructure i JOIN tenants t ON i.tenant_id = t.id "
    "WHERE i.expires_at IS NOT NULL";
constexpr std::string_view kRotations =
    "SELECT c.id AS cid, c.name AS cname, c.password_changed_at, c.rotation_days, t.name AS tenant_name, t.id AS tid "
    "FROM credentials c JOIN tenants t ON c.tenant_id = t.id "
    "WHERE c.rotation_days > 0 AND c.password_changed_at IS NOT NULL";
constexpr std::string_view kTrash = "SELECT id, entity_type, entity_data, expires_at FROM trash";
constexpr std::string_view kTickets =
    "SELECT tk.id AS tkid, tk.subject, tk.updated_at, COALESCE(t.name, '') AS tenant_name, "
    "COALESCE(tk.tenant_id, '') AS tid, tk.status "
    "FROM tickets tk LEFT JOIN tenants t ON tk.tenant_id = t.id "
    "WHERE tk.status IN ('open', 'in_progress', 'waiting')";

// The members in their fixed order, appended straight to the object: the
// keys are distinct constants, so the per-member lookup of an insert is
// skipped, and the texts are moved rather than copied.
Json entry_json_taking(CalendarEntry&& e) {
  Json j = Json::object();
  auto& members = j.get_ref<Json::object_t&>();
  members.reserve(9);
  members.emplace_back("entity_type", std::move(e.entity_type));
  members.emplace_back("entity_id", std::move(e.entity_id));
  members.emplace_back("name", std::move(e.name));
  members.emplace_back("tenant_name", std::move(e.tenant_name));
  members.emplace_back("tenant_id", std::move(e.tenant_id));
  members.emplace_back("expires_at", std::move(e.expires_at));
  members.emplace_back("days_remaining", e.days_remaining);
  members.emplace_back("status", std::move(e.status));
  members.emplace_back("icon_hint", std::move(e.icon_hint));
  return j;
}

// The same object as its text, as entry_json_taking's object dumps.
void write_entry(JsonTextWriter& w, const CalendarEntry& e) {
  w.begin_object();
  w.key("entity_type");
  w.text(e.entity_type);
  w.key("entity_id");
  w.text(e.entity_id);
  w.key("name");
  w.text(e.name);
  w.key("tenant_name");
  w.text(e.tenant_name);
  w.key("tenant_id");
  w.text(e.tenant_id);
  w.key("expires_at");
  w.text(e.expires_at);
  w.key("days_remaining");
  w.integer(e.days_remaining);
  w.key("status");
  w.text(e.status);
  w.key("icon_hint");
  w.text(e.icon_hint);
  w.end_object();
}

// The list is ordered by date, then by source (in the order they are read),
// then, within the licences, contracts, infrastructure and trash, by the
// stored date text (the contracts' deadline, else their start), so that
// entries of one day keep the order of the stored dates; the other sources
// keep their row order. The order is made here rather than by ORDER BY in
// the statements: the database's sorter works in locked memory under the
// encryption and costs more than the whole collection.
//
// `Item` is what an entry becomes as it is read: the entry itself, or (for
// the command's answer) its JSON text straight away, so that tens of
// thousands of entries are neither held twice nor built as JSON values
// member by member.
struct EntryText {
  Json text;              // json_text_item
  std::string long_date;  // the date when it is longer than a Place holds
};

std::string_view expires_of(const CalendarEntry& e) { return e.expires_at; }
std::string_view expires_of(const EntryText& e) { return e.long_date; }

// An entry's place in the order. The date's first sixteen bytes are held
// as two numbers (zero bytes after its end), which keep the byte order
// wherever they differ and, for dates of at most sixteen bytes (every date
// the sources give), decide it with the length; only a longer date is
// compared as text. The date is taken while the entry is at hand, so
// sorting does not look into the items.
struct Place {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::uint32_t size = 0;
  std::uint32_t index = 0;
  int source = 0;
  std::string_view date;  // set for a date longer than sixteen bytes, when the items no longer move

  static constexpr std::size_t kHeld = 16;

  Place(std::string_view d, std::uint32_t i, int src)
      : size(static_cast<std::uint32_t>(d.size())), index(i), source(src) {
    for (std::size_t b = 0; b < 8; ++b) {
      head = head << 8 | (b < d.size() ? static_cast<unsigned char>(d[b]) : 0u);
      tail = tail << 8 | (b + 8 < d.size() ? static_cast<unsigned char>(d[b + 8]) : 0u);
    }
  }
  // Below zero when this date comes first, zero for the same date.
  int compare_date(const Place& o) const {
    if (head != o.head) return head < o.head ? -1 : 1;
    if (tail != o.tail) return tail < o.tail ? -1 : 1;
    if (size <= kHeld && o.size <= kHeld) return size == o.size ? 0 : size < o.size ? -1 : 1;
    return date.compare(o.date);
  }
};

template <class Item>
struct Collector {
  std::vector<Item> items;
  std::vector<Place> places;
  std::vector<std::string> stored;  // per entry, the stored date text
  JsonItemWriter writer;
  int source = 0;

  // Room for `n` entries: a vault's list is about as long as the last time,
  // and growing tens of thousands of entries step by step moves each of
  // them several times.
  void expect(std::size_t n) {
    items.reserve(n);
    places.reserve(n);
    stored.reserve(n);
  }

  void add(std::optional<CalendarEntry> e, std::string stored_text = {}) {
    if (!e) return;
    const auto index = static_cast<std::uint32_t>(items.size());
    places.emplace_back(e->expires_at, index, source);
    if constexpr (std::is_same_v<Item, CalendarEntry>) {
      items.push_back(std::move(*e));
    } else {
      Json text = writer.item([&e](JsonTextWriter& w) { write_entry(w, *e); });
      items.push_back(
          {std::move(text), e->expires_at.size() > Place::kHeld ? std::move(e->expires_at) : std::string()});
    }
    stored.push_back(std::move(stored_text));
  }

  // The places in the list's order.
  void sort() {
    for (auto& p : places)
      if (p.size > Place::kHeld) p.date = expires_of(items[p.index]);
    std::stable_sort(places.begin(), places.end(), [this](const Place& a, const Place& b) {
      if (const int c = a.compare_date(b); c != 0) return c < 0;
      if (a.source != b.source) return a.source < b.source;
      return stored[a.index] < stored[b.index];
    });
  }

  std::vector<CalendarEntry> sorted_entries() {
    sort();
    std::vector<CalendarEntry> out;
    out.reserve(places.size());
    for (const auto& p : places) out.push_back(std::move(items[p.index]));
    return out;
  }

  Json sorted_answer() {
    sort();
    Json out = Json::array();
    auto& list = out.get_ref<Json::array_t&>();
    list.reserve(places.size());
    for (const auto& p : places) list.push_back(std::move(items[p.index].text));
    return out;
  }
};

std::string iso_after_days(dates::CivilDate date, std::int64_t days) {
  auto d = dates::CivilDate::from_days(date.days() + std::chrono::days(days));
  return d ? d->iso_text() : std::string();
}

std::string infrastructure_icon(const std::optional<std::string>& type) {
  if (type == "domain") return "globe";
  if (type == "ssl") return "lock";
  return "server";
}

std::string ticket_icon(std::string_view status) {
  if (status == "in_progress") return "ticket-in_progress";
  if (status == "waiting") return "ticket-waiting";
  return "ticket-open";
}

// The name a trash row shows: the snapshot's name, title or software name.
// An encrypted payload is not opened here (the calendar needs no field key),
// so it shows as "Eintrag", as does any other text that is no such object.
std::string trash_snapshot_name(std::string_view data) {
  constexpr std::string_view kFallback = "Eintrag";
  if (data.empty() || data.front() != '{' || json_text_too_deep(data)) return std::string(kFallback);
  const Json j = Json::parse(data, nullptr, false);
  if (!j.is_object()) return std::string(kFallback);
  for (const char* member : {"name", "title", "software_name"}) {
    auto it = j.find(member);
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(kFallback);
}

}  // namespace

Json calendar_entry_json(const CalendarEntry& e) { return entry_json_taking(CalendarEntry(e)); }

std::optional<CalendarEntry> build_calendar_entry(std::string entity_type, std::string entity_id, std::string name,
                                                  std::string tenant_name, std::string tenant_id,
                                                  std::string_view date_text, std::string icon_hint,
                                                  dates::CivilDate today) {
  const auto date = dates::parse_date(date_text);
  if (!date) return std::nullopt;
  const std::int64_t days = dates::days_between(today, *date);
  std::string status = days < 0 ? "expired" : days < 30 ? "red" : days < 90 ? "yellow" : "green";
  return CalendarEntry{std::move(entity_type), std::move(entity_id), std::move(name), std::move(tenant_name),
                       std::move(tenant_id),   date->iso_text(),      days,            std::move(status),
                       std::move(icon_hint)};
}

namespace {

// Every source into `out`, in the order of the list's sources.
template <class Item>
Status read_sources(db::Connection& conn, bool include_trash, dates::CivilDate today, Collector<Item>& out) {
  BRISEL_CHECK(db::for_each_typed_row(conn, kLicenses, [&](db::TypedRow& r) {
    auto id = r.text(0), name = r.text(1), date = r.text(2), tenant = r.text(3), tid = r.text(4);
    if (!r.ok()) return;
    auto e = build_calendar_entry("license", std::move(id), std::move(name), std::move(tenant), std::move(tid), date,
                                  "shield", today);
    out.add(std::move(e), std::move(date));
  }));
  ++out.source;

  BRISEL_CHECK(db::for_each_typed_row(conn, kContracts, [&](db::TypedRow& r) {
    auto id = r.text(0), title = r.text(1);
    auto deadline = r.opt_text(2);
    auto tenant = r.text(3), tid = r.text(4);
    auto start = r.opt_text(5);
    auto months = r.opt_i32(6);
    if (!r.ok()) return;
    std::string stored = deadline ? *deadline : start.value_or("");
    std::string date;
    if (deadline) {
      date = *deadline;  // as stored; an unreadable deadline gives no entry, not the term end
    } else if (start && months && *months > 0) {
      const auto from = dates::parse_iso_date(*start);
      if (!from) return;
      const auto end = dates::add_months(*from, *months);
      if (!end) return;
      date = end->iso_text();
    } else {
      return;
    }
    out.add(build_calendar_entry("contract", std::move(id), std::move(title), std::move(tenant), std::move(tid), date,
                                 "scroll", today),
            std::move(stored));
  }));
  ++out.source;

  BRISEL_CHECK(db::for_each_typed_row(conn, kInfrastructure, [&](db::TypedRow& r) {
    auto id = r.text(0), name = r.text(1), date = r.text(2), tenant = r.text(3), tid = r.text(4);
    auto type = r.opt_text(5);
    if (!r.ok()) return;
    auto e = build_calendar_entry("infrastructure", std::move(id), std::move(name), std::move(tenant), std::move(tid),
                                  date, infrastructure_icon(type), today);
    out.add(std::move(e), std::move(date));
  }));
  ++out.source;

  BRISEL_CHECK(db::for_each_typed_row(conn, kRotations, [&](db::TypedRow& r) {
    auto id = r.text(0), name = r.text(1), changed = r.text(2);
    auto days = r.i32(3);
    auto tenant = r.text(4), tid = r.text(5);
    if (!r.ok()) return;
    const auto from = dates::parse_iso_date(dates::date_part(changed));
    if (!from) return;
    const std::string due = iso_after_days(*from, days);
    if (due.empty()) return;
    out.add(build_calendar_entry("credential", std::move(id), "PW: " + name, std::move(tenant), std::move(tid), due,
                                 "key", today));
  }));
  ++out.source;

  if (include_trash) {
    BRISEL_CHECK(db::for_each_typed_row(conn, kTrash, [&](db::TypedRow& r) {
      auto id = r.text(0), type = r.text(1), data = r.text(2), expires = r.text(3);
      if (!r.ok()) return;
      std::string name = "\xF0\x9F\x97\x91 " + canonical_entity_type(type) + ": " + trash_snapshot_name(data);
      auto e = build_calendar_entry("trash", std::move(id), std::move(name), "", "", dates::date_part(expires), "trash",
                                    today);
      out.add(std::move(e), std::move(expires));
    }));
  }
  ++out.source;

  BRISEL_CHECK(db::for_each_typed_row(conn, kTickets, [&](db::TypedRow& r) {
    auto id = r.text(0), subject = r.text(1), updated = r.text(2), tenant = r.text(3), tid = r.text(4),
         status = r.text(5);
    if (!r.ok()) return;
    const std::string_view day = dates::date_part(updated);
    const auto date = dates::parse_date(day);
    if (!date) return;
    const std::int64_t age = dates::days_between(*date, today);
    if (age <= 6) return;
    std::string light = age >= 31 ? "expired" : age >= 15 ? "red" : "yellow";
    out.add(CalendarEntry{"ticket", std::move(id), "Ticket: " + subject, std::move(tenant), std::move(tid),
                          std::string(day), -age, std::move(light), ticket_icon(status)});
  }));
  return {};
}

}  // namespace

Result<std::vector<CalendarEntry>> collect_calendar_entries(db::Connection& conn, bool include_trash,
                                                            dates::CivilDate today) {
  Collector<CalendarEntry> out;
  BRISEL_CHECK(read_sources(conn, include_trash, today, out));
  return out.sorted_entries();
}

Result<Json> get_expiry_calendar(AppState& state, bool include_trash, std::optional<dates::CivilDate> today) {
  // The entries become their JSON texts as they are read (the same as
  // collect_calendar_entries and calendar_entry_json give, in the same order).
  static std::atomic<std::size_t> last_length{0};
  Collector<EntryText> collected;
  collected.expect(last_length.load(std::memory_order_relaxed));
  BRISEL_CHECK(read_open_vault(state, [&](db::Connection& conn) -> Status {
    return read_sources(conn, include_trash, today.value_or(dates::local_today()), collected);
  }));
  last_length.store(collected.items.size(), std::memory_order_relaxed);
  return collected.sorted_answer();
}

}  // namespace brisel::commands
