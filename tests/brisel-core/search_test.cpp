#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisel/core/search.hpp"
#include "brisel/core/secret.hpp"
#include "brisel/core/wipe.hpp"
#include "brisel/core/unicode.hpp"

namespace brisel::core {
namespace {

using Terms = std::vector<std::string>;

TEST(SearchQuery, ParsesTermsAliasesFilterAndExpirySwitch) {
  struct Case {
    std::string query;
    Terms terms;
    std::optional<std::string> section;
    std::optional<std::string> filter;
    bool expired;
  };
  const std::string nine = "a b c d e f g h i";
  const Case cases[] = {
      {"#Lizenz !ABGELAUFEN", {}, "license", std::nullopt, true},
      {"#kunde !expired", {}, "tenant", std::nullopt, true},
      {"#lizenz #vertrag acme", {"acme"}, "contract", std::nullopt, false},  // the last alias wins
      {"#foo", {"#foo"}, std::nullopt, std::nullopt, false},
      {"!expiredx !", {"!expiredx", "!"}, std::nullopt, std::nullopt, false},
      {"@", {}, std::nullopt, std::nullopt, false},
      {"@backup", {}, std::nullopt, "backup", false},
      {"@first @Zweite x", {"x"}, std::nullopt, "zweite", false},
      {"#GERÄT #Zugänge", {}, "credential", std::nullopt, false},
      {nine, {"a", "b", "c", "d", "e", "f", "g", "h"}, std::nullopt, std::nullopt, false},
      {"Müller", {"müller"}, std::nullopt, std::nullopt, false},
      {"MÜLLER", {"müller"}, std::nullopt, std::nullopt, false},
      {"\u00a0 vpn\u3000\t server \n", {"vpn", "server"}, std::nullopt, std::nullopt, false},
      {"vpn vpn", {"vpn", "vpn"}, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const SearchQuery q = parse_search_query(c.query);
    EXPECT_EQ(q.terms, c.terms) << c.query;
    EXPECT_EQ(q.only_section, c.section) << c.query;
    EXPECT_EQ(q.tenant_filter, c.filter) << c.query;
    EXPECT_EQ(q.expired_only, c.expired) << c.query;
  }
  EXPECT_TRUE(parse_search_query(" \t ").empty());
  EXPECT_TRUE(parse_search_query("@").empty());
  EXPECT_FALSE(parse_search_query("!expired").empty());
}

TEST(SearchQuery, CutsLongQueriesAtACharacterBoundary) {
  const std::string a199(199, 'a');
  EXPECT_EQ(parse_search_query(a199 + "\u00e4").terms, Terms{a199});  // "ä" straddles byte 200
  EXPECT_EQ(parse_search_query(a199 + "bcd").terms, Terms{a199 + "b"});
  // Trimming comes before the cut.
  EXPECT_EQ(parse_search_query("   " + a199 + "b").terms, Terms{a199 + "b"});
}

TEST(SearchQuery, EscapesLikeWildcards) {
  EXPECT_EQ(like_contains_pattern("50%"), "%50\\%%");
  EXPECT_EQ(like_contains_pattern("a_b"), "%a\\_b%");
  EXPECT_EQ(like_contains_pattern("c:\\x"), "%c:\\\\x%");
}

std::vector<SearchField> fields(std::initializer_list<SearchField> f) { return f; }

TEST(SearchMatch, ScoresTheBestField) {
  struct Case {
    std::string what;
    std::vector<SearchField> fields;
    std::optional<std::string> tenant;
    Terms terms;
    std::string field;
    int score;
    std::optional<std::string> snippet;
  };
  const auto vpn = fields({{"name", "Acme VPN"}, {"username", "admin"}});
  const Case cases[] = {
      {"title equals the query", vpn, std::nullopt, {"acme", "vpn"}, "name", 100, "Acme VPN"},
      {"title begins with the first term", vpn, std::nullopt, {"acme"}, "name", 80, "Acme VPN"},
      {"title contains the term", vpn, std::nullopt, {"vpn"}, "name", 60, "Acme VPN"},
      {"another field", vpn, std::nullopt, {"adm"}, "username", 40, "admin"},
      {"tenant name completes the match", fields({{"name", "Router"}}), "Mueller GmbH", {"mueller", "router"},
       "name", 60, "Router"},
      {"two fields, one term each: the earlier wins",
       fields({{"name", "x"}, {"url", "alpha"}, {"host", "beta"}}), std::nullopt, {"beta", "alpha"}, "url", 40,
       "alpha"},
      {"more terms beat the earlier field", fields({{"name", "x"}, {"url", "alpha"}, {"host", "alpha beta"}}),
       std::nullopt, {"beta", "alpha"}, "host", 40, "alpha beta"},
      {"case folding beyond ASCII", fields({{"name", "MÜLLER Server"}}), std::nullopt, {"müller"}, "name", 80,
       "MÜLLER Server"},
  };
  for (const auto& c : cases) {
    const auto m = match_search_fields(c.fields, c.tenant, c.terms);
    ASSERT_TRUE(m) << c.what;
    EXPECT_EQ(m->match_field, c.field) << c.what;
    EXPECT_EQ(m->score, c.score) << c.what;
    EXPECT_EQ(m->snippet, c.snippet) << c.what;
    EXPECT_FALSE(m->masked) << c.what;
  }
}

TEST(SearchMatch, MaskedFieldsNeverShowASnippet) {
  const auto f = fields({{"name", "Firewall"}, {"username", "root"}, {"notes", "the router is in rack 2", true}});
  const auto m = match_search_fields(f, std::nullopt, Terms{"router"});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->match_field, "notes");
  EXPECT_EQ(m->score, 20);
  EXPECT_TRUE(m->masked);
  EXPECT_FALSE(m->snippet);
  // The masked value itself is left as it was; only the matcher's copy is wiped.
  EXPECT_EQ(*f[2].value, "the router is in rack 2");
}

TEST(SearchMatch, RejectsWhatIsNotAMatch) {
  const auto router = fields({{"name", "Router"}, {"username", std::nullopt}});
  EXPECT_FALSE(match_search_fields(router, "Mueller GmbH", Terms{"mueller"}));  // the tenant alone is no match
  EXPECT_FALSE(match_search_fields(router, std::nullopt, Terms{"router", "vpn"}));  // every term must be found
  EXPECT_FALSE(match_search_fields(fields({{"name", std::nullopt}}), std::nullopt, Terms{"x"}));
}

TEST(SearchMatch, WithoutTermsEveryRecordMatchesLowest) {
  const auto m = match_search_fields(fields({{"software_name", "Office"}}), std::nullopt, Terms{});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->match_field, "software_name");
  EXPECT_EQ(m->score, 10);
  EXPECT_FALSE(m->snippet);
  EXPECT_EQ(match_search_fields({}, std::nullopt, Terms{})->match_field, "name");
}

TEST(SearchSnippet, CutsThirtyCharactersEitherSide) {
  const std::string at50 = std::string(50, 'x') + "Term" + std::string(46, 'y');
  EXPECT_EQ(build_snippet(at50, "term"), "\u2026" + at50.substr(20, 64) + "\u2026");
  const std::string at30 = std::string(30, 'x') + "Term" + std::string(66, 'y');
  EXPECT_EQ(build_snippet(at30, "term"), at30.substr(0, 64) + "\u2026");
  EXPECT_EQ(build_snippet("Acme VPN", "vpn"), "Acme VPN");
  // The window counts characters, not bytes.
  const std::string umlauts = std::string(40, 'x') + "\u00c4rger" + std::string(10, 'z');
  EXPECT_EQ(build_snippet("\u00c4\u00c4" + umlauts, "\u00e4rger"),
            "\u2026" + std::string(30, 'x') + "\u00c4rger" + std::string(10, 'z'));
}

TEST(SearchSnippet, CollapsesWhiteSpaceAndFallsBackToTheStart) {
  EXPECT_EQ(build_snippet("  eins\t\tzwei\r\ndrei  ", "zwei"), "eins zwei drei");
  // Lowered character by character, a final sigma is a plain sigma: the term
  // is not found and the snippet starts at the value's beginning.
  const std::string value = std::string(40, 'x') + " \u039f\u0394\u039f\u03a3";
  const std::string term = fold_text("\u039f\u0394\u039f\u03a3");
  ASSERT_EQ(term, "\u03bf\u03b4\u03bf\u03c2");
  EXPECT_EQ(build_snippet(value, term), std::string(34, 'x') + "\u2026");
}

SearchHit hit(std::string type, std::string id, std::optional<std::string> tenant, std::string title, int score) {
  SearchHit h;
  h.entity_type = std::move(type);
  h.entity_id = std::move(id);
  h.tenant_id = std::move(tenant);
  h.title = std::move(title);
  h.score = score;
  return h;
}

std::vector<std::string> ids(const GroupedHits& g) {
  std::vector<std::string> out;
  for (const auto& h : g.hits) out.push_back(h.entity_id);
  return out;
}

TEST(SearchOrder, SortsByScoreTitleAndId) {
  const auto g = order_and_group_hits({hit("credential", "c2", "t", "beta", 60), hit("credential", "c3", "t", "Alpha", 60),
                                       hit("credential", "c1", "t", "alpha", 60), hit("credential", "c0", "t", "zz", 80)});
  EXPECT_EQ(ids(g), (std::vector<std::string>{"c0", "c1", "c3", "c2"}));
  EXPECT_FALSE(g.truncated);
}

TEST(SearchOrder, CapsGroupsAndHitsPerGroup) {
  std::vector<SearchHit> many;
  for (int i = 0; i < 26; ++i) many.push_back(hit("credential", "c" + std::to_string(i), "t" + std::to_string(i), "x", 60));
  const auto g = order_and_group_hits(many);
  EXPECT_EQ(g.hits.size(), 25u);
  EXPECT_TRUE(g.truncated);

  std::vector<SearchHit> one;
  one.push_back(hit("tenant", "t", "t", "Acme", 60));
  for (int i = 0; i < 9; ++i) one.push_back(hit("license", "l" + std::to_string(i), "t", "x", 80 + i));
  const auto h = order_and_group_hits(one);
  EXPECT_EQ(ids(h), (std::vector<std::string>{"t", "l8", "l7", "l6", "l5", "l4", "l3", "l2"}));
  EXPECT_TRUE(h.truncated);
}

TEST(SearchOrder, HitsWithoutTenantComeLast) {
  const auto g = order_and_group_hits({hit("ticket", "k1", std::nullopt, "Ticket", 100), hit("credential", "c1", "b", "x", 40),
                                       hit("credential", "c2", "a", "x", 60), hit("credential", "c3", "b", "y", 80)});
  // Groups in the order of their best hit; the tenant's hits stay together.
  EXPECT_EQ(ids(g), (std::vector<std::string>{"c3", "c1", "c2", "k1"}));
  // After 25 tenant groups there is no room for them.
  std::vector<SearchHit> many{hit("ticket", "k", std::nullopt, "Ticket", 100)};
  for (int i = 0; i < 25; ++i) many.push_back(hit("credential", "c" + std::to_string(i), "t" + std::to_string(i), "x", 60));
  const auto full = order_and_group_hits(many);
  EXPECT_EQ(full.hits.size(), 25u);
  EXPECT_EQ(full.hits.back().entity_type, "credential");
  EXPECT_TRUE(full.truncated);
}

TEST(SecretWipe, ZerosTheWholeBufferOfAString) {
  std::string text(100, 's');
  text.resize(10);  // the old bytes beyond size() are still in the buffer
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  wipe_string(text);
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(text.data(), buffer);
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;

  Key32 key;
  key.data()[0] = 7;
  key.data()[31] = 9;
  key.wipe();
  EXPECT_TRUE(key.equals(Key32()));
}

}  // namespace
}  // namespace brisel::core
