#include "support.hpp"

#include <memory>

namespace brisel::test {
namespace {

std::unique_ptr<TempDir> g_template;
core::Key32 g_db_key;
core::Key32 g_field_key;

class TemplateVault : public ::testing::Environment {
 public:
  void SetUp() override {
    g_template = std::make_unique<TempDir>();
    Session s;
    auto r = s.call("setup_master_password", args({{"password", kPassword}}));
    ASSERT_TRUE(r) << "set-up of the shared vault: " << r.error();
    g_field_key = ***s.app.field_key.lock();
    // The database key for tests that open copies without an Argon2 run; the
    // check must leave no lock-out file that set-up did not write.
    const bool had_lockout = fs::exists(s.dir() / "lockout.json");
    auto db_key = commands::auth::verify_master_password(kPassword);
    ASSERT_TRUE(db_key) << db_key.error();
    g_db_key = *db_key;
    if (!had_lockout) fs::remove(s.dir() / "lockout.json");
    ASSERT_TRUE(s.call("lock"));
    fs::copy(s.dir(), g_template->path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  void TearDown() override { g_template.reset(); }
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new TemplateVault);

}  // namespace

const fs::path& template_vault() { return g_template->path(); }
const core::Key32& template_db_key() { return g_db_key; }
const core::Key32& template_field_key() { return g_field_key; }

}  // namespace brisel::test
