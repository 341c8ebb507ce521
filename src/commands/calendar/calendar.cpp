#include "commands/calendar/calendar.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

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

// An entry as its source reads it: views of the row's texts and of the
// reader's own, valid while the row is at hand. Only the entries a caller
// keeps (collect_calendar_entries) become texts of their own; the answer is
// written from the views.
struct EntryView {
  std::string_view entity_type;
  std::string_view entity_id;
  std::string_view name;
  std::string_view tenant_name;
  std::string_view tenant_id;
  std::string_view expires_at;
  std::int64_t days_remaining = 0;
  std::string_view status;
  std::string_view icon_hint;
};

// The same object as entry_json_taking's, as its text.
void write_entry(JsonTextWriter& w, const EntryView& e) {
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

// The date and light of a dated record: its date as "%Y-%m-%d", the days
// left from `today` and the status they give (below 0 "expired", 0 to 29
// "red", 30 to 89 "yellow", else "green"); none when `date_text` is no date.
struct Due {
  std::string date;
  std::int64_t days = 0;
  std::string_view status;
};

std::optional<Due> due_of(std::string_view date_text, dates::CivilDate today) {
  const auto date = dates::parse_date(date_text);
  if (!date) return std::nullopt;
  const std::int64_t days = dates::days_between(today, *date);
  return Due{date->iso_text(), days, days < 0 ? "expired" : days < 30 ? "red" : days < 90 ? "yellow" : "green"};
}

// The list is ordered by date, then by source (in the order they are read),
// then, within the licences, contracts, infrastructure and trash, by the
// stored date text (the contracts' deadline, else their start), so that
// entries of one day keep the order of the stored dates; the other sources
// keep their row order. The order is made here rather than by ORDER BY in
// the statements: the database's sorter works in locked memory under the
// encryption and costs more than the whole collection.
//
// Each entry is kept as it is read as one record in the collector's buffer:
// the stored date text and the entry's texts, each after its length, then
// its days. Tens of thousands of entries so take no allocation each, and
// the answer is written from the records in the list's order, once.
class Records {
 public:
  // Appends a record and answers where it starts.
  std::size_t add(std::string_view stored, const EntryView& e) {
    const std::string_view texts[] = {stored,      e.entity_type, e.entity_id, e.name,     e.tenant_name,
                                      e.tenant_id, e.expires_at,  e.status,    e.icon_hint};
    std::size_t size = sizeof e.days_remaining;
    for (const auto t : texts) size += sizeof(std::uint32_t) + t.size();
    const std::size_t at = buffer_.size();
    buffer_.resize(at + size);
    char* p = buffer_.data() + at;
    for (const auto t : texts) {
      const auto n = static_cast<std::uint32_t>(t.size());
      std::memcpy(p, &n, sizeof n);
      std::memcpy(p + sizeof n, t.data(), n);
      p += sizeof n + n;
    }
    std::memcpy(p, &e.days_remaining, sizeof e.days_remaining);
    return at;
  }

  // Asks for the record at `at` to be brought into the cache ahead of its use.
  void prefetch(std::size_t at) const {
    __builtin_prefetch(buffer_.data() + at);
    __builtin_prefetch(buffer_.data() + at + 64);
  }

  std::size_t size() const { return buffer_.size(); }
  // Empties the buffer, keeping its room for the next list.
  void clear() { buffer_.clear(); }

  // The stored date text of the record at `at`.
  std::string_view stored(std::size_t at) const {
    const char* p = buffer_.data() + at;
    return text_at(p);
  }

  // The entry of the record at `at`, its views into the buffer.
  EntryView entry(std::size_t at) const {
    const char* p = buffer_.data() + at;
    text_at(p);  // the stored date text
    EntryView e;
    e.entity_type = text_at(p);
    e.entity_id = text_at(p);
    e.name = text_at(p);
    e.tenant_name = text_at(p);
    e.tenant_id = text_at(p);
    e.expires_at = text_at(p);
    e.status = text_at(p);
    e.icon_hint = text_at(p);
    std::memcpy(&e.days_remaining, p, sizeof e.days_remaining);
    return e;
  }

 private:
  // The text at `p`, moving `p` past it.
  static std::string_view text_at(const char*& p) {
    std::uint32_t n = 0;
    std::memcpy(&n, p, sizeof n);
    const std::string_view t(p + sizeof n, n);
    p += sizeof n + n;
    return t;
  }

  std::string buffer_;
};

// Up to the first sixteen bytes of a text as two numbers (zero bytes after
// its end), which keep the texts' byte order wherever they differ; for
// texts of at most sixteen bytes, the length decides the rest.
struct TextKey {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::uint32_t size = 0;

  static constexpr std::size_t kHeld = 16;

  explicit TextKey(std::string_view t) : size(static_cast<std::uint32_t>(t.size())) {
    for (std::size_t b = 0; b < 8; ++b) {
      head = head << 8 | (b < t.size() ? static_cast<unsigned char>(t[b]) : 0u);
      tail = tail << 8 | (b + 8 < t.size() ? static_cast<unsigned char>(t[b + 8]) : 0u);
    }
  }
  // Below zero when this text comes first, zero for the same text; longer
  // texts whose first bytes tie are compared whole, as `mine()` and
  // `theirs()` give them.
  template <class Mine, class Theirs>
  int compare(const TextKey& o, Mine&& mine, Theirs&& theirs) const {
    if (head != o.head) return head < o.head ? -1 : 1;
    if (tail != o.tail) return tail < o.tail ? -1 : 1;
    if (size <= kHeld && o.size <= kHeld) return size == o.size ? 0 : size < o.size ? -1 : 1;
    return mine().compare(theirs());
  }
};

// An entry's place in the order: its date and stored date text as keys, so
// that only long texts tying in their first sixteen bytes (no date the
// sources give) look into the records.
struct Place {
  TextKey date;
  TextKey stored;
  std::uint32_t source = 0;
  std::size_t at = 0;  // the entry's record; records follow one another in read order

  Place(const EntryView& e, std::string_view stored_text, std::uint32_t src, std::size_t record)
      : date(e.expires_at), stored(stored_text), source(src), at(record) {}

  // Whether this place comes before `o`. The records' starts are distinct,
  // so the order is total and the sort need not be a stable one.
  bool before(const Place& o, const Records& records) const {
    if (const int c = date.compare(
            o.date, [&] { return records.entry(at).expires_at; }, [&] { return records.entry(o.at).expires_at; }))
      return c < 0;
    if (source != o.source) return source < o.source;
    if (const int c = stored.compare(
            o.stored, [&] { return records.stored(at); }, [&] { return records.stored(o.at); }))
      return c < 0;
    return at < o.at;
  }
};

struct Collector {
  // The records are read in the list's order, which is not theirs: each is
  // asked for this many entries ahead, so that its cache miss overlaps the
  // writing of the entries before it.
  static constexpr std::size_t kAhead = 8;

  Records records;
  std::vector<Place> places;
  std::uint32_t source = 0;

  void add(const EntryView& e, std::string_view stored = {}) {
    places.emplace_back(e, stored, source, records.add(stored, e));
  }

  // Hands every entry to `each` in the list's order.
  template <class Each>
  void each_sorted(Each&& each) {
    std::sort(places.begin(), places.end(), [this](const Place& a, const Place& b) { return a.before(b, records); });
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (i + kAhead < places.size()) records.prefetch(places[i + kAhead].at);
      each(records.entry(places[i].at));
    }
  }

  std::vector<CalendarEntry> sorted_entries() {
    std::vector<CalendarEntry> out;
    out.reserve(places.size());
    each_sorted([&out](const EntryView& e) {
      out.push_back(CalendarEntry{std::string(e.entity_type), std::string(e.entity_id), std::string(e.name),
                                  std::string(e.tenant_name), std::string(e.tenant_id), std::string(e.expires_at),
                                  e.days_remaining, std::string(e.status), std::string(e.icon_hint)});
    });
    return out;
  }

  // Appends the answer's text to `out`: the entries' objects in the list's
  // order.
  void write_sorted(std::string& out) {
    JsonTextWriter w(out);
    w.begin_array();
    each_sorted([&](const EntryView& e) { write_entry(w, e); });
    w.end_array();
  }

  // Empties the collection for the next list, keeping its room.
  void clear() {
    records.clear();
    places.clear();
    source = 0;
  }
};

