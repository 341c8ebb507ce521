// A master-password change re-encrypts licence keys and the notes of licences
// and contracts: every value reads back under the new field key.
#include "auth/support.hpp"

namespace brisel::test {
namespace {

TEST(LicenceRekey, KeysAndNotesReadBackAfterAPasswordChange) {
  ensure_logging();
  Session s;
  copy_template_into(s);
  // Unlocking comes first because the field key is dereferenced below without a check.
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  exec_ok(s.conn(), "INSERT INTO tenants (id, name) VALUES ('t1', 'Kunde')");
  // Held as a value of its own: the password change replaces the key in the application state, and
  // the old one is still needed for the comparison and the last loop.
  const core::Key32 old_key = ***s.app.field_key.lock();
  std::vector<std::string> licences;
  for (int i = 0; i < 3; ++i) {
    auto r = s.call("create_license", args({{"input", {{"tenant_id", "t1"},
                                                        {"software_name", "App " + std::to_string(i)},
                                                        {"license_key", "KEY-" + std::to_string(i)},
                                                        {"notes", "Notiz " + std::to_string(i)}}}}));
    ASSERT_TRUE(r) << r.error();
    licences.push_back((*r)["id"]);
  }
  // The note holds a non-ASCII letter, so its round trip also covers multi-byte UTF-8.
  auto contract = s.call("create_contract", args({{"input", {{"tenant_id", "t1"}, {"title", "V"}, {"notes", "Kündigen!"}}}}));
  ASSERT_TRUE(contract) << contract.error();

  auto changed = s.call("change_master_password", args({{"oldPassword", kPassword}, {"newPassword", kOtherPassword}}));
  ASSERT_TRUE(changed) << changed.error();
  const core::Key32 new_key = ***s.app.field_key.lock();
  // With an unchanged key the read-backs below would succeed without any re-encryption, so the
  // test stops here.
  ASSERT_FALSE(new_key.equals(old_key));

  for (int i = 0; i < 3; ++i) {
    auto key = s.call("decrypt_license_key", args({{"id", licences[static_cast<std::size_t>(i)]}}));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, "KEY-" + std::to_string(i));
  }
  auto listed = s.call("get_licenses", args({{"tenantId", "t1"}}));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  // Compared by position: the list has to come back as App 0, App 1, App 2, which is both creation
  // and name order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*listed)[static_cast<std::size_t>(i)]["notes"], "Notiz " + std::to_string(i));
  auto contracts = s.call("get_contracts", args({{"tenantId", "t1"}}));
  ASSERT_TRUE(contracts) << contracts.error();
  EXPECT_EQ((*contracts)[0]["notes"], "Kündigen!");
  // Nothing is left under the old key.
  EXPECT_EQ(count(s.conn(), "SELECT COUNT(*) FROM licenses WHERE license_key_encrypted IS NOT NULL AND "
                            "notes_encrypted IS NOT NULL"),
            3);
  // Reads the stored ciphertext directly, past the commands. Decrypting it with the old key has to
  // fail for each row, which shows that the stored bytes themselves were rewritten.
  auto st = s.conn().prepare("SELECT license_key_encrypted FROM licenses");
  ASSERT_TRUE(st);
  while (*st->step()) EXPECT_FALSE(core::decrypt_bytes(st->column_blob(0), old_key));
}

}  // namespace
}  // namespace brisel::test
