#pragma once
// The one-time clean-ups that the master-password unlock runs on the freshly
// opened vault, before its second-factor gate. Each keeps a done-marker in the
// vault's settings. Their failures never stop the unlock: it logs them.
#include <cstdint>

#include "brisel/core/secret.hpp"
#include "commands/tenants/tenants.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::commands {

struct LegacyTicketCleanup {
  std::uint64_t cleared = 0;
  std::uint64_t kept = 0;
};

// Plain copies of ticket message bodies whose encrypted copy decrypts
// (commands/tickets/legacy_cleanup.cpp).
Result<LegacyTicketCleanup> cleanup_legacy_ticket_plaintext(db::Connection& conn, const core::Key32& field_key);
// cleanup_contact_pii (plain tenant contact data sealed, and scrubbed from the
// tenant snapshots) comes from the tenant module.

// Runs both in order and logs what they report.
void run_unlock_cleanups(db::Connection& conn, const core::Key32& field_key);

}  // namespace brisel::commands
