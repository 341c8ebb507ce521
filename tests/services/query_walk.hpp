#pragma once
// The cascade walk in its plain form: one query per service taken from the
// queue, its rows in the order the database returns them. The tests compare
// calculate_cascade_impact with it on random graphs; the benchmark measures
// it as the floor of the in-memory walk.
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/connection.hpp"
#include "db/typed_row.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::test {

inline Result<Json> cascade_by_queries(db::Connection& conn, const std::string& source) {
  std::unordered_set<std::string> visited{source};
  std::deque<std::string> queue{source};
  Json affected = Json::array();
  while (!queue.empty()) {
    const std::string current = queue.front();
    queue.pop_front();
    BRISEL_TRY(auto st, conn.prepare("SELECT sd.service_id AS dep_service_id, s.name, s.criticality "
                                     "FROM service_dependencies sd JOIN services s ON s.id = sd.service_id "
                                     "WHERE sd.depends_on_service_id = ?1"));
    st.bind(1, current);
    struct Row {
      std::string id, name, criticality;
    };
    std::vector<Row> rows;
    db::for_each_typed_row(st, [&](db::TypedRow& r) {
      Row row{r.text(0), r.text(1), r.text(2)};
      if (r.ok()) rows.push_back(std::move(row));
    });
    for (auto& row : rows) {
      if (!visited.insert(row.id).second) continue;
      queue.push_back(row.id);
      Json e = Json::object();
      e["criticality"] = row.criticality;
      e["id"] = row.id;
      e["name"] = row.name;
      affected.push_back(std::move(e));
    }
  }
  std::string name = "Unknown";
  if (auto st = conn.prepare("SELECT name FROM services WHERE id = ?1")) {
    st->bind(1, source);
    if (auto row = st->step(); row && *row && st->column_type(0) == db::ColumnType::Text) name = *st->column_text(0);
  }
  const std::size_t total = affected.size();
  Json out = Json::object();
  out["affected_services"] = std::move(affected);
  out["source_service_id"] = source;
  out["source_service_name"] = name;
  out["total_affected"] = total;
  return out;
}

}  // namespace brisel::test
