/*
 * Binds the import command names to small lambdas that unpack the caller's arguments and hand them
 * to one function each in imports or imports::llm. Control runs the same way in each handler that
 * takes arguments: the readers pull typed values out of the ArgReader, a failed read ends the
 * lambda with that failure, and the called function's result goes back unchanged. The lambdas
 * capture nothing, so handlers share state only through the application object in the Context. The
 * argument keys are the contract with the callers and are spelled out here.
 */
#include "commands/import/analyze.hpp"
#include "commands/import/args.hpp"
#include "commands/import/dedup/dedup.hpp"
#include "commands/import/execute/execute.hpp"
#include "commands/import/history/history.hpp"
#include "commands/import/llm_mapper/llm_mapper.hpp"
#include "commands/import/llm_mapper/transport.hpp"
#include "commands/import/mapping.hpp"
#include "commands/import/models/models.hpp"
#include "commands/import/preview.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

// Every import command but the language-model settings is a task on the
// asynchronous pool: the dispatcher hands it over at once, the task reads its
// arguments in the order below (the first missing or malformed one is the
// answer, before any lock), does its work and answers. The settings are
// quick and run on the command thread.
void register_import_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.async("import_analyze_file", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The key here is "path", while the other commands that take a file read "filePath"; callers
    // depend on both spellings.
    BRISEL_TRY(auto path, a.text("path"));
    return imports::analyze_file(c.app, path);
  });
  r.async("import_execute", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto path, a.text("filePath"));
    // Read before the options, so if both are malformed the caller is told about the sheet
    // mappings.
    BRISEL_TRY(auto sheets, imports::read_sheet_mappings(a, "sheetMappings"));
    BRISEL_TRY(auto options, imports::read_options(a, "options"));
    return imports::import_execute(c.app, path, sheets, options);
  });
  r.async("import_check_models", [](Context&, const ArgReader&) -> Result<Json> { return imports::check_import_models(); });
  r.async("import_download_models",
          [](Context&, const ArgReader&) -> Result<Json> { return imports::download_import_models(); });
  r.async("import_save_mapping", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto format, a.text("format"));
    // import_load_mapping passes on the same format and headers without the mappings, so both
    // handlers should keep reading these two alike.
    BRISEL_TRY(auto headers, imports::read_text_list(a, "headers"));
    BRISEL_TRY(auto mappings, imports::read_mapping_list(a, "mappings"));
    return imports::import_save_mapping(c.app, format, headers, mappings);
  });
  r.async("import_load_mapping", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto format, a.text("format"));
    BRISEL_TRY(auto headers, imports::read_text_list(a, "headers"));
    return imports::import_load_mapping(c.app, format, headers);
  });
  r.async("import_undo", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("importId"));
    return imports::import_undo(c.app, id);
  });
  r.async("import_check_duplicates", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto path, a.text("filePath"));
    BRISEL_TRY(auto sheet, a.text("sheetName"));
    BRISEL_TRY(auto mappings, imports::read_mapping_list(a, "mappings"));
    // The only argument here that may be absent; the three before it are required.
    BRISEL_TRY(auto tenant_id, a.opt_text("tenantId"));
    return imports::import_check_duplicates(c.app, path, sheet, mappings, tenant_id);
  });
  r.async("import_get_history", [](Context& c, const ArgReader&) -> Result<Json> {
    return imports::import_get_history(c.app);
  });
  r.sync("save_llm_settings", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Filled field by field in a local: a failed read drops the half-filled input, so
    // save_llm_settings is reached only with all six fields read.
    imports::llm::LlmSettingsInput in;
    BRISEL_TRY(in.provider, a.text("provider"));
    BRISEL_TRY(in.api_url, a.text("apiUrl"));
    BRISEL_TRY(in.api_key, a.text("apiKey"));
    BRISEL_TRY(in.model, a.text("model"));
    BRISEL_TRY(in.send_full_data, a.boolean("sendFullData"));
    BRISEL_TRY(in.master_password, a.text("masterPassword"));
    return imports::llm::save_llm_settings(c.app, in);
  });
  r.sync("get_llm_settings", [](Context& c, const ArgReader&) -> Result<Json> {
    return imports::llm::get_llm_settings(c.app);
  });
  // Synchronous: the settings view waits for the answer; the request's own
  // time limit bounds how long the command thread is held.
  r.sync("test_llm_connection", [](Context&, const ArgReader& a) -> Result<Json> {
    // The Context goes unused: the test is handed just the four values of this call, not the
    // application object that save_llm_settings gets.
    BRISEL_TRY(auto provider, a.text("provider"));
    BRISEL_TRY(auto api_url, a.text("apiUrl"));
    BRISEL_TRY(auto api_key, a.text("apiKey"));
    BRISEL_TRY(auto model, a.text("model"));
    return imports::llm::test_llm_connection(std::move(provider), std::move(api_url), std::move(api_key),
                                             std::move(model));
  });
  r.async("import_preview_summary", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Same keys, readers and order as import_execute, so one set of arguments serves the preview
    // and the import.
    BRISEL_TRY(auto path, a.text("filePath"));
    BRISEL_TRY(auto sheets, imports::read_sheet_mappings(a, "sheetMappings"));
    BRISEL_TRY(auto options, imports::read_options(a, "options"));
    return imports::import_preview_summary(c.app, path, sheets, options);
  });
}

}  // namespace brisel::commands
