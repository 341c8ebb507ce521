#pragma once
// The audit trail's writers, called by the commands of every subsystem. A
// failed audit write never fails the command that asked for it: callers log
// "Audit log warning: " + the text and go on.
#include <memory>
#include <optional>
#include <string_view>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::commands {

using DbMember = Guarded<std::unique_ptr<db::Connection>>;

// One plain audit_log row. Takes the db lock itself (the caller must not hold it).
Status write_audit_entry(DbMember& db, std::string_view action, std::string_view entity_type,
                         std::string_view entity_id, std::string_view entity_name,
                         std::optional<std::string_view> details);
// The same on a connection the caller already holds; logs its own failure.
void write_audit_entry_conn(db::Connection& conn, std::string_view action, std::string_view entity_type,
                            std::string_view entity_id, std::string_view entity_name,
                            std::optional<std::string_view> details);
// One hash-chained security event. Takes the db lock itself.
Status record_security_event(DbMember& db, std::string_view event_code, std::string_view severity,
                             std::string_view entity_type, std::string_view entity_id,
                             std::string_view entity_name, std::optional<std::string_view> details);
// One field_access_log row. Takes the db lock itself.
Status log_field_access(DbMember& db, std::string_view entity_type, std::string_view entity_id,
                        std::string_view field_name);

}  // namespace brisel::commands
