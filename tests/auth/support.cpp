#include "support.hpp"

#include <memory>

namespace brisel::test {
namespace {

std::unique_ptr<TempDir> g_template;

class TemplateVault : public ::testing::Environment {
 public:
  void SetUp() override {
    g_template = std::make_unique<TempDir>();
    Session s;
    auto r = s.call("setup_master_password", args({{"password", kPassword}}));
    ASSERT_TRUE(r) << "set-up of the shared vault: " << r.error();
    ASSERT_TRUE(s.call("lock"));
    fs::copy(s.dir(), g_template->path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  void TearDown() override { g_template.reset(); }
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new TemplateVault);

}  // namespace

const fs::path& template_vault() { return g_template->path(); }

}  // namespace brisel::test
