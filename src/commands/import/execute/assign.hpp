#pragma once
// Tenant assignment of import rows, client lists and metadata sheets. Runs
// inside the import's transaction on the connection it holds; nothing here
// commits or rolls back.
//
// Tenants are found by name as "LOWER(TRIM(name)) = LOWER(TRIM(?))" does in
// SQLite (blanks trimmed, ASCII letters folded). A run looks names up in a map
// of that form, filled once from the tenants table and kept up to date with
// the tenants the run creates: the database is held for the whole run, so no
// one else can add or rename a tenant meanwhile.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brisel/core/secret.hpp"
#include "commands/import/args.hpp"
#include "commands/import/model.hpp"
#include "commands/import/text_rules.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::imports {

// The key of a tenant name under SQLite's LOWER(TRIM(x)).
std::string sql_name_key(std::string_view name);

class TenantDirectory {
 public:
  TenantDirectory(db::Connection& conn, std::string_view import_id) : conn_(conn), import_id_(import_id) {}
  db::Connection& conn() { return conn_; }
  // The first tenant (in table order) of the name; none when there is none
  // or the lookup fails.
  std::optional<std::string> find(std::string_view name);
  // A new tenant carrying the run's import id; the database error's text.
  Result<std::string> create(std::string_view name);
  // A client row's tenant with its contact data.
  Result<std::string> create_client(std::string_view name, std::optional<std::string> contact_name,
                                    std::optional<std::vector<std::uint8_t>> email,
                                    std::optional<std::vector<std::uint8_t>> phone,
                                    std::optional<std::vector<std::uint8_t>> notes);
  std::string_view import_id() const { return import_id_; }

  // A batch of rows under one savepoint: the tenants created from here on
  // are remembered until the batch is kept, or forgotten with it when its
  // savepoint is rolled back (the rows are then redone one by one).
  void begin_batch();
  void keep_batch();
  void forget_batch();

 private:
  bool load();
  db::Connection& conn_;
  std::string_view import_id_;
  // Name key -> first id; empty until the first lookup.
  std::optional<std::unordered_map<std::string, std::string>> by_name_;
  bool load_failed_ = false;
  // The names added during the open batch, and whether the map was there
  // when it began (one filled during the batch may hold its tenants).
  std::vector<std::string> batch_added_;
  bool loaded_before_batch_ = false;
};

// The column that names each row's customer in modes "auto", "column" and
// "folder"; none in the other modes or when there is no such column.
std::optional<std::size_t> customer_column(const ImportOptions& options, const std::vector<ColumnMapping>& mappings);
// The customer's name in that column's cell: the trimmed cell ("auto",
// "column") or the chosen level of the group path in it ("folder"), when it
// is a plausible name.
std::optional<std::string> customer_in_cell(const ImportOptions& options, std::string_view cell);

// The customer's name a row gives in the modes that read it from the file:
// its client cell ("auto", "column"), its sheet's name ("sheet"), or the
// chosen level of its group path ("folder"); none when it gives none.
// `column` is customer_column's answer, taken once for all rows of a sheet.
template <class Row>
std::optional<std::string> row_customer_name(const ImportOptions& options, std::optional<std::size_t> column,
                                             std::string_view sheet_name, const Row& cells) {
  if (options.assign_mode == "sheet") {
    const std::string_view name = trim(sheet_name);
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  if (!column || *column >= cells.size()) return std::nullopt;
  return customer_in_cell(options, cells[*column]);
}
template <class Row>
std::optional<std::string> row_customer_name(const ImportOptions& options, const std::vector<ColumnMapping>& mappings,
                                             std::string_view sheet_name, const Row& cells) {
  return row_customer_name(options, customer_column(options, mappings), sheet_name, cells);
}

// The row's tenant id, an assignment code ("NO_TENANT_SELECTED",
// "NO_CLIENT_COLUMN", "NO_FOLDER_LEVEL", "EMPTY_TENANT_NAME",
// "IMPLAUSIBLE_TENANT_NAME: …", "UNKNOWN_ASSIGN_MODE") or the database error
// of creating the tenant. In modes "auto", "sheet" and "folder" a row that
// names no customer goes to the tenant the person chose for such rows: the
// selected one, else the one named (found or created).
Result<std::string> resolve_row_tenant(TenantDirectory& tenants, const ImportOptions& options,
                                       const std::vector<ColumnMapping>& mappings,
                                       const std::vector<std::string>& cells, std::string_view sheet_name = {});

enum class ClientOutcome { Written, Existing };
// A row of a client list as a tenant with its contact data, or "existing"
// when a tenant of the name is there already.
Result<ClientOutcome> insert_client_row(TenantDirectory& tenants, const core::Key32& key,
                                        const std::vector<std::string>& cells,
                                        const std::vector<ColumnMapping>& mappings,
                                        const std::optional<std::string>& notes);

// The tenant that metadata sheets fill: the selected id, else the tenant of
// `tenant_name`; none otherwise.
std::optional<std::string> metadata_target_tenant(db::Connection& conn, const ImportOptions& options);
// Applies the key-value pairs of one sheet to the tenant; answers the notes
// (held-back secrets, values kept) or the failure that ended the sheet.
Result<std::vector<std::string>> apply_metadata_sheet(db::Connection& conn, const core::Key32& key,
                                                      const PreparedSheet& sheet, std::string_view tenant_id);

}  // namespace brisel::imports
