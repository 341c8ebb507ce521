// The walk runs in memory over all edges, read once, instead of one query per
// service reached: the edge table has no index on depends_on_service_id, so
// each such query would scan every edge. Edges are taken in rowid order, the
// order in which a scan of the table returns them, and the answer's order
// follows from that order alone (never from a hash set's), so an index added
// to the table later cannot change an answer.
//
// A service whose id, name or criticality is not text is never reached, and
// the walk does not go on through it; edges whose ends are not text count as
// absent. The db lock is held for the whole walk, so the edges cannot change
// underneath it.
#include "commands/services/cascade.hpp"

#include <cstddef>
#include <deque>
#include <unordered_map>
#include <vector>

#include "app_state.hpp"
#include "commands/services/catalogue.hpp"
#include "db/typed_row.hpp"

namespace brisel::commands {
namespace {

struct Node {
  std::string id;
  std::string name;
  std::string criticality;
};

struct Graph {
  std::vector<Node> nodes;
  std::unordered_map<std::string, std::size_t> index;  // service id -> nodes
  // depends_on_service_id -> the nodes that depend on it, in rowid order. The
  // key is the stored text, which need not name a readable service.
  std::unordered_map<std::string, std::vector<std::size_t>> dependents;
};

Result<Graph> load_graph(db::Connection& conn) {
  Graph g;
  BRISEL_CHECK(db::for_each_typed_row(conn, "SELECT id, name, criticality FROM services", [&](db::TypedRow& r) {
    Node n{r.text(0), r.text(1), r.text(2)};
    if (!r.ok()) return;
    if (g.index.emplace(n.id, g.nodes.size()).second) g.nodes.push_back(std::move(n));
  }));
  BRISEL_CHECK(db::for_each_typed_row(
      conn, "SELECT service_id, depends_on_service_id FROM service_dependencies ORDER BY rowid", [&](db::TypedRow& r) {
        std::string dependent = r.text(0);
        std::string depends_on = r.text(1);
        if (!r.ok()) return;
        const auto it = g.index.find(dependent);
        if (it == g.index.end()) return;
        g.dependents[std::move(depends_on)].push_back(it->second);
      }));
  return g;
}

}  // namespace

Result<Json> calculate_cascade_impact(AppState& state, const std::string& service_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto g, load_graph(db.conn));

  std::vector<char> seen(g.nodes.size(), 0);
  if (const auto it = g.index.find(service_id); it != g.index.end()) seen[it->second] = 1;
  std::vector<std::size_t> affected;
  // The queue holds nodes; the source stands first as its id, which may name
  // no readable service.
  std::deque<std::size_t> queue;
  auto expand = [&](const std::string& id) {
    const auto it = g.dependents.find(id);
    if (it == g.dependents.end()) return;
    for (const std::size_t n : it->second) {
      if (seen[n]) continue;
      seen[n] = 1;
      queue.push_back(n);
      affected.push_back(n);
    }
  };
  expand(service_id);
  while (!queue.empty()) {
    const std::size_t current = queue.front();
    queue.pop_front();
    expand(g.nodes[current].id);
  }

  Json entries = Json::array();
  for (const std::size_t n : affected) {
    Json e = Json::object();
    e["criticality"] = g.nodes[n].criticality;
    e["id"] = g.nodes[n].id;
    e["name"] = g.nodes[n].name;
    entries.push_back(std::move(e));
  }
  auto name = service_name_by_id(db.conn, service_id);
  Json out = Json::object();
  out["affected_services"] = std::move(entries);
  out["source_service_id"] = service_id;
  out["source_service_name"] = name ? *name : std::string("Unknown");
  out["total_affected"] = affected.size();
  return out;
}

}  // namespace brisel::commands
