#include "commands/import/execute/execute.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "commands/import/classify.hpp"
#include "commands/import/dedup/dedup.hpp"
#include "commands/import/execute/assign.hpp"
#include "commands/import/execute/rows.hpp"
#include "commands/import/faults.hpp"
#include "commands/import/loader.hpp"
#include "commands/import/text_rules.hpp"
#include "logging.hpp"

namespace brisel::imports {

namespace {

constexpr std::string_view kLog = "brisel_lib::import::commands::execute";

struct SkippedDetail {
  std::uint64_t row;
  std::string name;
  std::string reason;
};

struct RunTally {
  std::uint64_t total = 0, imported = 0, skipped = 0, duplicates = 0;
  std::vector<std::string> errors;
  std::vector<SkippedDetail> skipped_details;

  void skip(std::uint64_t n, std::string name, std::string reason) {
    skipped_details.push_back({n, std::move(name), std::move(reason)});
    ++skipped;
  }
  void row_error(std::uint64_t n, std::string name, const std::string& e) {
    errors.push_back(fmt::format("Zeile {}: {}", n, e));
    skip(n, std::move(name), "error: " + e);
  }
};

const PreparedSheet* find_sheet(const LoadedImport& loaded, std::string_view name) {
  for (const auto& s : loaded.sheets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The vault filter of the duplicate check in the modes with one fixed tenant.
struct VaultFilter {
  bool skip = false;
  std::optional<std::string> tenant_id;
};

VaultFilter vault_filter(TenantDirectory& tenants, const ImportOptions& options) {
  if (options.assign_mode == "new") {
    // A tenant the import has yet to create has no records to compare with.
    if (!options.tenant_name) return {true, std::nullopt};
    auto id = tenants.find(*options.tenant_name);
    if (!id) return {true, std::nullopt};
    return {false, std::move(id)};
  }
  if (options.assign_mode == "select") return {false, options.tenant_id};
  return {};
}

std::set<std::size_t> duplicate_rows(db::Connection& conn, const PreparedSheet& sheet,
                                     const std::vector<ColumnMapping>& mappings, const ImportOptions& options,
                                     const VaultFilter& filter) {
  std::set<std::size_t> out;
  auto collect = [&](const std::vector<DuplicateMatch>& matches) {
    for (const auto& m : matches) out.insert(m.row_index);
  };
  const std::string& mode = options.assign_mode;
  if (mode != "auto" && mode != "column" && mode != "sheet" && mode != "folder") {
    if (!filter.skip) collect(find_import_duplicates(sheet, mappings, conn, filter.tenant_id));
    collect(find_in_file_duplicates(sheet.rows, mappings));
    return out;
  }
  // Rows grouped by tenant: each group meets its own tenant's records only,
  // and rows repeat each other only within one group (two customers may
  // each have their "Router").
  std::unordered_map<std::string, std::optional<std::string>> tenant_of_name;
  auto tenant_named = [&](std::string_view name) {
    const std::string lowered = lower(name);
    auto [it, inserted] = tenant_of_name.emplace(lowered, std::nullopt);
    if (inserted) {
      if (auto st = conn.prepare("SELECT id FROM tenants WHERE LOWER(name) = LOWER(?1)")) {
        st->bind(1, name);
        if (auto r = st->step(); r && *r) it->second = st->column_text(0);
      }
    }
    return std::make_pair("name:" + lowered, it->second);
  };
  const bool named_fallback =
      mode != "column" && !options.tenant_id && options.tenant_name && !trim(*options.tenant_name).empty();
  std::map<std::string, std::set<std::size_t>> rows_of_tenant;
  std::unordered_map<std::size_t, std::string> groups;
  const auto column = customer_column(options, mappings);
  for (std::size_t i = 0; i < sheet.rows.size(); ++i) {
    std::optional<std::string> tenant;
    std::string key;
    if (auto name = row_customer_name(options, column, sheet.name, sheet.rows[i])) {
      std::tie(key, tenant) = tenant_named(*name);
    } else if (options.tenant_id) {
      key = "id:" + *options.tenant_id;
      tenant = options.tenant_id;
    } else if (named_fallback) {
      std::tie(key, tenant) = tenant_named(trim(*options.tenant_name));
    }
    if (tenant) rows_of_tenant[*tenant].insert(i);
    groups.emplace(i, std::move(key));
  }
  for (const auto& [tenant, rows] : rows_of_tenant)
    collect(find_import_duplicates(sheet, mappings, conn, tenant, &rows));
  collect(find_in_file_duplicates(sheet.rows, mappings, &groups));
  return out;
}

std::string row_label(const std::vector<std::string>& cells, const std::vector<ColumnMapping>& mappings,
                      const std::vector<bool>& sensitive, std::size_t n) {
  const MappedRow row{cells, mappings};
  for (auto field : {"Title", "Url", "IpAddress"}) {
    if (auto v = mapped_field_value(row, field)) return *v;
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i < sensitive.size() && sensitive[i]) continue;
    if (!trim(cells[i]).empty()) return cells[i];
  }
  return fmt::format("Zeile {}", n);
}

Status write_row(StatementCache& db, TenantDirectory& tenants, const core::Key32& key, SheetType type,
                 const std::vector<ColumnMapping>& mappings, const ImportOptions& options,
                 const std::vector<std::string>& cells, const RowTarget& target, bool& existing) {
  const MappedRow row{cells, mappings};
  if (type == SheetType::Clients && (options.assign_mode == "auto" || options.assign_mode == "column")) {
    BRISEL_TRY(auto outcome, insert_client_row(tenants, key, cells, mappings, target.notes));
    existing = outcome == ClientOutcome::Existing;
    return {};
  }
  switch (row_record_kind(cells, mappings, type)) {
    case SheetType::Servers:
      return insert_server_credential_row(db, target, row);
    case SheetType::Licenses:
      return insert_license_row(db, target, row);
    case SheetType::Contracts:
      return insert_contract_row(db, target, row);
    case SheetType::Infrastructure:
      return insert_infrastructure_row(db, target, row);
    default:
      return insert_credential_row(db, target, row);
  }
}

// Rows written under one savepoint. A batch that meets a failing row is
// rolled back and its rows up to that one are redone one savepoint each, so
// the outcome is the one of a savepoint per row at a fraction of its journal.
// Each batch written whole doubles the next, up to kBatchGrowth times the
// first: the savepoint copies every page it changes once, and random ids
// spread a batch's rows over the indexes' pages, so a long batch copies far
// fewer pages per row. A failure starts again from the first size, so a
// sheet with many failing rows redoes no more rows one by one than before.
constexpr std::size_t kBatchRows = 256;
constexpr std::size_t kBatchGrowth = 16;
std::size_t g_batch_rows = kBatchRows;

// Where the tally stood when a batch began, to take the batch's rows back out.
struct TallyMark {
  std::uint64_t total, imported, skipped;
  std::size_t errors, details;
};

TallyMark mark_of(const RunTally& t) {
  return {t.total, t.imported, t.skipped, t.errors.size(), t.skipped_details.size()};
}

void rewind(RunTally& t, const TallyMark& m) {
  t.total = m.total;
  t.imported = m.imported;
  t.skipped = m.skipped;
  t.errors.resize(m.errors);
  t.skipped_details.resize(m.details);
}

class SheetWriter {
 public:
  SheetWriter(StatementCache& db, TenantDirectory& tenants, const core::Key32& key, const PreparedSheet& sheet,
              SheetType type, const std::vector<ColumnMapping>& mappings, const ImportOptions& options,
              const std::set<std::size_t>& duplicates, RunTally& tally)
      : db_(db),
        tenants_(tenants),
        key_(key),
        sheet_(sheet),
        type_(type),
        mappings_(mappings),
        options_(options),
        duplicates_(duplicates),
        tally_(tally),
        sensitive_(mappings.size(), false) {
    for (std::size_t i = 0; i < mappings.size(); ++i) {
      sensitive_[i] = equals_any(mappings[i].target_field, {"Notes", "LicenseKey", "Password"});
    }
  }

  void run() {
    db::Connection& conn = db_.conn();
    const std::size_t rows = sheet_.rows.size();
    // One row a batch is the per-row form the others answer like: it never grows.
    const std::size_t smallest = g_batch_rows;
    const std::size_t largest = smallest == 1 ? 1 : smallest * kBatchGrowth;
    std::size_t batch_rows = smallest;
    for (std::size_t first = 0; first < rows;) {
      // A savepoint that could not be rolled back on its own took the whole
      // transaction with it: nothing written now would be undone with the run.
      if (!conn.in_transaction()) return;
      const std::size_t end = std::min(rows, first + batch_rows);
      if (end - first == 1) {
        one_by_one(first, end);
        first = end;
        continue;
      }
      const std::string savepoint = fmt::format("batch_{}", first);
      std::optional<db::Savepoint> batch;
      if (auto injected = import_fault("savepoint " + savepoint)) {
        logging::warn(kLog, "SAVEPOINT {} erstellen fehlgeschlagen: {}", savepoint, *injected);
      } else if (auto opened = db::Savepoint::begin(conn, savepoint); !opened) {
        logging::warn(kLog, "SAVEPOINT {} erstellen fehlgeschlagen: {}", savepoint, opened.error());
      } else {
        batch.emplace(std::move(*opened));
      }
      if (!batch) {
        one_by_one(first, end);
        first = end;
        batch_rows = smallest;
        continue;
      }
      const TallyMark mark = mark_of(tally_);
      tenants_.begin_batch();
      std::size_t failed = end;
      for (std::size_t i = first; i < end; ++i) {
        if (!write(i, false)) {
          failed = i;
          break;
        }
      }
      if (failed == end && batch->commit()) {  // a failed release took the batch back
        tenants_.keep_batch();
        first = end;
        batch_rows = std::min(largest, batch_rows * 2);
        continue;
      }
      batch_rows = smallest;
      batch.reset();  // rolls the batch back
      tenants_.forget_batch();
      rewind(tally_, mark);
      if (!conn.in_transaction()) return;
      const std::size_t redo_end = failed == end ? end : failed + 1;
      one_by_one(first, redo_end);
      first = redo_end;
    }
  }

 private:
  void one_by_one(std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end && db_.conn().in_transaction(); ++i) write(i, true);
  }

  // Writes row i; under a savepoint of its own when `own`, and then every
  // outcome is tallied. Inside a batch a failed write is left to the batch:
  // false, nothing tallied for the row.
  bool write(std::size_t i, bool own) {
    const std::vector<std::string> cells = sheet_.rows[i].strings();
    const std::uint64_t n = i + 1;
    std::string label = row_label(cells, mappings_, sensitive_, n);
    if (duplicates_.contains(i)) {
      ++tally_.total;
      tally_.skip(n, std::move(label), "duplicate");
      return true;
    }
    // The tenant is written before the row's savepoint: it stays when the row fails.
    auto tenant = resolve_row_tenant(tenants_, options_, mappings_, cells, sheet_.name);
    if (!tenant) {
      ++tally_.total;
      tally_.row_error(n, std::move(label), tenant.error());
      return true;
    }
    const auto notes = compose_row_notes(MappedRow{cells, mappings_}, sheet_.headers);

    // Without its savepoint the row is still written (each inserter is one
    // statement); a failed write then leaves nothing of it either.
    std::optional<db::Savepoint> row_savepoint;
    if (own) {
      const std::string savepoint = fmt::format("row_{}", i);
      if (auto injected = import_fault("savepoint " + savepoint)) {
        logging::warn(kLog, "SAVEPOINT {} erstellen fehlgeschlagen: {}", savepoint, *injected);
      } else if (auto opened = db::Savepoint::begin(db_.conn(), savepoint); !opened) {
        logging::warn(kLog, "SAVEPOINT {} erstellen fehlgeschlagen: {}", savepoint, opened.error());
      } else {
        row_savepoint.emplace(std::move(*opened));
      }
    }

    bool existing = false;
    const RowTarget target{key_, *tenant, label, notes, options_.import_id};
    Status written;
    if (auto injected = import_fault(fmt::format("write row_{}", i))) {
      written = fail(std::move(*injected));
    } else {
      written = write_row(db_, tenants_, key_, type_, mappings_, options_, cells, target, existing);
    }
    if (written && row_savepoint) written = row_savepoint->commit();  // a failed release took the row back
    if (!written && !own) return false;
    ++tally_.total;
    if (written) {
      if (existing) {
        tally_.skip(n, std::move(label), "existing");
      } else {
        ++tally_.imported;
      }
      return true;
    }
    row_savepoint.reset();  // rolls the row back
    tally_.row_error(n, std::move(label), written.error());
    return true;
  }

  StatementCache& db_;
  TenantDirectory& tenants_;
  const core::Key32& key_;
  const PreparedSheet& sheet_;
  const SheetType type_;
  const std::vector<ColumnMapping>& mappings_;
  const ImportOptions& options_;
  const std::set<std::size_t>& duplicates_;
  RunTally& tally_;
  std::vector<bool> sensitive_;
};

std::string column_mapping_text(const std::vector<SheetMappingInput>& sheet_mappings) {
  Json out = Json::array();
  for (const auto& s : sheet_mappings) {
    Json e = Json::object();
    e["sheet_name"] = s.sheet_name;
    e["mappings"] = mappings_json(s.mappings);
    out.push_back(std::move(e));
  }
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json result_json(std::string_view import_id, const RunTally& t) {
  Json out = Json::object();
  out["import_id"] = import_id;
  out["total"] = t.total;
  out["imported"] = t.imported;
  out["skipped"] = t.skipped;
  out["duplicates"] = t.duplicates;
  out["errors"] = t.errors;
  Json details = Json::array();
  for (const auto& d : t.skipped_details) {
    Json j = Json::object();
    j["row"] = d.row;
    j["name"] = d.name;
    j["reason"] = d.reason;
    details.push_back(std::move(j));
  }
  out["skipped_details"] = std::move(details);
  return out;
}

// A failure is logged and does not change the answer; the rows commit without it.
void write_history_row(db::Connection& conn, std::string_view import_id, const LoadedImport& loaded,
                       const RunTally& tally, const std::vector<SheetMappingInput>& sheet_mappings) {
  if (auto h = conn.execute("INSERT INTO imports (id, file_name, format, records_total, records_imported, "
                            "records_skipped, column_mapping) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                            import_id, loaded.file_name, loaded.format, static_cast<std::int64_t>(tally.total),
                            static_cast<std::int64_t>(tally.imported), static_cast<std::int64_t>(tally.skipped),
                            column_mapping_text(sheet_mappings));
      !h) {
    logging::warn(kLog, "Import-History speichern fehlgeschlagen: {}", h.error());
  }
}

Result<core::Key32> run_field_key(AppState& state) {
  auto key = require_field_key(state);
  if (!key && key.error() != kPoisonText) return fail(std::string("VAULT_LOCKED"));
  return key;
}

}  // namespace

#ifdef BRISEL_AUTOMATION
void set_import_batch_rows_for_tests(std::size_t rows) { g_batch_rows = rows == 0 ? kBatchRows : rows; }
#endif

Result<Json> import_execute(AppState& state, std::string_view file_path,
                            const std::vector<SheetMappingInput>& sheet_mappings, const ImportOptions& options) {
  BRISEL_TRY(auto loaded, load_import_file(state, file_path));
  return import_execute_loaded(state, *loaded, sheet_mappings, options);
}

Result<Json> import_execute_loaded(AppState& state, const LoadedImport& file,
                                   const std::vector<SheetMappingInput>& sheet_mappings, const ImportOptions& options) {
  const std::string import_id = options.import_id;
  const LoadedImport* loaded = &file;
  BRISEL_TRY(auto db, lock_import_db(state));
  BRISEL_TRY(const core::Key32 key, run_field_key(state));
  db::Connection& conn = db.conn;
  BRISEL_TRY(auto transaction, db::Transaction::begin(conn));

  RunTally tally;
  tally.errors = loaded->warnings;
  StatementCache statements(conn);
  TenantDirectory tenants(conn, import_id);
  const VaultFilter filter = vault_filter(tenants, options);

  for (const auto& input : sheet_mappings) {
    const PreparedSheet* sheet = find_sheet(*loaded, input.sheet_name);
    if (!sheet) continue;
    std::set<std::size_t> duplicates;
    if (options.skip_duplicates) duplicates = duplicate_rows(conn, *sheet, input.mappings, options, filter);
    tally.duplicates += duplicates.size();
    const SheetType type = classify_sheet(*sheet);
    if (type == SheetType::Metadata) {
      tally.errors.push_back(fmt::format(
          "Sheet '{}' als Metadaten (Schluessel-Wert) erkannt: {} Zeile(n) werden als Mandanten-Kontaktdaten "
          "uebernommen, nicht als Datensaetze importiert",
          sheet->name, sheet->rows.size()));
      continue;
    }
    SheetWriter(statements, tenants, key, *sheet, type, input.mappings, options, duplicates, tally).run();
  }

  std::vector<const PreparedSheet*> metadata;
  for (const auto& s : loaded->sheets) {
    if (classify_sheet(s) == SheetType::Metadata) metadata.push_back(&s);
  }
  if (!metadata.empty()) {
    const auto target = metadata_target_tenant(conn, options);
    if (!target) {
      tally.errors.emplace_back("E_VALIDATION: metadata sheet skipped (no unambiguous target client)");
    } else {
      for (const PreparedSheet* s : metadata) {
        auto notes = apply_metadata_sheet(conn, key, *s, *target);
        if (!notes) {
          tally.errors.push_back("Metadaten: " + notes.error());
        } else {
          tally.errors.insert(tally.errors.end(), notes->begin(), notes->end());
        }
      }
    }
  }

  Status committed = ensure_vault_key_unchanged(state, key);
  // The history row is committed with the rows it describes: a run that
  // stops at any moment leaves either both or neither, so undo always finds
  // what the run wrote.
  if (committed) write_history_row(conn, import_id, *loaded, tally, sheet_mappings);
  if (committed) {
    if (auto injected = import_fault("commit")) {
      committed = fail(*injected);
    } else {
      committed = transaction.commit();
    }
  }
  if (!committed) {  // the transaction rolls back as it goes
    if (committed.error() == kKeyChanged) return fail(committed.error());
    return fail("E_DB: import failed (all changes rolled back): " + committed.error());
  }

  if (auto cache = state.import_cache.lock()) (*cache)->reset();
  return result_json(import_id, tally);
}

}  // namespace brisel::imports
