// The one writer of credentials rows: what each of its two timestamp forms
// stores, the sealed secrets and the strength score.
#include <regex>

#include "brisel/core/password_strength.hpp"
#include "commands/credentials/row.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using commands::CredentialInput;
using commands::PasswordChangedAt;

// Each test builds a CredentialInput with input(), changes the members it cares about and hands it
// to insert(), which seals and writes it as production code would. The stored columns are then
// checked in SQL, or opened again where they hold sealed values.
class CredentialRowTest : public CredentialTest {
 protected:
  // Sealing comes first and its error is returned before any SQL runs, so an input refused there
  // leaves no row. The lambda lends the writer this fixture's connection, so the row lands in the
  // database the checks read.
  Status insert(CredentialInput in) {
    auto row = commands::seal_credential(std::move(in), key_);
    if (!row) return fail(row.error());
    return commands::insert_credential_row(
        *row, [&](std::string_view sql, const auto&... a) { return conn().execute(sql, a...); });
  }
  // Sets just the members a row needs. The test below relies on the rest keeping their defaults
  // when it expects NULL columns for c-2.
  CredentialInput input(const std::string& id) {
    CredentialInput c;
    c.id = id;
    c.tenant_id = kTenant;
    c.name = "Router";
    c.sync_id = "sync-" + id;
    return c;
  }
};

TEST_F(CredentialRowTest, StoresEveryMemberWithTheSecretsSealed) {
  CredentialInput c = input("c-1");
  c.type = "server";
  c.url = "https://router.example";
  c.host = "10.0.0.1";
  c.port = 22;
  c.username = "admin";
  c.password = "Tr0ub4dor&3-horse";
  c.notes = "Rack 4";
  // Lower case and spaces go in; the opened value further down is upper case without spaces, so
  // the secret is normalised before it is sealed.
  c.otp_secret = "jbsw y3dp ehpk 3pxp jbsw y3dp ehpk 3pxp";
  c.tags = "netz";
  c.rotation_days = 90;
  c.import_id = "imp-1";
  ASSERT_TRUE(insert(c));
  EXPECT_EQ(opened("password_encrypted", "c-1"), "Tr0ub4dor&3-horse");
  EXPECT_EQ(opened("notes_encrypted", "c-1"), "Rack 4");
  EXPECT_EQ(opened("otp_secret_encrypted", "c-1"), "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials WHERE id = 'c-1' AND type = 'server' AND url = "
                  "'https://router.example' AND host = '10.0.0.1' AND port = 22 AND username = 'admin' AND tags = "
                  "'netz' AND rotation_days = 90 AND sync_id = 'sync-c-1' AND import_id = 'imp-1' AND strength = " +
                  std::to_string(core::password_strength_score("Tr0ub4dor&3-horse"))),
            1);

  // Nothing but the required members: every other column NULL, no strength.
  ASSERT_TRUE(insert(input("c-2")));
  // rotation_days is the exception among the unset members: it is stored as 0, not NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials WHERE id = 'c-2' AND password_encrypted IS NULL AND "
                  "notes_encrypted IS NULL AND otp_secret_encrypted IS NULL AND strength IS NULL AND tags IS NULL "
                  "AND import_id IS NULL AND rotation_days = 0"),
            1);
  // A blank one-time-code secret is none; a malformed one is the normaliser's refusal.
  CredentialInput blank = input("c-3");
  blank.otp_secret = "   ";
  ASSERT_TRUE(insert(blank));
  EXPECT_FALSE(blob("otp_secret_encrypted", "c-3"));
  CredentialInput bad = input("c-4");
  bad.otp_secret = "1111";
  EXPECT_FALSE(insert(bad));
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials WHERE id = 'c-4'"), 0);
}

TEST_F(CredentialRowTest, PasswordChangedAtIsTheDatabaseClockOrTheGivenText) {
  // Now: the database's datetime('now'), with or without a password.
  ASSERT_TRUE(insert(input("now")));
  // This form puts a space between date and time, which the pattern below demands.
  const auto now = text("SELECT password_changed_at FROM credentials WHERE id = ?1", "now");
  ASSERT_TRUE(now);
  EXPECT_TRUE(std::regex_match(*now, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << *now;

  CredentialInput given = input("given");
  given.changed = PasswordChangedAt::Given;
  // The T separator differs from what the database clock writes, so finding it again proves that
  // the text is stored unchanged.
  given.password_changed_at = "2026-12-16T04:00:00";
  ASSERT_TRUE(insert(given));
  EXPECT_EQ(text("SELECT password_changed_at FROM credentials WHERE id = ?1", "given"), "2026-12-16T04:00:00");

  CredentialInput none = input("none");
  // Given without a text stores NULL; it does not fall back to the database clock.
  none.changed = PasswordChangedAt::Given;
  ASSERT_TRUE(insert(none));
  EXPECT_EQ(text("SELECT password_changed_at FROM credentials WHERE id = ?1", "none"), std::nullopt);
}

}  // namespace
}  // namespace brisel::test
