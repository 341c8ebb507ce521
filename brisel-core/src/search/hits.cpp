// Ordering, grouping and capping the hits of one search.
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "brisel/core/search.hpp"
#include "brisel/core/unicode.hpp"

namespace brisel::core {

GroupedHits order_and_group_hits(std::vector<SearchHit> hits) {
  // Sort an index with the lower-cased titles computed once per hit.
  std::vector<std::string> titles;
  titles.reserve(hits.size());
  for (const auto& h : hits) titles.push_back(fold_text(h.title));
  std::vector<std::size_t> order(hits.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (hits[a].score != hits[b].score) return hits[a].score > hits[b].score;
    // std::string compares as unsigned bytes: UTF-8 byte order, a prefix first.
    if (const int c = titles[a].compare(titles[b]); c != 0) return c < 0;
    return hits[a].entity_id < hits[b].entity_id;
  });

  // Groups in the order of their first (best) hit; the one without tenant last.
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::string, std::size_t> group_of_tenant;
  std::optional<std::size_t> no_tenant;
  for (const std::size_t i : order) {
    const auto& tenant = hits[i].tenant_id;
    std::size_t g = 0;
    if (!tenant) {
      if (!no_tenant) {
        no_tenant = groups.size();
        groups.emplace_back();
      }
      g = *no_tenant;
    } else if (auto it = group_of_tenant.find(*tenant); it != group_of_tenant.end()) {
      g = it->second;
    } else {
      g = groups.size();
      group_of_tenant.emplace(*tenant, g);
      groups.emplace_back();
    }
    groups[g].push_back(i);
  }
  if (no_tenant) {
    auto lone = std::move(groups[*no_tenant]);
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(*no_tenant));
    groups.push_back(std::move(lone));
  }

  GroupedHits out;
  out.truncated = groups.size() > kSearchMaxGroups;
  const std::size_t kept_groups = std::min(groups.size(), kSearchMaxGroups);
  for (std::size_t g = 0; g < kept_groups; ++g) {
    auto& members = groups[g];
    // The tenant's own record heads its group.
    std::stable_partition(members.begin(), members.end(),
                          [&](std::size_t i) { return hits[i].entity_type == "tenant"; });
    if (members.size() > kSearchMaxHitsPerGroup) {
      members.resize(kSearchMaxHitsPerGroup);
      out.truncated = true;
    }
    for (const std::size_t i : members) {
      if (out.hits.size() == kSearchMaxHits) {
        out.truncated = true;
        return out;
      }
      out.hits.push_back(std::move(hits[i]));
    }
  }
  return out;
}

}  // namespace brisel::core
