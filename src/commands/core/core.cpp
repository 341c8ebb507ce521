// Commands of the application core that need no vault.
#include "dispatch/dispatcher.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {

void register_core_commands(dispatch::Registry& r) {
  r.sync("get_app_mode", [](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
    return paths::get_app_mode();
  });
  // All three texts are read before anything is logged, so a call lacking one of them returns its
  // argument error and leaves no record. A successful call answers null.
  r.sync("frontend_log", [](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto level, a.text("level"));
    BRISEL_TRY(auto context, a.text("context"));
    BRISEL_TRY(auto message, a.text("message"));
    logging::frontend_log(level, context, message);
    return Json(nullptr);
  });
}

}  // namespace brisel::commands
