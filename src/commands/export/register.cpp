/*
 * Registers three synchronous commands that unpack their arguments and pass them, with the
 * application state, to the export functions. BRISEL_TRY ends a handler at the first argument that
 * cannot be read, so an export function runs only once its whole set of arguments is there.
 */
#include "commands/export/export.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_export_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("export_data", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto options, exports::read_export_options(a, "options"));
    return exports::export_data(c.app, options);
  });
  r.sync("export_data_encrypted", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto options, exports::read_export_options(a, "options"));
    BRISEL_TRY(auto password, a.text("password"));
    return exports::export_data_encrypted(c.app, options, password);
  });
  r.sync("decrypt_export_file", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto path, a.text("path"));
    BRISEL_TRY(auto password, a.text("password"));
    return exports::decrypt_export_file(c.app, path, password);
  });
}

}  // namespace brisel::commands
