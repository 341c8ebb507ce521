/*
 * Hooks the global search into the dispatcher; a query argument that cannot be read ends the
 * command before the search starts.
 */
#include "commands/search/search.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_search_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("global_search", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto query, a.text("query"));
    return global_search(c.app, query);
  });
}

}  // namespace brisel::commands
