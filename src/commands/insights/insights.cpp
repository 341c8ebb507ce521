#include "commands/insights/insights.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>

#include "commands/core/vault_reads.hpp"
#include "dates/clock.hpp"
#include "db/typed_row.hpp"
#include "json/answer_text.hpp"

namespace brisel::commands {
namespace {

// The three credential rules (weak, old, idle) in one pass over the
// credentials: each row says which rules it meets, and the insights are kept
// per rule and appended rule after rule, so they come in the order three
// statements of the same scan gave. Three scans re-read the table's pages
// three times, most of the insights' time on a large vault.
constexpr std::string_view kCredentialRules =
    "SELECT c.id AS cred_id, c.name AS cred_name, c.strength, c.password_changed_at, c.last_used, "
    "t.name AS tenant_name, t.id AS tenant_id, "
    "c.strength IS NOT NULL AND c.strength < 40 AS weak, "
    "c.password_changed_at IS NOT NULL AND c.rotation_days = 0 "
    "AND julianday('now') - julianday(c.password_changed_at) > 90 AS old, "
    "c.last_used IS NOT NULL AND julianday('now') - julianday(c.last_used) > 180 AS idle "
    "FROM credentials c JOIN tenants t ON c.tenant_id = t.id "
    "WHERE weak OR old OR idle";
constexpr std::string_view kExpiring =
    "SELECT l.id AS license_id, l.software_name, l.expires_at, l.cost, t.name AS tenant_name, t.id AS tenant_id "
    "FROM licenses l JOIN tenants t ON l.tenant_id = t.id "
    "WHERE l.expires_at IS NOT NULL "
    "AND julianday(l.expires_at) - julianday('now') BETWEEN 0 AND 30";
constexpr std::string_view kDeadlines =
    "SELECT c.id AS contract_id, c.title, c.next_cancellation_date, c.cost, t.name AS tenant_name, t.id AS tenant_id "
    "FROM contracts c JOIN tenants t ON c.tenant_id = t.id "
    "WHERE c.next_cancellation_date IS NOT NULL "
    "AND julianday(c.next_cancellation_date) - julianday('now') BETWEEN -30 AND 30";
constexpr std::string_view kDuplicates =
    "SELECT c1.name AS cred_name, c1.url, c1.username, t1.name AS t1_name, t2.name AS t2_name, c1.id AS cred_id, "
    "t1.id AS tenant_id "
    "FROM credentials c1 "
    "JOIN credentials c2 ON c1.url = c2.url AND c1.username = c2.username AND c1.id != c2.id "
    "JOIN tenants t1 ON c1.tenant_id = t1.id "
    "JOIN tenants t2 ON c2.tenant_id = t2.id "
    "WHERE c1.url IS NOT NULL AND c1.url != '' AND c1.id < c2.id "
    "LIMIT 10";
constexpr std::string_view kCostTotal =
    "SELECT COALESCE(SUM(CASE WHEN l.cost_interval = 'monthly' THEN l.cost * 12 "
    "WHEN l.cost_interval = 'yearly' THEN l.cost "
    "ELSE 0 END), 0) AS total_cost, "
    "COALESCE((SELECT t.id FROM licenses l2 JOIN tenants t ON l2.tenant_id = t.id WHERE l2.cost > 0 LIMIT 1), '') "
    "AS first_tenant_id, "
    "COALESCE((SELECT t.name FROM licenses l2 JOIN tenants t ON l2.tenant_id = t.id WHERE l2.cost > 0 LIMIT 1), '') "
    "AS first_tenant_name "
    "FROM licenses l";

// An insight as a rule finds it: views of the row's texts and of the rule's
// own, valid while the row is at hand.
struct Insight {
  std::string_view category, severity, title, description;
  std::optional<std::string_view> entity_type, entity_id, tenant_id, tenant_name, action_hint;
};

// The members in their fixed order, written straight as the answer's text
// (tens of thousands of insights on a large vault).
void write_insight(JsonTextWriter& w, const Insight& i) {
  w.begin_object();
  w.key("category");
  w.text(i.category);
  w.key("severity");
  w.text(i.severity);
  w.key("title");
  w.text(i.title);
  w.key("description");
  w.text(i.description);
  w.key("entity_type");
  w.optional_text(i.entity_type);
  w.key("entity_id");
  w.optional_text(i.entity_id);
  w.key("tenant_id");
  w.optional_text(i.tenant_id);
  w.key("tenant_name");
  w.optional_text(i.tenant_name);
  w.key("action_hint");
  w.optional_text(i.action_hint);
  w.end_object();
}

// The rules, in the order their insights keep within one severity.
enum class Rule { weak, old, idle, expiring, deadlines, duplicates, cost_total };
constexpr std::size_t kRules = 7;

// The insights' texts as they are found, written into one list of runs per
// severity and rule. The answer is the critical insights first, then the
// warnings, then the rest, each in rule and row order: these lists joined
// in that order, so no insight is held, allocated or moved on its own.
class Found {
 public:
  void add(Rule rule, const Insight& i) {
    std::string& list = texts_[severity_rank(i.severity)][static_cast<std::size_t>(rule)];
    if (!list.empty()) list.push_back(',');
    JsonTextWriter w(list);
    write_insight(w, i);
  }

