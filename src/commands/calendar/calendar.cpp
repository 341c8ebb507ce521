#include "commands/calendar/calendar.hpp"

#include <algorithm>
#include <chrono>

#include "commands/core/vault_reads.hpp"
#include "commands/trash/trash.hpp"
#include "dates/clock.hpp"
#include "db/typed_row.hpp"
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

// The list is ordered by date, then by source (in the order they are read),
// then, within the licences, contracts, infrastructure and trash, by the
// stored date text (the contracts' deadline, else their start), so that
// entries of one day keep the order of the stored dates; the other sources
// keep their row order. The order is made here rather than by ORDER BY in
// the statements: the database's sorter works in locked memory under the
// encryption and costs more than the whole collection.
struct Collected {
  CalendarEntry entry;
  int source;
  std::string stored;
};

struct Collector {
  std::vector<Collected> items;
  int source = 0;

  void add(std::optional<CalendarEntry> e, std::string stored = {}) {
    if (e) items.push_back({std::move(*e), source, std::move(stored)});
  }

  std::vector<CalendarEntry> sorted() {
    std::vector<std::uint32_t> order(items.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
      const Collected& x = items[a];
      const Collected& y = items[b];
      if (const int c = x.entry.expires_at.compare(y.entry.expires_at); c != 0) return c < 0;
      if (x.source != y.source) return x.source < y.source;
      return x.stored < y.stored;
    });
    std::vector<CalendarEntry> out;
    out.reserve(order.size());
    for (const auto i : order) out.push_back(std::move(items[i].entry));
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

namespace {

// The members in their fixed order, appended straight to the object: the
// keys are distinct constants, so the per-member lookup of an insert is
// skipped, and the texts are moved rather than copied. At tens of thousands
// of entries the answer's building was most of the call.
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

Result<std::vector<CalendarEntry>> collect_calendar_entries(db::Connection& conn, bool include_trash,
                                                            dates::CivilDate today) {
  Collector out;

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

  return out.sorted();
}

Result<Json> get_expiry_calendar(AppState& state, bool include_trash, std::optional<dates::CivilDate> today) {
  std::vector<CalendarEntry> entries;
  BRISEL_CHECK(read_open_vault(state, [&](db::Connection& conn) -> Status {
    BRISEL_TRY(entries, collect_calendar_entries(conn, include_trash, today.value_or(dates::local_today())));
    return {};
  }));
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(entries.size());
  for (auto& e : entries) items.push_back(entry_json_taking(std::move(e)));
  return out;
}

}  // namespace brisel::commands
