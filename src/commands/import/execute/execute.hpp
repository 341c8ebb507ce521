#pragma once
// Import execution: the mapped sheets of one file written into the vault in
// one transaction, rows in batches under one savepoint each, the run recorded
// in the table `imports` with the rows it describes.
//
// ImportResult (answer, members in this order):
//   import_id        the caller's id, which every created record and tenant carries
//   total            rows seen in the processed sheets (metadata sheets not counted)
//   imported         rows written
//   skipped          rows not written (duplicates, existing clients, failed rows);
//                    total = imported + skipped
//   duplicates       rows the duplicate finders flagged (with skip_duplicates)
//   errors           the reader's warnings, notes and "Zeile n: …" row errors
//   skipped_details  {row (1-based per sheet), name, reason} per skipped row;
//                    reason "duplicate", "existing" or "error: …"
//
// A failed row is rolled back alone and the run goes on (a batch that meets
// one is rolled back and its rows redone under a savepoint each, so what is
// written and answered is as if every row had had its own); the run fails only
// when its transaction cannot be opened or committed, and then leaves nothing
// behind. No audit entry: the history row is the import's record.
#include <cstddef>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "commands/import/args.hpp"

namespace brisel::imports {

Result<Json> import_execute(AppState& state, std::string_view file_path,
                            const std::vector<SheetMappingInput>& sheet_mappings, const ImportOptions& options);
// The run over a file already loaded (the command's body after the read).
Result<Json> import_execute_loaded(AppState& state, const LoadedImport& loaded,
                                   const std::vector<SheetMappingInput>& sheet_mappings, const ImportOptions& options);

#ifdef BRISEL_AUTOMATION
// Rows per savepoint (0: the built-in number; 1: a savepoint per row, the
// form the batches must answer alike).
void set_import_batch_rows_for_tests(std::size_t rows);
#endif

}  // namespace brisel::imports
