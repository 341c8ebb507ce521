/*
 * Builds one SELECT per section, steps it, and lets a SectionRowReader append hits to a vector
 * shared by all sections. The SQL only narrows the candidates: widened rows come back without a
 * plain match, and the reader judges them. The tenant filter is then applied once more in C++
 * before the hits are ordered, grouped and turned into JSON. Statement text and binding must
 * number their parameters alike.
 */
#pragma once
// The global search as it ran before the search index: one statement per
// section that scans the section's table with brisel_fold(column) LIKE
// '%term%', widened to the rows whose secret texts or contact data are
// present. Kept for the tests (and the benchmark) to compare the indexed
// search with, hit for hit.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/search.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/search/search.hpp"

namespace brisel::test {

// The expression is spliced in as SQL, so it must be a column expression and not user text; the
// term arrives as a bound pattern. For "t.name" and 2 this gives brisel_fold(t.name) LIKE ?2
// ESCAPE '\'.
inline std::string scan_fold_like(std::string_view expr, std::size_t param) {
  return fmt::format("brisel_fold({}) LIKE ?{} ESCAPE '\\'", expr, param);
}

// The section's one statement; ?1..?n are the terms' like_contains_pattern,
// ?n+1 the tenant filter's when there is one.
inline std::string scan_section_statement(const commands::SearchSection& s, const core::SearchQuery& q) {
  const bool secret = commands::searches_secret_texts(s, q);
  std::string core_condition;
  for (std::size_t i = 0; i < q.terms.size(); ++i) {
    std::string term;
    for (const auto& c : s.match_columns) {
      if (!term.empty()) term += " OR ";
      term += scan_fold_like(c.expr, i + 1);
    }
    // The tenant name counts as one more column of each term, so "mueller router" can take one
    // word from the tenant and the other from the record.
    term += " OR " + scan_fold_like("t.name", i + 1);
    if (!core_condition.empty()) core_condition += " AND ";
    core_condition += "(" + term + ")";
  }
  // A query such as "@backup" has no terms; the constant keeps both WHERE and ORDER BY valid SQL.
  if (core_condition.empty()) core_condition = "1=1";

  std::string condition = core_condition;
  bool widened = false;
  // LIKE cannot look into sealed text, so a row with a secret value is fetched whether or not its
  // plain columns match.
  if (secret && !s.secret_columns.empty()) {
    std::string present;
    for (const auto& c : s.secret_columns) {
      if (!present.empty()) present += " OR ";
      present += fmt::format("{} IS NOT NULL", c.column);
    }
    condition = fmt::format("({}) OR {}", condition, present);
    widened = true;
  }
  if (!q.terms.empty() && !s.contact_columns.empty()) {
    std::string present;
    for (const auto& c : s.contact_columns) {
      if (!present.empty()) present += " OR ";
      present += fmt::format("{} IS NOT NULL OR {} IS NOT NULL", c.encrypted, c.plain);
    }
    condition = fmt::format("({}) OR {}", condition, present);
    widened = true;
  }
  if (secret && s.kind == "ticket") {
    condition = fmt::format(
        "({}) OR EXISTS (SELECT 1 FROM ticket_messages tm WHERE tm.ticket_id = x.id AND (tm.body_encrypted IS NOT "
        "NULL OR tm.body_text IS NOT NULL))",
        condition);
    widened = true;
  }

  // The parentheses keep the filters below valid for the widened rows too, since AND binds tighter
  // than OR.
  std::string where = fmt::format("WHERE ({})", condition);
  if (s.extra_filter) where += fmt::format(" AND {}", *s.extra_filter);
  if (q.expired_only && s.expired_filter) where += fmt::format(" AND {}", *s.expired_filter);
  if (q.tenant_filter) where += " AND " + scan_fold_like("t.name", q.terms.size() + 1);

  // Plain matches sort first, so that widened rows cannot push them out of the LIMIT.
  const std::string order = widened ? fmt::format("ORDER BY CASE WHEN ({}) THEN 0 ELSE 1 END", core_condition) : "";
  return fmt::format("{} {} {} LIMIT {}", commands::section_select(s, secret), where, order, 1000);
}

inline Status scan_search_section(db::Connection& conn, const commands::SearchSection& s, const core::SearchQuery& q,
                                  const std::optional<core::Key32>& key, std::vector<core::SearchHit>& hits) {
  commands::SectionRowReader reader(conn, s, q, key);
  BRISEL_TRY(auto st, conn.prepare(scan_section_statement(s, q)));
  // Binding follows the numbering of the statement: terms from ?1, then the tenant filter.
  int param = 0;
  for (const auto& term : q.terms) st.bind(++param, core::like_contains_pattern(term));
  if (q.tenant_filter) st.bind(++param, core::like_contains_pattern(*q.tenant_filter));
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) return {};
    BRISEL_CHECK(reader.read(st, hits));
  }
}

// global_search with the scanning sections.
inline Result<Json> scan_global_search(AppState& state, std::string_view query) {
  std::optional<core::Key32> key;
  // A missing field key is no error; the search runs on without it.
  if (auto k = brisel::require_field_key(state)) key = std::move(*k);
  BRISEL_TRY(auto db, lock_vault_db(state));
  const core::SearchQuery q = core::parse_search_query(query);
  Json answer = Json::object();
  answer["hits"] = Json::array();
  answer["truncated"] = false;
  if (q.empty()) return answer;
  std::vector<core::SearchHit> hits;
  for (const auto* s : commands::sections_for_query(q)) BRISEL_CHECK(scan_search_section(db.conn, *s, q, key, hits));
  if (q.tenant_filter) {
    // Drops hits without a tenant as well. The filter is compared as it stands with the folded
    // name, so it must already be folded.
    std::erase_if(hits, [&](const core::SearchHit& h) {
      return !h.tenant_name || core::fold_text(*h.tenant_name).find(*q.tenant_filter) == std::string::npos;
    });
  }
  auto grouped = core::order_and_group_hits(std::move(hits));
  for (const auto& h : grouped.hits) answer["hits"].push_back(commands::search_hit_json(h));
  answer["truncated"] = grouped.truncated;
  if (key) key->wipe();
  return answer;
}

}  // namespace brisel::test
