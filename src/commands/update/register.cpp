/*
 * Registers the two update commands; both read the settings afresh on each call, and a download
 * takes only its URL from the caller, never the allowed hosts.
 */
#include "commands/update/update.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_update_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("check_for_update", [](Context&, const ArgReader&) { return check_for_update(update_settings()); });
  r.sync("download_update", [](Context&, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto url, a.text("url"));
    return download_update(update_settings(), url);
  });
}

}  // namespace brisel::commands
