/*
 * Sets up one vault per test process through the real set-up command, locks it, and keeps its
 * files and both keys in globals. Each PhoneSession then works on its own copy, opened straight
 * from the kept keys instead of the password. The globals are filled when the test environment
 * starts, so a session must not be built earlier.
 */
#include "support.hpp"

#include <memory>

#include "commands/auth/session.hpp"
#include "db/vault_db.hpp"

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
    auto db_key = commands::auth::verify_master_password(kPassword);
    ASSERT_TRUE(db_key) << db_key.error();
    g_db_key = *db_key;
    ASSERT_TRUE(s.call("lock"));
    // The lockout state must not travel into the copies; fs::remove does not fail when the file is
    // absent.
    fs::remove(s.dir() / "lockout.json");
    fs::copy(s.dir(), g_template->path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  void TearDown() override { g_template.reset(); }
};

// Runs during static initialisation, ahead of the tests. GoogleTest takes ownership of the object
// and deletes it.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new TemplateVault);

}  // namespace

const fs::path& template_vault() { return g_template->path(); }
const core::Key32& template_db_key() { return g_db_key; }
const core::Key32& template_field_key() { return g_field_key; }

// The files must be in place before open_vault reads them.
PhoneSession::PhoneSession() {
  copy_template_into(*this);
  platform::set_secret_store(keyring);
  set_clock(kNow);
  open_vault();
}

PhoneSession::~PhoneSession() { platform::set_secret_store(nullptr); }

// A separate void function because ASSERT_TRUE returns from its function, which a constructor does
// not allow.
void PhoneSession::open_vault() {
  auto conn = db::open_vault_db(dir() / "brisel.db", template_db_key());
  ASSERT_TRUE(conn) << conn.error().text();
  ASSERT_TRUE(commands::install_session(app, std::move(*conn), template_field_key(), dir()));
}

void PhoneSession::set_clock(std::int64_t unix_seconds) {
  commands::auth::set_lockout_clock_for_tests([unix_seconds] { return unix_seconds; });
}

Json PhoneSession::pair(const std::string& name) {
  auto r = call("create_phone_pairing", args({{"phoneName", name}, {"masterPassword", kPassword}}));
  EXPECT_TRUE(r) << r.error();
  return r ? *r : Json();
}

// The caller passes the time step, so the code does not depend on the set clock.
std::string PhoneSession::code(const Json& pairing, std::uint64_t step) {
  const auto secret = core::base32_decode(pairing["secret_base32"].get<std::string>());
  return core::totp_code(*secret, step);
}

}  // namespace brisel::test
