// The command global_search: parse, choose sections, run them, filter by
// tenant, order and group.
#include <unordered_set>

#include "app_state.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/search/search.hpp"

namespace brisel::commands {
namespace {

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// A copy of the field key that is wiped on every way out of the command.
struct KeyCopy {
  std::optional<core::Key32> key;
  ~KeyCopy() {
    if (key) key->wipe();
  }
};

// The tenant filter works on the collected hits.
void keep_filtered_tenants(const core::SearchQuery& q, std::vector<core::SearchHit>& hits) {
  if (!q.tenant_filter) return;
  std::erase_if(hits, [&](const core::SearchHit& h) {
    return !h.tenant_name || core::fold_text(*h.tenant_name).find(*q.tenant_filter) == std::string::npos;
  });
}

// The tenants of the groups the answer shows, when the hits scoring above
// 20 already open 25 tenant groups and truncate the answer: hits of score 20
// come after them and change nothing else. None otherwise.
std::optional<std::unordered_set<std::string>> tenants_shown_whatever_follows(
    const std::vector<core::SearchHit>& hits) {
  std::vector<core::SearchHit> above;
  std::unordered_set<std::string> tenants;
  for (const auto& h : hits) {
    if (h.score <= 20) continue;
    above.push_back(h);
    if (h.tenant_id) tenants.insert(*h.tenant_id);
  }
  if (tenants.size() < 25) return std::nullopt;
  auto probe = core::order_and_group_hits(std::move(above));
  if (!probe.truncated) return std::nullopt;
  std::unordered_set<std::string> shown;
  for (const auto& h : probe.hits) {
    if (h.tenant_id) shown.insert(*h.tenant_id);
  }
  return shown;
}

}  // namespace

std::vector<const SearchSection*> sections_for_query(const core::SearchQuery& q) {
  std::vector<const SearchSection*> out;
  if (q.only_section) {
    const SearchSection* s = find_search_section(*q.only_section);
    if (s && (!q.expired_only || s->expired_filter)) out.push_back(s);
    return out;
  }
  for (const auto& s : search_sections()) {
    if (!q.expired_only || s.expired_filter) out.push_back(&s);
  }
  return out;
}

Json search_hit_json(const core::SearchHit& h) {
  Json j = Json::object();
  j["entity_type"] = h.entity_type;
  j["entity_id"] = h.entity_id;
  j["tenant_id"] = opt_json(h.tenant_id);
  j["tenant_name"] = opt_json(h.tenant_name);
  j["tenant_color"] = opt_json(h.tenant_color);
  j["title"] = h.title;
  j["subtitle"] = opt_json(h.subtitle);
  j["section"] = opt_json(h.section);
  j["match_field"] = h.match_field;
  j["snippet"] = opt_json(h.snippet);
  j["masked"] = h.masked;
  j["score"] = h.score;
  return j;
}

Result<Json> global_search(AppState& state, std::string_view query) {
  // Without the key (locked, or its mutex poisoned) the search still runs;
  // encrypted columns then simply count as absent.
  KeyCopy key;
  if (auto k = require_field_key(state)) key.key = std::move(*k);
  BRISEL_TRY(auto db, lock_vault_db(state));

  const core::SearchQuery q = core::parse_search_query(query);
  Json answer = Json::object();
  answer["hits"] = Json::array();
  answer["truncated"] = false;
  if (q.empty()) return answer;

  std::vector<core::SearchHit> hits;
  std::vector<DeferredSearchRow> deferred;
  for (const SearchSection* s : sections_for_query(q))
    BRISEL_CHECK(run_search_section(db.conn, *s, q, key.key, hits, &deferred));
  keep_filtered_tenants(q, hits);

  // Rows that did not match plainly are searched in their secret texts. A
  // row none of whose plain values holds a term can only become a masked
  // hit of score 20, below every other, so it comes after them and can only
  // join the groups they opened: once the others fill 25 tenant groups and
  // truncate the answer, only such rows of those tenants can change it, and
  // only theirs are decrypted.
  if (!deferred.empty()) {
    std::vector<DeferredSearchRow> partial;
    std::erase_if(deferred, [&](DeferredSearchRow& r) {
      if (r.partial) partial.push_back(std::move(r));
      return r.partial;
    });
    std::vector<core::SearchHit> later;
    BRISEL_CHECK(read_deferred_rows(db.conn, q, key.key, partial, later));
    keep_filtered_tenants(q, later);
    for (auto& h : later) hits.push_back(std::move(h));
    later.clear();
    if (auto shown = tenants_shown_whatever_follows(hits)) {
      std::erase_if(deferred,
                    [&](const DeferredSearchRow& r) { return !r.tenant_id || !shown->contains(*r.tenant_id); });
    }
    BRISEL_CHECK(read_deferred_rows(db.conn, q, key.key, deferred, later));
    keep_filtered_tenants(q, later);
    for (auto& h : later) hits.push_back(std::move(h));
  }
  auto grouped = core::order_and_group_hits(std::move(hits));
  for (const auto& h : grouped.hits) answer["hits"].push_back(search_hit_json(h));
  answer["truncated"] = grouped.truncated;
  return answer;
}

}  // namespace brisel::commands
