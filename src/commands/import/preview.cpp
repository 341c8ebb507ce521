/*
 * Counts how many credentials, licenses, contracts and servers an import would bring to each
 * customer, and returns the counts as JSON. The file is loaded first, then each mapping is matched
 * to its sheet by name. Each row of a usable sheet gets a customer label according to the assign
 * mode and a record kind from its cells and the sheet's type. Labels are gathered in order of
 * first appearance, and the totals are summed from them at the end.
 */
#include "commands/import/preview.hpp"

#include <unordered_map>

#include "commands/import/classify.hpp"
#include "commands/import/execute/assign.hpp"
#include "commands/import/loader.hpp"
#include "commands/import/text_rules.hpp"

namespace brisel::imports {

namespace {

struct TenantCounts {
  std::string name;
  std::uint64_t credentials = 0, licenses = 0, contracts = 0, servers = 0;
};

// A failed database lock is passed on as an error; other failures only change the label. Without a
// tenant id or an open database the text is neutral, while a failed query, a missing row or a name
// that is not text gives the "unknown" label.
Result<std::string> selected_tenant_label(AppState& state, const ImportOptions& options) {
  BRISEL_TRY(auto db, state.db.lock());
  if (!options.tenant_id || !*db) return std::string("Ausgewählter Mandant");
  auto st = (*db)->prepare("SELECT name FROM tenants WHERE id = ?1");
  if (!st) return std::string("Unbekannter Mandant");
  st->bind(1, *options.tenant_id);
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != db::ColumnType::Text) return std::string("Unbekannter Mandant");
  return st->column_text(0).value_or("Unbekannter Mandant");
}

// The trimmed cell at `column` when it exists and is not blank.
std::optional<std::string_view> tenant_cell(TextRows::Row row, std::optional<std::size_t> column) {
  if (!column || *column >= row.size()) return std::nullopt;
  const auto v = trim(row[*column]);
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace

Result<Json> import_preview_summary(AppState& state, std::string_view file_path,
                                    const std::vector<SheetMappingInput>& sheet_mappings, const ImportOptions& options) {
  BRISEL_TRY(auto loaded, load_import_file(state, file_path));
  const std::string& mode = options.assign_mode;
  std::string selected;
  const bool reads_file = mode == "auto" || mode == "sheet" || mode == "folder";
  // The other modes do not use the selected tenant, so they skip the query and cannot fail on it.
  if (reads_file || mode == "select") {
    BRISEL_TRY(selected, selected_tenant_label(state, options));
  }
  // Where the rows that name no customer go: the selected tenant, else the
  // one named for them.
  std::string unnamed = selected;
  // A tenant id takes precedence over a typed name. Without an id, the name "Muster" replaces the
  // neutral label, but a blank one does not.
  if (!options.tenant_id && options.tenant_name && !trim(*options.tenant_name).empty()) unnamed = *options.tenant_name;

  std::vector<TenantCounts> entries;
  std::unordered_map<std::string, std::size_t> index;
  // The index maps a label to its position in entries. The returned reference is good only until
  // the next call, since adding an entry may move the vector's storage.
  auto entry_for = [&](std::string label) -> TenantCounts& {
    auto [it, inserted] = index.emplace(label, entries.size());
    if (inserted) entries.push_back({std::move(label)});
    return entries[it->second];
  };

  for (const auto& input : sheet_mappings) {
    const PreparedSheet* sheet = nullptr;
    for (const auto& s : loaded->sheets) {
      if (s.name == input.sheet_name) {
        sheet = &s;
        break;
      }
    }
    if (!sheet) continue;
    const SheetType type = classify_sheet(*sheet);
    // The sheet is classified as a whole first; metadata sheets add neither rows nor customers to
    // the preview.
    if (type == SheetType::Metadata || sheet->rows.empty()) continue;
    const auto& mappings = input.mappings;
    const std::optional<std::size_t> client_column = customer_column(options, mappings);
    for (const auto& row : sheet->rows) {
      std::string label;
      if (mode == "new") {
        const bool named = options.tenant_name && !trim(*options.tenant_name).empty();
        label = named ? *options.tenant_name : "Import";
      } else if (reads_file) {
        auto name = row_customer_name(options, client_column, sheet->name, row);
        // The row's own customer name wins, then the fallback worked out above, and "Import" only
        // when that is empty.
        label = name ? std::move(*name) : (unnamed.empty() ? std::string("Import") : unnamed);
      } else if (mode == "column") {
        auto cell = tenant_cell(row, client_column);
        label = cell ? std::string(*cell) : std::string("Unbekannt");
      } else if (mode == "select") {
        label = selected;
      } else {
        label = "Import";
      }
      TenantCounts& e = entry_for(std::move(label));
      // Infrastructure rows are counted as servers, and a kind not listed here falls to the
      // credentials, so each row is counted exactly once.
      switch (row_record_kind(row, mappings, type)) {
        case SheetType::Licenses: ++e.licenses; break;
        case SheetType::Contracts: ++e.contracts; break;
        case SheetType::Servers:
        case SheetType::Infrastructure: ++e.servers; break;
        default: ++e.credentials; break;
      }
    }
  }

  Json tenants = Json::array();
  std::uint64_t credentials = 0, licenses = 0, contracts = 0, servers = 0;
  for (const auto& e : entries) {
    Json t = Json::object();
    t["name"] = e.name;
    t["credentials"] = e.credentials;
    t["licenses"] = e.licenses;
    t["contracts"] = e.contracts;
    t["servers"] = e.servers;
    tenants.push_back(std::move(t));
    credentials += e.credentials;
    licenses += e.licenses;
    contracts += e.contracts;
    servers += e.servers;
  }
  Json out = Json::object();
  out["tenants"] = std::move(tenants);
  out["total_credentials"] = credentials;
  out["total_licenses"] = licenses;
  out["total_contracts"] = contracts;
  out["total_servers"] = servers;
  // Constant, because the switch above assigns each row to one of the four counters.
  out["total_unknown"] = 0;
  return out;
}

}  // namespace brisel::imports
