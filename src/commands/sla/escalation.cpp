// Escalating a ticket: its level, target and date, carried into its open breaches.
#include <fmt/format.h>

#include "app_state.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/sla/sla.hpp"

namespace brisel::commands {

Result<Json> escalate_ticket(AppState& state, const std::string& ticket_id, std::int32_t level,
                             const std::optional<std::string>& escalated_to, const SlaClock& clock) {
  const SlaInstant now = sla_now(clock);
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  // The level replaces the earlier one as given (zero and negative included);
  // an absent target clears an earlier one.
  BRISEL_CHECK(conn.execute(
      "UPDATE tickets SET escalation_level = ?1, escalated_to = ?2, escalation_date = ?3, updated_at = ?4 "
      "WHERE id = ?5",
      level, escalated_to, now.local, now.utc, ticket_id));
  BRISEL_CHECK(conn.execute("UPDATE sla_breaches SET escalation_level = ?1 WHERE ticket_id = ?2 AND resolved_at IS NULL",
                            level, ticket_id));
  write_audit_entry_conn(conn, "escalated", "ticket", ticket_id, "", fmt::format("level={}", level));
  return Json(nullptr);
}

}  // namespace brisel::commands
