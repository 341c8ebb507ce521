#include "commands/insights/insights.hpp"

#include <fmt/format.h>

#include <iterator>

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

struct Insight {
  std::string category, severity, title, description;
  std::optional<std::string> entity_type, entity_id, tenant_id, tenant_name, action_hint;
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

int severity_rank(std::string_view s) { return s == "critical" ? 0 : s == "warning" ? 1 : 2; }

// An insight as the answer shows it (its text in the collection's buffer),
// with its severity's rank.
struct Found {
  int rank;
  Json text;  // json_text_item
};

// The insights' texts, one after another as they are found.
struct Texts {
  JsonItemWriter writer;

  Found found(const Insight& i) {
    return {severity_rank(i.severity), writer.item([&i](JsonTextWriter& w) { write_insight(w, i); })};
  }
};

std::string money(double v) { return fmt::format("{:.2f}", v); }

// Whole days from `from` ("%Y-%m-%d") to `to`; 0 when the text is no such date.
std::int64_t days_or_zero(std::string_view from, dates::CivilDate to) {
  const auto d = dates::parse_iso_date(from);
  return d ? dates::days_between(*d, to) : 0;
}

// Rules 1 to 6 fail the command only when their statement cannot be
// prepared; an unreadable row is skipped, a failing step ends the rule.
Result<std::vector<Found>> collect_insights(db::Connection& conn, dates::CivilDate today, Texts& texts) {
  std::vector<Found> out;
  auto found = [&texts](const Insight& i) { return texts.found(i); };

  {
    std::vector<Found> old, idle;
    BRISEL_TRY(auto st, conn.prepare(kCredentialRules));
    db::for_each_row(st, [&](const db::Statement& row) {
      // Each rule reads its own columns: a row one rule cannot read is
      // skipped by that rule only.
      auto rule_row = [&row](int flag) -> std::optional<db::TypedRow> {
        if (row.column_int(flag) == 0) return std::nullopt;
        return db::TypedRow(row);
      };
      if (auto r = rule_row(7)) {
        auto id = r->text(0), name = r->text(1);
        auto strength = r->i32(2);
        auto tenant = r->text(5), tid = r->text(6);
        if (r->ok())
          out.push_back(
              found({"security", "critical", "Schwaches Passwort: " + name,
                     fmt::format("Stärke nur {}/100. Sollte dringend geändert werden.", strength), "credential",
                     std::move(id), std::move(tid), std::move(tenant), "Passwort-Generator nutzen"}));
      }
      if (auto r = rule_row(8)) {
        auto id = r->text(0), name = r->text(1), changed = r->text(3), tenant = r->text(5), tid = r->text(6);
        if (r->ok()) {
          const std::int64_t age = days_or_zero(dates::date_part(changed), today);
          const bool year = age > 365;
          old.push_back(found(
              {"security", year ? "critical" : "warning", fmt::format("Passwort {} Tage alt: {}", age, name),
               year ? "Passwort wurde seit über einem Jahr nicht geändert."
                    : "Passwort ist älter als 90 Tage. Rotation empfohlen.",
               "credential", std::move(id), std::move(tid), std::move(tenant), "Rotations-Erinnerung aktivieren"}));
        }
      }
      if (auto r = rule_row(9)) {
        auto id = r->text(0), name = r->text(1);
        (void)r->text(4);
        auto tenant = r->text(5), tid = r->text(6);
        if (r->ok())
          idle.push_back(found({"usage", "info", "Unbenutzt seit 6+ Monaten: " + name,
                                "Wird dieser Zugang noch benötigt? Aufräumen spart Übersicht.", "credential",
                                std::move(id), std::move(tid), std::move(tenant), "Prüfen und ggf. löschen"}));
      }
    });
    for (auto* rule : {&old, &idle}) std::move(rule->begin(), rule->end(), std::back_inserter(out));
  }

  BRISEL_CHECK(db::for_each_typed_row(conn, kExpiring, [&](db::TypedRow& r) {
    auto id = r.text(0), name = r.text(1), expires = r.text(2);
    auto cost = r.opt_f64(3);
    auto tenant = r.text(4), tid = r.text(5);
    if (!r.ok()) return;
    const std::string cost_text = cost ? " (" + money(*cost) + " EUR)" : "";
    out.push_back(found({"maintenance", "warning", "Lizenz läuft bald ab: " + name,
                         "Ablauf am " + expires + cost_text + ". Rechtzeitig verlängern.", "license", std::move(id),
                         std::move(tid), std::move(tenant), "Lizenz verlängern"}));
  }));

  BRISEL_CHECK(db::for_each_typed_row(conn, kDeadlines, [&](db::TypedRow& r) {
    auto id = r.text(0), title = r.text(1), deadline = r.text(2);
    (void)r.opt_f64(3);
    auto tenant = r.text(4), tid = r.text(5);
    if (!r.ok()) return;
    const std::int64_t left = -days_or_zero(deadline, today);
    out.push_back(found({"cost", left < 0 ? "critical" : "warning", "Vertrag: " + title,
                         left < 0 ? fmt::format("Kündigungsfrist seit {} Tagen verpasst!", -left)
                                  : fmt::format("Noch {} Tage bis zur Kündigungsfrist.", left),
                         "contract", std::move(id), std::move(tid), std::move(tenant), "Vertrag prüfen"}));
  }));

  BRISEL_CHECK(db::for_each_typed_row(conn, kDuplicates, [&](db::TypedRow& r) {
    auto name = r.text(0);
    (void)r.text(1);
    (void)r.text(2);
    auto first = r.text(3), second = r.text(4), id = r.text(5), tid = r.text(6);
    if (!r.ok()) return;
    out.push_back(found({"usage", "info", "Duplikat: " + name,
                         "Gleicher User + URL bei \xE2\x80\x9E" + first + "\" und \xE2\x80\x9E" + second +
                             "\". Falls identisch, eines davon löschen.",
                         "credential", std::move(id), std::move(tid), std::move(first), "Zugang prüfen"}));
  }));

  // The cost total never fails the command: without it there is no cost hint.
  if (auto st = conn.prepare(kCostTotal)) {
    auto row = st->step();
    if (row && *row) {
      db::TypedRow r(*st);
      auto total = r.opt_f64(0);
      auto tid = r.text(1), tenant = r.text(2);
      if (r.ok() && total && *total > 0) {
        out.push_back(
            found({"cost", "info", "Lizenzkosten: " + money(*total) + " EUR/Jahr",
                   "Gesamtkosten aller aktiven Lizenzen über alle Mandanten.", "license", std::nullopt,
                   tid.empty() ? std::nullopt : std::optional(std::move(tid)),
                   tenant.empty() ? std::nullopt : std::optional(std::move(tenant)), "Einsparpotential prüfen"}));
      }
    }
  }
  return out;
}

}  // namespace

Result<Json> get_insights(AppState& state, std::optional<dates::CivilDate> today) {
  std::vector<Found> all;
  Texts texts;
  BRISEL_CHECK(read_open_vault(state, [&](db::Connection& conn) -> Status {
    BRISEL_TRY(all, collect_insights(conn, today.value_or(dates::local_today()), texts));
    return {};
  }));
  // Critical first, then warnings, then the rest, each in rule and row order:
  // one pass per rank keeps the order.
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(all.size());
  for (int rank = 0; rank < 3; ++rank) {
    for (auto& i : all)
      if (i.rank == rank) items.push_back(std::move(i.text));
  }
  return out;
}

}  // namespace brisel::commands