std::string iso_after_days(dates::CivilDate date, std::int64_t days) {
  auto d = dates::CivilDate::from_days(date.days() + std::chrono::days(days));
  return d ? d->iso_text() : std::string();
}

std::string_view infrastructure_icon(std::optional<std::string_view> type) {
  if (type == "domain") return "globe";
  if (type == "ssl") return "lock";
  return "server";
}

std::string_view ticket_icon(std::string_view status) {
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
  auto due = due_of(date_text, today);
  if (!due) return std::nullopt;
  return CalendarEntry{std::move(entity_type), std::move(entity_id), std::move(name), std::move(tenant_name),
                       std::move(tenant_id),   std::move(due->date), due->days,       std::string(due->status),
                       std::move(icon_hint)};
}

namespace {

// Every source into `out`, in the order of the list's sources.
Status read_sources(db::Connection& conn, bool include_trash, dates::CivilDate today, Collector& out) {
  // A dated record's entry, when its date reads.
  auto add_dated = [&](std::string_view type, std::string_view id, std::string_view name, std::string_view tenant,
                       std::string_view tid, std::string_view date, std::string_view icon, std::string_view stored) {
    const auto due = due_of(date, today);
    if (!due) return;
    out.add({type, id, name, tenant, tid, due->date, due->days, due->status, icon}, stored);
  };
  std::string named;  // a name with a prefix of its own, kept from row to row

  BRISEL_CHECK(db::for_each_typed_row(conn, kLicenses, [&](db::TypedRow& r) {
    auto id = r.text_view(0), name = r.text_view(1), date = r.text_view(2), tenant = r.text_view(3),
         tid = r.text_view(4);
    if (!r.ok()) return;
    add_dated("license", id, name, tenant, tid, date, "shield", date);
  }));
  ++out.source;

  BRISEL_CHECK(db::for_each_typed_row(conn, kContracts, [&](db::TypedRow& r) {
    auto id = r.text_view(0), title = r.text_view(1);
    auto deadline = r.opt_text_view(2);
    auto tenant = r.text_view(3), tid = r.text_view(4);
    auto start = r.opt_text_view(5);
    auto months = r.opt_i32(6);
    if (!r.ok()) return;
    const std::string_view stored = deadline ? *deadline : start.value_or("");
    std::string term_end;
    std::string_view date;
    if (deadline) {
      date = *deadline;  // as stored; an unreadable deadline gives no entry, not the term end
    } else if (start && months && *months > 0) {
      const auto from = dates::parse_iso_date(*start);
      if (!from) return;
      const auto end = dates::add_months(*from, *months);
      if (!end) return;
      term_end = end->iso_text();
      date = term_end;
    } else {
      return;
    }
    add_dated("contract", id, title, tenant, tid, date, "scroll", stored);
  }));
  ++out.source;

  BRISEL_CHECK(db::for_each_typed_row(conn, kInfrastructure, [&](db::TypedRow& r) {
    auto id = r.text_view(0), name = r.text_view(1), date = r.text_view(2), tenant = r.text_view(3),
         tid = r.text_view(4);
    auto type = r.opt_text_view(5);
    if (!r.ok()) return;
    add_dated("infrastructure", id, name, tenant, tid, date, infrastructure_icon(type), date);
  }));
  ++out.source;

  BRISEL_CHECK(db::for_each_typed_row(conn, kRotations, [&](db::TypedRow& r) {
    auto id = r.text_view(0), name = r.text_view(1), changed = r.text_view(2);
    auto days = r.i32(3);
    auto tenant = r.text_view(4), tid = r.text_view(5);
    if (!r.ok()) return;
    const auto from = dates::parse_iso_date(dates::date_part(changed));
    if (!from) return;
    const std::string due = iso_after_days(*from, days);
    if (due.empty()) return;
    named.assign("PW: ").append(name);
    add_dated("credential", id, named, tenant, tid, due, "key", {});
  }));
  ++out.source;

  if (include_trash) {
    BRISEL_CHECK(db::for_each_typed_row(conn, kTrash, [&](db::TypedRow& r) {
      auto id = r.text_view(0), type = r.text_view(1), data = r.text_view(2), expires = r.text_view(3);
      if (!r.ok()) return;
      named.assign("\xF0\x9F\x97\x91 ")
          .append(canonical_entity_type(type))
          .append(": ")
          .append(trash_snapshot_name(data));
      add_dated("trash", id, named, "", "", dates::date_part(expires), "trash", expires);
    }));
  }
  ++out.source;

  BRISEL_CHECK(db::for_each_typed_row(conn, kTickets, [&](db::TypedRow& r) {
    auto id = r.text_view(0), subject = r.text_view(1), updated = r.text_view(2), tenant = r.text_view(3),
         tid = r.text_view(4), status = r.text_view(5);
    if (!r.ok()) return;
    const std::string_view day = dates::date_part(updated);
    const auto date = dates::parse_date(day);
    if (!date) return;
    const std::int64_t age = dates::days_between(*date, today);
    if (age <= 6) return;
    const std::string_view light = age >= 31 ? "expired" : age >= 15 ? "red" : "yellow";
    named.assign("Ticket: ").append(subject);
    out.add({"ticket", id, named, tenant, tid, day, -age, light, ticket_icon(status)});
  }));
  return {};
}

}  // namespace

Result<std::vector<CalendarEntry>> collect_calendar_entries(db::Connection& conn, bool include_trash,
                                                            dates::CivilDate today) {
  Collector out;
  BRISEL_CHECK(read_sources(conn, include_trash, today, out));
  return out.sorted_entries();
}

Result<Answer> get_expiry_calendar(AppState& state, bool include_trash, std::optional<dates::CivilDate> today) {
  // The collection is kept from call to call (the shell asks for the list
  // every minute): its records and places take some megabytes on a large
  // vault, which as fresh memory on every call cost more to touch than to
  // fill. Each thread that lists has one of its own; nothing secret is in
  // it, as in the answer (the trash's payloads are not opened).
  thread_local Collector collected;
  collected.clear();
  BRISEL_CHECK(read_open_vault(state, [&](db::Connection& conn) -> Status {
    return read_sources(conn, include_trash, today.value_or(dates::local_today()), collected);
  }));
  std::string answer;
  collected.write_sorted(answer);
  collected.clear();
  return Answer::from_text(std::move(answer));
}

}  // namespace brisel::commands
