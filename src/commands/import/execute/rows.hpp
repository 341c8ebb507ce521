#pragma once
// Row insertion: one data row of a confirmed sheet becomes one credential,
// licence, contract or infrastructure item.
//
// Every inserter is exactly one INSERT statement. Import execution writes
// rows inside a savepoint (one per batch, or one per row when a batch is
// redone), but goes on without one when the savepoint cannot be opened; a
// single statement keeps such a row all or nothing all the same. Secrets (password, licence key, notes) are written
// only sealed under the field key into their `_encrypted` columns; the plain
// `notes` columns stay NULL. Every row carries the run's import id and a
// fresh sync id.
//
// Values read from free text that do not parse are stored as NULL, never an
// error: an import keeps the row and drops what it cannot read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brisel/core/secret.hpp"
#include "commands/import/model.hpp"
#include "dates/civil_date.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::imports {

struct MappedRow {
  const std::vector<std::string>& cells;
  const std::vector<ColumnMapping>& mappings;
};

// The trimmed cell of the first mapping whose target is `field` (later
// mappings of the same field are never consulted); none when that cell is
// missing or blank. Dates ("ExpiryDate", "ContractStart", "ContractEnd") come
// normalised, or none.
std::optional<std::string> mapped_field_value(const MappedRow& row, std::string_view field);

// "%Y-%m-%d" from "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", "D.M.YYYY", "D/M/YYYY"
// or "M/D/YYYY" (day first where both read); the year always exactly four
// digits, so "15.01.24" reads as no date rather than the year 24.
std::optional<std::string> normalize_import_date(std::string_view text);
// "12,5" is 12.5; no thousands separators, no currency signs.
std::optional<double> parse_import_cost(const MappedRow& row);
std::optional<std::int32_t> parse_import_port(const MappedRow& row);
std::optional<std::int32_t> contract_duration_months(const MappedRow& row);
std::optional<std::int32_t> cancellation_period_months(const MappedRow& row);
// From the start, one term after another until a term end is not before
// `today` (at least one term), then the notice earlier. None for a negative
// term, or when the date leaves the years 1 to 9999.
std::optional<std::string> import_next_cancellation_date(dates::CivilDate start, std::int32_t duration_months,
                                                         std::int32_t cancellation_months, dates::CivilDate today);
std::int64_t import_auto_renew(const MappedRow& row);

// "header: value" for every non-blank cell without a mapping or mapped to
// "Unknown"; "Spalte n" where the row is longer than the headers.
std::vector<std::string> unmapped_cell_lines(const std::vector<std::string>& cells,
                                             const std::vector<ColumnMapping>& mappings,
                                             const std::vector<std::string>& headers);
// The record's notes: the "Notes" value, then the unmapped lines.
std::optional<std::string> compose_row_notes(const MappedRow& row, const std::vector<std::string>& headers);

// Prepared statements kept for one import run: the inserters run the same
// few statements thousands of times inside one transaction.
class StatementCache {
 public:
  explicit StatementCache(db::Connection& conn) : conn_(conn) {}
  db::Connection& conn() { return conn_; }
  // Binds ?1.. of the statement of `sql` (a program constant) and runs it. A
  // statement that failed is dropped, so no failed binding outlives its row.
  template <class... Args>
  Status run(std::string_view sql, const Args&... args) {
    BRISEL_TRY(db::Statement * st, get(sql));
    st->bind_all(args...);
    Status done = st->run();
    st->reset();
    if (!done) cache_.erase(sql);
    return done;
  }

 private:
  Result<db::Statement*> get(std::string_view sql);
  db::Connection& conn_;
  std::unordered_map<std::string_view, db::Statement> cache_;
};

struct RowTarget {
  const core::Key32& key;
  std::string_view tenant_id;
  std::string_view name;
  const std::optional<std::string>& notes;
  std::string_view import_id;
};

Status insert_credential_row(StatementCache& db, const RowTarget& target, const MappedRow& row);
Status insert_server_credential_row(StatementCache& db, const RowTarget& target, const MappedRow& row);
Status insert_license_row(StatementCache& db, const RowTarget& target, const MappedRow& row);
Status insert_contract_row(StatementCache& db, const RowTarget& target, const MappedRow& row);
Status insert_infrastructure_row(StatementCache& db, const RowTarget& target, const MappedRow& row);

}  // namespace brisel::imports
