#include "commands/device_sync/client.hpp"
#include "commands/device_sync/server.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

// All five are synchronous: the server commands only bind or wake a thread,
// and the client's exchange is bounded by its time-outs while it holds the
// vault, as it must.
void register_device_sync_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("start_sync_server",
         [](Context& c, const ArgReader&) -> Result<Json> { return device_sync::start_sync_server(c.sync); });
  r.sync("stop_sync_server",
         [](Context& c, const ArgReader&) -> Result<Json> { return device_sync::stop_sync_server(c.sync); });
  r.sync("get_sync_status",
         [](Context& c, const ArgReader&) -> Result<Json> { return device_sync::get_sync_status(c.sync); });
  r.sync("connect_to_device", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto ip, a.text("ip"));
    return device_sync::connect_to_device(c.app, ip);
  });
  r.sync("execute_sync", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto ip, a.text("ip"));
    return device_sync::execute_sync(c.app, ip);
  });
}

}  // namespace brisel::commands
