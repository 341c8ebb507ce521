#pragma once
// The in-memory half of the global search: the query language, the matcher
// that decides whether a record is a hit and how relevant it is, the snippet
// cutter, and the final ordering, grouping and capping of the hits. Pure
// functions: no database, no state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::core {

// Bounds of the query language.
inline constexpr std::size_t kSearchQueryMaxBytes = 200;
inline constexpr std::size_t kSearchMaxTerms = 8;
// Bounds of the answer.
inline constexpr std::size_t kSearchMaxGroups = 25;
inline constexpr std::size_t kSearchMaxHitsPerGroup = 8;
inline constexpr std::size_t kSearchMaxHits = 200;

// A parsed query. Every text is lower-cased with fold_text.
struct SearchQuery {
  std::vector<std::string> terms;             // plain terms, in query order, duplicates kept
  std::optional<std::string> tenant_filter;   // after the "@" of the last filter token
  std::optional<std::string> only_section;    // section kind of the last alias ("credential", …)
  bool expired_only = false;                  // "!expired" / "!abgelaufen"

  // Nothing to search for: no terms, filter, alias or expiry switch.
  bool empty() const { return terms.empty() && !tenant_filter && !only_section && !expired_only; }
};

// Trims, cuts to 200 bytes at a character boundary, splits at White_Space and
// classifies each lower-cased token: "@filter", "#alias", "!expired" or a term
// (at most eight; later ones are dropped).
SearchQuery parse_search_query(std::string_view query);

// The section kind of a "#" alias token (already lower-cased), or none.
std::optional<std::string_view> section_of_alias(std::string_view token);

// "%term%" for `LIKE … ESCAPE '\'`: %, _ and \ are preceded by a backslash.
std::string like_contains_pattern(std::string_view term);

// One field of a record as the matcher sees it. Masked fields are decrypted
// secret texts: they can make a match but are never shown.
struct SearchField {
  std::string label;
  std::optional<std::string> value;
  bool masked = false;
};

struct FieldMatch {
  std::string match_field;
  std::optional<std::string> snippet;
  std::int32_t score = 0;
  bool masked = false;
};

// Every term must occur (as a substring of the lower-cased texts) in a field
// or in the tenant name, and at least one in a field. The best field is the
// one containing the most terms (the earliest on a tie). Scores: 100 when the
// first field equals the whole query, 80 when it begins with the first term,
// 60 when it is best otherwise, 40 for another field, 20 for a masked one,
// 10 for a query without terms. The lower-cased copies of masked values are
// wiped before returning.
std::optional<FieldMatch> match_search_fields(std::span<const SearchField> fields,
                                              const std::optional<std::string>& tenant_name,
                                              std::span<const std::string> terms);

// Up to 30 characters either side of the first occurrence of `term` (found
// by lower-casing each character alone), "…" where the value was cut, white
// space collapsed to single spaces. The value keeps its letter case.
std::string build_snippet(std::string_view value, std::string_view term);

// One hit of the global search.
struct SearchHit {
  std::string entity_type;
  std::string entity_id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> tenant_name;
  std::optional<std::string> tenant_color;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> section;
  std::string match_field;
  std::optional<std::string> snippet;
  bool masked = false;
  std::int32_t score = 0;
};

struct GroupedHits {
  std::vector<SearchHit> hits;
  bool truncated = false;
};

// Sorts by score (descending), lower-cased title and id; groups by tenant in
// the order of each group's best hit, the group without tenant last; keeps
// 25 groups, 8 hits a group (the tenant's own record first) and 200 in all.
GroupedHits order_and_group_hits(std::vector<SearchHit> hits);

}  // namespace brisel::core
