// Clearing the plain copies of message bodies once their sealed copy is
// proven to open with the vault's field key; run by the password unlock.
#include <fmt/format.h>

#include "brisel/core/crypto.hpp"
#include "commands/auth/unlock_cleanups.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {
constexpr std::string_view kLog = "brisel_lib::commands::email";
// Settings key whose value 'done' makes later runs return before the scan.
constexpr std::string_view kMarker = "legacy_body_text_cleanup_v2";
}  // namespace

// Works in two passes: collect the rows that hold both copies, then clear body_text row by row
// wherever the sealed body opens. A row that fails is counted as kept and does not stop the
// others.
Result<LegacyTicketCleanup> cleanup_legacy_ticket_plaintext(db::Connection& conn, const core::Key32& field_key) {
  if (auto st = conn.prepare("SELECT value FROM settings WHERE key = ?1")) {
    st->bind(1, kMarker);
    if (auto row = st->step(); row && *row && st->column_text(0) == std::optional<std::string>("done"))
      return LegacyTicketCleanup{};
  }
  auto st = conn.prepare(
      "SELECT id, body_encrypted FROM ticket_messages WHERE body_encrypted IS NOT NULL AND "
      "length(body_encrypted) >= 28 AND body_text IS NOT NULL");
  if (!st) return fail(fmt::format("E_DB: preparing legacy cleanup scan failed: {}", st.error()));
  // Gathered in memory first, so that no UPDATE changes ticket_messages while the scan is still
  // stepping through it.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> rows;
  for (bool first = true;; first = false) {
    auto row = st->step();
    if (!row) {
      if (first) return fail(fmt::format("E_DB: legacy cleanup scan failed: {}", row.error()));
      break;
    }
    if (!*row) break;
    if (st->column_type(0) != db::ColumnType::Text || st->column_type(1) != db::ColumnType::Blob) continue;
    rows.emplace_back(*st->column_text(0), st->column_blob(1));
  }
  LegacyTicketCleanup out;
  for (const auto& [id, sealed] : rows) {
    // The decrypted text serves only as proof that the key opens this body. Where it does not,
    // body_text may be the last readable copy and has to stay.
    if (auto plain = core::decrypt_bytes(sealed, field_key); !plain) {
      logging::warn(kLog, "Legacy-Cleanup: body_encrypted von ticket_message {} nicht entschluesselbar ({}) \u2014 "
                          "Klartext bleibt erhalten",
                    id, plain.error().text());
      ++out.kept;
      continue;
    }
    if (auto r = conn.execute("UPDATE ticket_messages SET body_text = NULL WHERE id = ?1", id); !r) {
      logging::warn(kLog, "Legacy-Cleanup: Nullen von body_text von ticket_message {} fehlgeschlagen: {}", id,
                    r.error());
      ++out.kept;
      continue;
    }
    ++out.cleared;
  }
  // With a row kept, the marker is not written and the next run tries again. Of five rows with one
  // that does not open, four are cleared, and the next scan finds only the fifth, since the others
  // now have a NULL body_text.
  if (out.kept > 0) return out;
  if (auto r = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, 'done')", kMarker); !r)
    return fail(fmt::format("E_DB: storing legacy cleanup marker failed: {}", r.error()));
  return out;
}

}  // namespace brisel::commands
