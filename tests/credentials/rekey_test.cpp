// A master-password change on a vault with credentials: every secret, the
// trash copy and the version history open under the new key only.
#include "auth/support.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"

namespace brisel::test {
namespace {

constexpr const char* kNewPassword = kOtherPassword;

// Builds one credential for each place a sealed value can sit, changes the master password, and
// reads them all back. A place that the change forgot would still be sealed under the old key and
// fail to open.
TEST(CredentialRekey, EverySecretReadsBackAfterAPasswordChange) {
  ensure_logging();
  Session s;
  copy_template_into(s);
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  auto tenant = s.call("create_tenant", args({{"input", args({{"name", "Muster GmbH"}})}}));
  ASSERT_TRUE(tenant) << tenant.error();
  const std::string tid = (*tenant)["id"];
  // Reports a failure with EXPECT and returns an empty id, because the ASSERT macros cannot be
  // used in a function that returns a value.
  auto make = [&](Json input) {
    input["tenant_id"] = tid;
    auto r = s.call("create_credential", args({{"input", input}}));
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["id"].get<std::string>() : std::string();
  };
  const std::string full = make(args({{"name", "Voll"}, {"password", "pw-voll"}, {"notes", "Notiz voll"},
                                      {"otp_secret", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}}));
  // An empty password still has a sealed blob, so it has to be sealed anew like the others.
  const std::string pw_only = make(args({{"name", "Nur Passwort"}, {"password", ""}}));
  const std::string versioned = make(args({{"name", "Versioniert"}, {"password", "alt"}}));
  // The update moves "alt" into the version history, the only place where it now exists.
  ASSERT_TRUE(s.call("update_credential", args({{"id", versioned}, {"input", args({{"password", "neu"}})}})));
  const std::string trashed = make(args({{"name", "Weg"}, {"password", "im-papierkorb"}}));
  ASSERT_TRUE(s.call("delete_credential", args({{"id", trashed}})));

  // Copied by value before the change; otherwise there would be nothing left to compare the new
  // key with.
  const core::Key32 old_key = ***s.app.field_key.lock();
  auto changed = s.call("change_master_password", args({{"oldPassword", kPassword}, {"newPassword", kNewPassword}}));
  ASSERT_TRUE(changed) << changed.error();
  const core::Key32 new_key = ***s.app.field_key.lock();
  // Were both keys equal, the reads below would succeed without any resealing and prove nothing.
  ASSERT_FALSE(new_key.equals(old_key));

  EXPECT_EQ(*s.call("decrypt_password", args({{"id", full}})), "pw-voll");
  EXPECT_EQ(*s.call("decrypt_notes", args({{"id", full}})), "Notiz voll");
  // The code depends on the time, so only its length is checked. Getting one at all shows that the
  // secret opened.
  EXPECT_EQ((*s.call("get_otp_code", args({{"id", full}})))["code"].get<std::string>().size(), 6u);
  EXPECT_EQ(*s.call("decrypt_password", args({{"id", pw_only}})), "");
  EXPECT_EQ(*s.call("decrypt_password", args({{"id", versioned}})), "neu");
  const Json list = *s.call("get_credentials", args({{"tenantId", tid}}));
  for (const auto& e : list)
    if (e["id"] == full) {
      EXPECT_EQ(e["notes_preview"], "Notiz voll");
    }

  // The version of the old password and the trashed credential follow the key.
  ASSERT_TRUE(s.call("lock"));
  // Locking and unlocking with the new password shows that the key can be recovered from what is
  // stored, not just from the running session.
  ASSERT_TRUE(s.call("unlock", args({{"password", kNewPassword}})));
  auto versions = s.call("get_versions", args({{"entityType", "credential"}, {"entityId", versioned}}));
  ASSERT_TRUE(versions) << versions.error();
  ASSERT_EQ(versions->size(), 1u);
  auto version = s.call("restore_version", args({{"versionId", (*versions)[0]["id"]}}));
  ASSERT_TRUE(version) << version.error();
  // Restoring puts the old password back in place of "neu", so this read needs the history entry
  // to open under the new key.
  EXPECT_EQ(*s.call("decrypt_password", args({{"id", versioned}})), "alt");
  auto trash = s.call("get_trash");
  ASSERT_TRUE(trash) << trash.error();
  ASSERT_EQ(trash->size(), 1u);
  ASSERT_TRUE(s.call("restore_from_trash", args({{"trashId", (*trash)[0]["id"]}})));
  EXPECT_EQ(*s.call("decrypt_password", args({{"id", trashed}})), "im-papierkorb");
}

}  // namespace
}  // namespace brisel::test
