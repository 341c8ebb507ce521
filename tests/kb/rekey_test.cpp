// A master-password change re-encrypts the articles and their versions: both
// read back under the new field key and nothing opens under the old one.
#include "auth/support.hpp"

namespace brisel::test {
namespace {

// Follows one article with two states of content through a master-password change in a single
// session. The old field key is copied first, so that afterwards the commands can be checked
// against the new key and the raw blobs against the old one.
TEST(KbRekey, ArticlesAndTheirVersionsReadBackAfterAPasswordChange) {
  ensure_logging();
  Session s;
  copy_template_into(s);
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  // This copies the key by value; the password change puts a different key in the shared slot.
  const core::Key32 old_key = ***s.app.field_key.lock();
  auto created = s.call("create_kb_article", args({{"input", {{"title", "Erst"}, {"content", "erster Stand"}}}}));
  ASSERT_TRUE(created) << created.error();
  const std::string id = (*created)["id"];
  // This edit makes the first text a stored version, so both tables hold a blob to re-encrypt.
  ASSERT_TRUE(s.call("update_kb_article",
                     args({{"id", id}, {"input", {{"title", "Dann"}, {"content", "zweiter Stand"}}}})));

  auto changed = s.call("change_master_password", args({{"oldPassword", kPassword}, {"newPassword", kOtherPassword}}));
  ASSERT_TRUE(changed) << changed.error();
  ASSERT_FALSE((***s.app.field_key.lock()).equals(old_key));

  auto read = s.call("get_kb_article", args({{"id", id}}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["content"], "zweiter Stand");
  // Restoring version 1 has to open the version's blob, which proves that table was re-encrypted
  // with the right key.
  auto restored = s.call("restore_kb_article_version", args({{"id", id}, {"version", 1}}));
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["content"], "erster Stand");
  auto listed = s.call("get_kb_articles");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)[0]["preview"], "erster Stand");
  for (const char* table : {"kb_articles", "kb_article_versions"}) {
    auto st = s.conn().prepare(std::string("SELECT content_encrypted FROM ") + table);
    ASSERT_TRUE(st);
    while (*st->step()) EXPECT_FALSE(core::decrypt_bytes(st->column_blob(0), old_key)) << table;
  }
}

}  // namespace
}  // namespace brisel::test
