// A master-password change re-seals the risks' texts and their versions: both
// still open, and a version restored after the change brings its text back.
#include "auth/support.hpp"

namespace brisel::test {
namespace {

// Creates a risk, updates it once so that a version exists, changes the master password and then
// reads everything back through the commands. The old field key is copied beforehand, so the end
// of the test can show that it no longer opens the stored text. The order matters: both the risk
// and its version must be sealed before the change, or nothing would need re-sealing.
TEST(RiskRekey, TextsAndVersionsOpenAfterAPasswordChange) {
  ensure_logging();
  Session s;
  copy_template_into(s);
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  const core::Key32 old_key = ***s.app.field_key.lock();
  ASSERT_TRUE(s.conn().exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Kunde')"));
  auto created = s.call("create_risk_assessment", args({{"input",
                                                         {{"tenant_id", "t1"},
                                                          {"category", "cyber"},
                                                          {"risk_name", "R"},
                                                          {"description", "erste"},
                                                          {"probability", 2},
                                                          {"impact", 2},
                                                          {"mitigation", "Plan A"}}}}));
  ASSERT_TRUE(created) << created.error();
  const std::string id = (*created)["id"];
  // Changes the description only, so the version keeps "erste" and the mitigation stays "Plan A"
  // throughout.
  ASSERT_TRUE(s.call("update_risk_assessment", args({{"id", id}, {"input", {{"description", "zweite"}}}})));

  auto changed = s.call("change_master_password", args({{"oldPassword", kPassword}, {"newPassword", kOtherPassword}}));
  ASSERT_TRUE(changed) << changed.error();
  // If the field key had stayed the same, every check below would pass without any re-sealing.
  ASSERT_FALSE((***s.app.field_key.lock()).equals(old_key));

  auto listed = s.call("get_risk_assessments", args({{"tenantId", "t1"}}));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)[0]["description"], "zweite");
  EXPECT_EQ((*listed)[0]["mitigation"], "Plan A");
  auto history = s.call("get_risk_history", args({{"riskId", id}}));
  ASSERT_TRUE(history) << history.error();
  // One update made one version; the password change adds none.
  ASSERT_EQ(history->size(), 1u);
  ASSERT_TRUE(s.call("restore_version", args({{"versionId", (*history)[0]["id"]}})));
  listed = s.call("get_risk_assessments", args({{"tenantId", "t1"}}));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)[0]["description"], "erste");
  EXPECT_EQ((*listed)[0]["mitigation"], "Plan A");
  // Reads the sealed column past the commands. The listing above has shown that a row exists, so
  // the loop does check something.
  auto st = s.conn().prepare("SELECT description_encrypted FROM risk_assessments");
  ASSERT_TRUE(st);
  while (*st->step()) EXPECT_FALSE(core::decrypt_bytes(st->column_blob(0), old_key));
}

}  // namespace
}  // namespace brisel::test
