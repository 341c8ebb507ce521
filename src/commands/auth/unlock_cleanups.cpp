/*
 * Runs two clean-ups one after the other on the unlock's connection, ticket message bodies first
 * and tenant contact data second. Neither result reaches the caller: an error becomes a warning,
 * and the second clean-up runs even when the first has failed. A run whose counts are all zero
 * logs nothing.
 */
#include "commands/auth/unlock_cleanups.hpp"

#include "logging.hpp"

namespace brisel::commands {
namespace {
constexpr std::string_view kLoginTarget = "brisel_lib::commands::auth::login";
}

void run_unlock_cleanups(db::Connection& conn, const core::Key32& field_key) {
  if (auto r = cleanup_legacy_ticket_plaintext(conn, field_key); !r) {
    logging::warn(kLoginTarget, "Legacy-Klartext-Cleanup fehlgeschlagen: {}", r.error());
  } else if (r->cleared != 0 || r->kept != 0) {
    // Kept rows count as news too: 0 cleared and 2 kept still writes this line.
    logging::info(kLoginTarget, "Legacy-Klartext-Cleanup: {} bereinigt, {} nicht entschluesselbar (Klartext behalten)",
                  r->cleared, r->kept);
  }
  if (auto r = cleanup_contact_pii(conn, field_key); !r) {
    logging::warn(kLoginTarget, "Kontakt-PII-Cleanup fehlgeschlagen: {}", r.error());
  } else if (r->plaintext_cleared != 0 || r->copies_written != 0 || r->tenants_kept != 0 ||
             r->snapshots_cleaned != 0 || r->snapshots_kept != 0) {
    logging::info(kLoginTarget,
                  "Kontakt-PII-Cleanup: {} bereinigt, {} neu verschluesselt, {} behalten; Snapshots {} bereinigt, {} "
                  "behalten",
                  r->plaintext_cleared, r->copies_written, r->tenants_kept, r->snapshots_cleaned,
                  r->snapshots_kept);
  }
}

}  // namespace brisel::commands
