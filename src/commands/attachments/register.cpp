/*
 * Binds the attachment command names to handlers in the dispatch registry. Each handler reads its
 * text arguments by their camelCase names, then hands them with the application state to the
 * command function, whose result or error goes back unchanged.
 */
#include "commands/attachments/attachments.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_attachments_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  // Arguments are read in order, and the first that cannot be read ends the command with its
  // error, before upload_attachment touches anything.
  r.sync("upload_attachment", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto entity_type, a.text("entityType"));
    BRISEL_TRY(auto entity_id, a.text("entityId"));
    BRISEL_TRY(auto source, a.text("sourcePath"));
    return upload_attachment(c.app, entity_type, entity_id, source);
  });
  r.sync("get_attachments", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto entity_type, a.text("entityType"));
    BRISEL_TRY(auto entity_id, a.text("entityId"));
    return get_attachments(c.app, entity_type, entity_id);
  });
  r.sync("delete_attachment", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_attachment(c.app, id);
  });
  r.sync("get_attachment_preview", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return get_attachment_preview(c.app, id);
  });
  r.sync("open_attachment", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return open_attachment(c.app, id);
  });
}

}  // namespace brisel::commands
