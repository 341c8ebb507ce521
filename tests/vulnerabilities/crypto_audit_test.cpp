// The cryptography audit report through the dispatcher, over credential rows
// written directly so every count is known.
#include "commands/vulnerabilities/crypto_audit.hpp"

#include <limits>

#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

class CryptoAudit : public RecordVault {
 protected:
  // `count` credentials of tenant t1 with the given column texts (SQL
  // expressions), named by `tag`.
  void credentials(int count, const std::string& tag, const std::string& algorithm, const std::string& changed = "NULL",
                   const std::string& reviewed = "NULL") {
    if (count == 0) return;
    sql("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(count) +
        ") INSERT INTO credentials (id, tenant_id, name, encryption_algorithm, password_changed_at, "
        "last_crypto_review) SELECT '" +
        tag + "' || i, 't1', 'c' || i, " + algorithm + ", " + changed + ", " + reviewed + " FROM k");
  }
};

TEST_F(CryptoAudit, TheScoreIsTheTruncatedShareOfAes256Gcm) {
  struct Case {
    int aes, total, score;
  };
  for (const auto& c : {Case{29, 100, 28}, Case{57, 100, 56}, Case{58, 100, 57}, Case{29, 50, 57}, Case{1, 3, 33},
                        Case{2, 3, 66}, Case{0, 0, 100}, Case{4, 4, 100}, Case{0, 2, 0}}) {
    sql("DELETE FROM credentials");
    // Half of the marked ones unmarked (NULL counts as AES-256-GCM); the rest
    // marked with texts that are not exactly it.
    credentials(c.aes / 2, "null", "NULL");
    credentials(c.aes - c.aes / 2, "aes", "'AES-256-GCM'");
    credentials((c.total - c.aes) / 2, "lower", "'aes-256-gcm'");
    credentials(c.total - c.aes - (c.total - c.aes) / 2, "cbc", "'AES-128-CBC'");
    const Json r = ok("get_crypto_audit_report");
    EXPECT_EQ(r["total_credentials"], c.total) << c.aes << "/" << c.total;
    EXPECT_EQ(r["aes256_gcm_count"], c.aes) << c.aes << "/" << c.total;
    EXPECT_EQ(r["compliance_score"], c.score) << c.aes << "/" << c.total;
  }
  // A share above the 32-bit range is clamped before it is truncated.
  EXPECT_EQ(commands::crypto_compliance_score(std::numeric_limits<std::int32_t>::max(), 1),
            std::numeric_limits<std::int32_t>::max());
}

TEST_F(CryptoAudit, ReviewsAndPasswordAgesCountAgainstAYearAgo) {
  const std::string long_ago = "datetime('now', '-400 days')";
  const std::string lately = "datetime('now', '-10 days')";
  credentials(1, "never", "NULL");                                // never reviewed, change unknown
  credentials(2, "stale", "NULL", long_ago, long_ago);            // both over a year
  credentials(4, "fresh", "'AES-256-GCM'", lately, lately);       // neither
  credentials(8, "changed", "'ChaCha20'", long_ago, lately);      // old password only
  credentials(16, "unknown", "'AES-256-GCM'", "NULL", long_ago);  // needs review only
  EXPECT_EQ(ok("get_crypto_audit_report").dump(),
            R"({"aes256_gcm_count":23,"compliance_score":74,"encryption_standard":"AES-256-GCM","kdf":"Argon2id",)"
            R"("needs_crypto_review":19,"old_passwords_over_365d":10,"total_credentials":31})");
}

TEST_F(CryptoAudit, ACountThatCannotBeReadIsTheAnswer) {
  credentials(3, "c", "NULL");
  sql("PRAGMA foreign_keys = OFF; DROP TABLE credentials");
  EXPECT_EQ(err("get_crypto_audit_report"), "no such table: credentials");
  lock_vault();
  EXPECT_EQ(err("get_crypto_audit_report"), "E_AUTH: database not open");
}

}  // namespace
}  // namespace brisel::test
