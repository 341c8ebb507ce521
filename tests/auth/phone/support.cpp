// The shared vault template of the auth tests, compiled into this program too.
#include "auth/support.cpp"
#include "support.hpp"

#include <memory>

#include "commands/auth/session.hpp"
#include "db/vault_db.hpp"

namespace brisel::test {

// Sets up a session on its own copy of the template vault and leaves it unlocked. The order
// matters: the files must be in place before open_vault reads brisel.db, and keyring and clock are
// set before the first command runs. pair and code then play the phone's part.
PhoneSession::PhoneSession() {
  copy_template_into(*this);
  platform::set_secret_store(keyring);
  set_clock(kNow);
  open_vault();
}

// Detaches the keyring, which was registered outside this object and would otherwise stay set
// after the test.
PhoneSession::~PhoneSession() { platform::set_secret_store(nullptr); }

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

std::string PhoneSession::code(const Json& pairing, std::uint64_t step) {
  const auto secret = core::base32_decode(pairing["secret_base32"].get<std::string>());
  return core::totp_code(*secret, step);
}

}  // namespace brisel::test