  Answer answer() const {
    std::string out = "[";
    for (const auto& rank : texts_) {
      for (const auto& list : rank) {
        if (list.empty()) continue;
        if (out.size() > 1) out.push_back(',');
        out += list;
      }
    }
    out.push_back(']');
    return Answer::from_text(std::move(out));
  }

  // Buffers for a title and a description made from a row, kept from row
  // to row.
  std::string title;
  std::string description;

 private:
  static int severity_rank(std::string_view s) { return s == "critical" ? 0 : s == "warning" ? 1 : 2; }

  std::string texts_[3][kRules];  // each a list's items, joined with commas
};

std::string money(double v) { return fmt::format("{:.2f}", v); }

// Whole days from `from` ("%Y-%m-%d") to `to`; 0 when the text is no such date.
std::int64_t days_or_zero(std::string_view from, dates::CivilDate to) {
  const auto d = dates::parse_iso_date(from);
  return d ? dates::days_between(*d, to) : 0;
}

// `s` made anew from `parts`.
template <class... Parts>
std::string_view made(std::string& s, const Parts&... parts) {
  s.clear();
  (s.append(parts), ...);
  return s;
}

// `s` made anew as fmt::format would.
template <class... Args>
std::string_view formatted(std::string& s, fmt::format_string<Args...> format, Args&&... args) {
  s.clear();
  fmt::format_to(std::back_inserter(s), format, std::forward<Args>(args)...);
  return s;
}

// Rules 1 to 6 fail the command only when their statement cannot be
// prepared; an unreadable row is skipped, a failing step ends the rule.
Status collect_insights(db::Connection& conn, dates::CivilDate today, Found& out) {
  std::string& title = out.title;
  std::string& description = out.description;
  {
    BRISEL_TRY(auto st, conn.prepare(kCredentialRules));
    db::for_each_row(st, [&](const db::Statement& row) {
      // Each rule reads its own columns: a row one rule cannot read is
      // skipped by that rule only.
      auto rule_row = [&row](int flag) -> std::optional<db::TypedRow> {
        if (row.column_int(flag) == 0) return std::nullopt;
        return db::TypedRow(row);
      };
      if (auto r = rule_row(7)) {
        auto id = r->text_view(0), name = r->text_view(1);
        auto strength = r->i32(2);
        auto tenant = r->text_view(5), tid = r->text_view(6);
        if (r->ok())
          out.add(Rule::weak, {"security", "critical", made(title, "Schwaches Passwort: ", name),
                               formatted(description, "Stärke nur {}/100. Sollte dringend geändert werden.", strength),
                               "credential", id, tid, tenant, "Passwort-Generator nutzen"});
      }
      if (auto r = rule_row(8)) {
        auto id = r->text_view(0), name = r->text_view(1), changed = r->text_view(3), tenant = r->text_view(5),
             tid = r->text_view(6);
        if (r->ok()) {
          const std::int64_t age = days_or_zero(dates::date_part(changed), today);
          const bool year = age > 365;
          out.add(Rule::old,
                  {"security", year ? "critical" : "warning", formatted(title, "Passwort {} Tage alt: {}", age, name),
                   year ? "Passwort wurde seit über einem Jahr nicht geändert."
                        : "Passwort ist älter als 90 Tage. Rotation empfohlen.",
                   "credential", id, tid, tenant, "Rotations-Erinnerung aktivieren"});
        }
      }
      if (auto r = rule_row(9)) {
        auto id = r->text_view(0), name = r->text_view(1);
        (void)r->text_view(4);
        auto tenant = r->text_view(5), tid = r->text_view(6);
        if (r->ok())
          out.add(Rule::idle, {"usage", "info", made(title, "Unbenutzt seit 6+ Monaten: ", name),
                               "Wird dieser Zugang noch benötigt? Aufräumen spart Übersicht.", "credential", id, tid,
                               tenant, "Prüfen und ggf. löschen"});
      }
    });
  }

  BRISEL_CHECK(db::for_each_typed_row(conn, kExpiring, [&](db::TypedRow& r) {
    auto id = r.text_view(0), name = r.text_view(1), expires = r.text_view(2);
    auto cost = r.opt_f64(3);
    auto tenant = r.text_view(4), tid = r.text_view(5);
    if (!r.ok()) return;
    const std::string cost_text = cost ? " (" + money(*cost) + " EUR)" : "";
    out.add(Rule::expiring, {"maintenance", "warning", made(title, "Lizenz läuft bald ab: ", name),
                             made(description, "Ablauf am ", expires, cost_text, ". Rechtzeitig verlängern."),
                             "license", id, tid, tenant, "Lizenz verlängern"});
  }));

  BRISEL_CHECK(db::for_each_typed_row(conn, kDeadlines, [&](db::TypedRow& r) {
    auto id = r.text_view(0), name = r.text_view(1), deadline = r.text_view(2);
    (void)r.opt_f64(3);
    auto tenant = r.text_view(4), tid = r.text_view(5);
    if (!r.ok()) return;
    const std::int64_t left = -days_or_zero(deadline, today);
    out.add(Rule::deadlines, {"cost", left < 0 ? "critical" : "warning", made(title, "Vertrag: ", name),
                              left < 0 ? formatted(description, "Kündigungsfrist seit {} Tagen verpasst!", -left)
                                       : formatted(description, "Noch {} Tage bis zur Kündigungsfrist.", left),
                              "contract", id, tid, tenant, "Vertrag prüfen"});
  }));

  BRISEL_CHECK(db::for_each_typed_row(conn, kDuplicates, [&](db::TypedRow& r) {
    auto name = r.text_view(0);
    (void)r.text_view(1);
    (void)r.text_view(2);
    auto first = r.text_view(3), second = r.text_view(4), id = r.text_view(5), tid = r.text_view(6);
    if (!r.ok()) return;
    out.add(Rule::duplicates, {"usage", "info", made(title, "Duplikat: ", name),
                               made(description, "Gleicher User + URL bei \xE2\x80\x9E", first, "\" und \xE2\x80\x9E",
                                    second, "\". Falls identisch, eines davon löschen."),
                               "credential", id, tid, first, "Zugang prüfen"});
  }));

  // The cost total never fails the command: without it there is no cost hint.
  if (auto st = conn.prepare(kCostTotal)) {
    auto row = st->step();
    if (row && *row) {
      db::TypedRow r(*st);
      auto total = r.opt_f64(0);
      auto tid = r.text_view(1), tenant = r.text_view(2);
      if (r.ok() && total && *total > 0) {
        out.add(Rule::cost_total, {"cost", "info", made(title, "Lizenzkosten: ", money(*total), " EUR/Jahr"),
                                   "Gesamtkosten aller aktiven Lizenzen über alle Mandanten.", "license", std::nullopt,
                                   tid.empty() ? std::nullopt : std::optional(tid),
                                   tenant.empty() ? std::nullopt : std::optional(tenant), "Einsparpotential prüfen"});
      }
    }
  }
  return {};
}

}  // namespace

Result<Answer> get_insights(AppState& state, std::optional<dates::CivilDate> today) {
  Found found;
  BRISEL_CHECK(read_open_vault(state, [&](db::Connection& conn) -> Status {
    return collect_insights(conn, today.value_or(dates::local_today()), found);
  }));
  return found.answer();
}

}  // namespace brisel::commands
