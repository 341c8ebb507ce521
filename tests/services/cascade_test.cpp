// The cascade impact of an outage: a table of graphs, a long chain, and the
// in-memory walk against the walk of one query per service on random graphs.
#include <algorithm>
#include <random>

#include "fixture.hpp"
#include "query_walk.hpp"

namespace brisel::test {
namespace {

// Builds dependency graphs in a test vault and checks which services the cascade command reports
// when one of them fails. Edges are stored from the dependent to what it depends on, while the
// walk runs the other way, from the failing service to its dependents. Small graphs written as
// letters fix the order and the handling of cycles, and a long chain checks depth. Random graphs
// then compare the command with a slower walk that serves as the reference for content and order.
class Cascade : public ServicesVault {
 protected:
  // Services named and identified by their letters, criticality "c<letter>".
  void services(const std::string& letters) {
    for (const char l : letters) {
      const std::string s(1, l);
      sql("INSERT INTO services (id, name, criticality) VALUES ('" + s + "', 'Name " + s + "', 'c" + s + "')");
    }
  }
  // "AB" = A depends on B; inserted in the order given.
  void edges(const std::vector<std::string>& pairs) {
    // The counter keeps the ids distinct even if a pair is repeated, and lets them rise in
    // insertion order within the small graphs used here.
    int i = 0;
    for (const auto& p : pairs)
      sql("INSERT INTO service_dependencies (id, service_id, depends_on_service_id) VALUES ('e" + std::to_string(++i) +
          p + "', '" + p.substr(0, 1) + "', '" + p.substr(1, 1) + "')");
  }
  Json impact(const std::string& id) { return ok("calculate_cascade_impact", args({{"serviceId", id}})); }
  // Joins the ids in the order of the answer, so one string shows both membership and order.
  // Comparing its length with the total works because each id is a single letter.
  std::string affected(const std::string& id) {
    const Json r = impact(id);
    std::string out;
    for (const auto& e : r["affected_services"]) out += e["id"].get<std::string>();
    EXPECT_EQ(r["total_affected"], out.size());
    return out;
  }
};

TEST_F(Cascade, ServicesAreListedOnceBreadthFirstFromTheFailingOne) {
  struct Case {
    const char* graph;
    std::vector<std::string> edges;
    std::vector<std::pair<std::string, std::string>> impacts;  // source, affected in order
  };
  // In the diamond, A and C both depend on B, and D on both: B gives "ACD", with D listed once. In
  // the cycles the source itself is not reported. In the last graph the edge from C was inserted
  // before the one from A, hence "CAD" rather than alphabetical order.
  const std::vector<Case> cases = {
      {"chain", {"AB", "CA"}, {{"B", "AC"}, {"A", "C"}, {"C", ""}}},
      {"diamond", {"AB", "CB", "DA", "DC"}, {{"B", "ACD"}, {"A", "D"}, {"D", ""}}},
      {"two-cycle", {"AB", "BA"}, {{"A", "B"}, {"B", "A"}}},
      {"cycle back to the source", {"AB", "CA", "BC"}, {{"B", "AC"}, {"C", "BA"}}},
      {"query order within a level", {"CB", "AB", "DC"}, {{"B", "CAD"}}},
  };
  for (const auto& c : cases) {
    // The dependencies are removed before the services they refer to, and all four letters are
    // inserted again even if a graph leaves some without an edge.
    sql("DELETE FROM service_dependencies; DELETE FROM services");
    services("ABCD");
    edges(c.edges);
    for (const auto& [source, expected] : c.impacts) EXPECT_EQ(affected(source), expected) << c.graph << " " << source;
  }

  // The last graph: D depends on C.
  EXPECT_EQ(impact("C").dump(),
            R"({"affected_services":[{"criticality":"cD","id":"D","name":"Name D"}],"source_service_id":"C",)"
            R"("source_service_name":"Name C","total_affected":1})");
  EXPECT_EQ(impact("D")["source_service_name"], "Name D");
  // An id that matches no service is not an error: it is answered with the name "Unknown" and an
  // empty list.
  EXPECT_EQ(impact("x").dump(),
            R"({"affected_services":[],"source_service_id":"x","source_service_name":"Unknown","total_affected":0})");
  close_vault();
  EXPECT_EQ(err("calculate_cascade_impact", args({{"serviceId", "A"}})), "E_AUTH: database not open");
}

TEST_F(Cascade, AChainOfTenThousandServicesIsWalkedToItsEnd) {
  // One transaction around the inserts spares a commit for each of the nearly twenty thousand
  // statements.
  sql("BEGIN");
  for (int i = 0; i < 10'000; ++i) {
    const std::string s = "s" + std::to_string(i);
    sql("INSERT INTO services (id, name) VALUES ('" + s + "', 'Dienst " + std::to_string(i) + "')");
    // Service i depends on service i - 1, so s0 has no edge of its own and its failure reaches the
    // other 9,999. The walk then has one service per level, the deepest shape for this number.
    if (i > 0)
      sql("INSERT INTO service_dependencies (id, service_id, depends_on_service_id) VALUES ('e" + s + "', '" + s +
          "', 's" + std::to_string(i - 1) + "')");
  }
  sql("COMMIT");
  const Json r = impact("s0");
  ASSERT_EQ(r["total_affected"], 9'999);
  EXPECT_EQ(r["affected_services"][0]["id"], "s1");
  // The source is left out of the list, so index k holds service k + 1 and the last index, 9,998,
  // holds s9999.
  EXPECT_EQ(r["affected_services"][9'998]["id"], "s9999");
  EXPECT_EQ(r["affected_services"][9'998]["criticality"], "standard");
}

TEST_F(Cascade, TheInMemoryWalkAnswersAsOneQueryPerService) {
  // The fixed seed lets a failing graph be built again with the same standard library; the
  // distribution's exact results may differ between libraries.
  std::mt19937 rng(20261214);
  for (int graph = 0; graph < 6; ++graph) {
    sql("DELETE FROM service_dependencies; DELETE FROM services");
    const int services_n = 60 + graph * 20;
    sql("BEGIN");
    for (int i = 0; i < services_n; ++i)
      sql("INSERT INTO services (id, name, criticality) VALUES ('v" + std::to_string(i) + "', 'N" + std::to_string(i) +
          "', 'c" + std::to_string(i % 3) + "')");
    // A few services that do not read whole: never reached, never walked through.
    sql("UPDATE services SET criticality = X'01' WHERE id IN ('v3', 'v17')");
    std::uniform_int_distribution<int> pick(0, services_n - 1);
    // The number of draws is two to four times the number of services: the last graph has 160
    // services and draws 160 * 4 = 640 edges, less those from a service to itself.
    for (int e = 0; e < services_n * (2 + graph % 3); ++e) {
      const int from = pick(rng), to = pick(rng);
      if (from == to) continue;  // repeated edges stay: the commands are not the only writers
      // The random prefix makes the order of ids differ from the order of insertion, and the loop
      // index at the end keeps ids unique should a random number repeat.
      sql("INSERT INTO service_dependencies (id, service_id, depends_on_service_id) VALUES ('" + std::to_string(rng()) +
          "-" + std::to_string(e) + "', 'v" + std::to_string(from) + "', 'v" + std::to_string(to) + "')");
    }
    sql("COMMIT");
    // Every service is used as a source, including the two made unreadable above, and -1 stands
    // for an id that does not exist.
    for (int s = -1; s < services_n; ++s) {
      const std::string source = s < 0 ? "unknown" : "v" + std::to_string(s);
      auto expected = cascade_by_queries(conn(), source);
      ASSERT_TRUE(expected) << expected.error();
      // Comparing the serialised text covers the order of the affected services as well as their
      // fields and the total.
      EXPECT_EQ(impact(source).dump(), expected->dump()) << "graph " << graph << " source " << source;
    }
  }
}

}  // namespace
}  // namespace brisel::test
