// The cryptography audit report over the credentials' plain columns.
#include "commands/vulnerabilities/crypto_audit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app_state.hpp"
#include "commands/records/counts.hpp"

namespace brisel::commands {

std::int32_t crypto_compliance_score(std::int32_t aes256_gcm_count, std::int32_t total) {
  if (total <= 0) return 100;
  const double share = static_cast<double>(aes256_gcm_count) / static_cast<double>(total) * 100.0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(std::clamp(share, lo, hi)));
}

Result<Json> get_crypto_audit_report(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The four counts in one pass over the table: the credentials of a large
  // vault do not fit the page cache, so each further pass would read and
  // decrypt every page again.
  BRISEL_TRY(const auto counts,
             record_support::read_counts(db.conn,
                                         "SELECT COUNT(*), "
                                         "COUNT(*) FILTER (WHERE encryption_algorithm = 'AES-256-GCM' OR "
                                         "encryption_algorithm IS NULL), "
                                         "COUNT(*) FILTER (WHERE last_crypto_review IS NULL OR "
                                         "last_crypto_review < datetime('now', '-365 days')), "
                                         "COUNT(*) FILTER (WHERE password_changed_at IS NOT NULL AND "
                                         "password_changed_at < datetime('now', '-365 days')) FROM credentials"));
  const std::int32_t total = counts[0], aes = counts[1], review = counts[2], old_passwords = counts[3];
  Json out = Json::object();
  out["aes256_gcm_count"] = aes;
  out["compliance_score"] = crypto_compliance_score(aes, total);
  out["encryption_standard"] = "AES-256-GCM";
  out["kdf"] = "Argon2id";
  out["needs_crypto_review"] = review;
  out["old_passwords_over_365d"] = old_passwords;
  out["total_credentials"] = total;
  return out;
}

}  // namespace brisel::commands
