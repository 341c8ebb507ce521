// Dispatcher lookup over every product name, and reading a 10 KB record argument.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "dispatch/dispatcher.hpp"
#include "support/build_paths.hpp"

namespace dispatch = brisel::dispatch;
using brisel::Json;

namespace {

// Takes the first tab-separated field of each row. A row without a tab is kept whole, because find
// then yields npos and substr runs to the end; a file that cannot be opened gives an empty list.
std::vector<std::string> names() {
  std::ifstream in(brisel::test::project_dir() / "src/dispatch/command_names.tsv");
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(0, line.find('\t')));
  }
  return out;
}

void BM_LookupAllNames(benchmark::State& state) {
  dispatch::Registry r;
  const auto all = names();
  // Each name gets the same stub handler, so the loop times finding an entry and runs no command.
  for (const auto& n : all)
    r.sync(n, [](dispatch::Context&, const dispatch::ArgReader&) -> brisel::Result<Json> { return Json(); });
  r.freeze();
  for (auto _ : state) {
    for (const auto& n : all) benchmark::DoNotOptimize(r.find(n));
  }
  // One iteration looks up the whole list, so counting all.size() items makes the reported rate
  // one of single lookups.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_LookupAllNames);

// The payload, 10,000 characters of text plus a number, is built once outside the loop; only
// making the reader and reading the record are timed.
void BM_ReadTenKilobyteRecord(benchmark::State& state) {
  Json input = Json::object();
  input["name"] = std::string(4000, 'n');
  input["notes"] = std::string(6000, 'x');
  input["number"] = 42;
  Json payload = {{"input", input}};
  for (auto _ : state) {
    dispatch::ArgReader a("create_tenant", payload);
    auto rec = a.record("input", "CreateTenantInput",
                        {{"name", dispatch::ArgKind::Text}, {"notes", dispatch::ArgKind::Text, true},
                         {"number", dispatch::ArgKind::I32, true}});
    benchmark::DoNotOptimize(rec);
  }
}
BENCHMARK(BM_ReadTenKilobyteRecord);

}  // namespace
