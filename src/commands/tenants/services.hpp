#pragma once
// The few services of the trash, version, legal-hold and audit modules that
// the tenant commands call, each behind one function of this module.
#include <optional>
#include <string>
#include <string_view>

#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::commands::tenant_services {

// One plain audit_log row on the caller's connection; a failure is logged.
void audit(db::Connection& conn, std::string_view action, std::string_view entity_type, std::string_view entity_id,
           std::string_view entity_name);
// The trash payload of a snapshot text.
Result<std::string> trash_payload(std::string_view snapshot, const core::Key32& field_key);
// The json_object() argument list of a child table, `_encrypted` columns as hex().
Result<std::string> snapshot_columns(db::Connection& conn, std::string_view table);
// Records the tenant's current row as its next version (nothing for a missing row).
Status record_tenant_version(db::Connection& conn, std::string_view tenant_id, std::string_view changed_fields);
// Whether a hold covers the tenant itself or the whole vault; an error when
// the holds cannot be read.
Result<bool> tenant_is_held(db::Connection& conn, std::string_view tenant_id);

}  // namespace brisel::commands::tenant_services
