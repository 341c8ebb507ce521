#pragma once
// A real SQLCipher vault in the session's data directory, opened straight into
// AppState (no key derivation per test), commands through the product
// dispatcher, and a TOTP clock the test moves.
#include <gtest/gtest.h>

#include "auth/support.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/totp.hpp"
#include "commands/auth/session.hpp"
#include "commands/auth/totp.hpp"

namespace brisel::test {

inline constexpr std::int64_t kStart = 30LL * 56'666'667 + 10;

class TwoFactorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::set_totp_clock_for_tests([this] { return now_; });
    write_file(s.dir() / "vault.json", "{}");
    auto conn = copy_of_new_vault(s.dir() / "brisel.db");
    ASSERT_TRUE(commands::install_session(s.app, std::move(conn), key_, s.dir()));
  }
  void TearDown() override { commands::set_totp_clock_for_tests({}); }

  Json ok(const std::string& cmd, Json a = Json::object()) {
    auto r = s.call(cmd, std::move(a));
    EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }
  std::string err(const std::string& cmd, Json a = Json::object()) {
    auto r = s.call(cmd, std::move(a));
    EXPECT_FALSE(r) << cmd << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
  }

  std::uint64_t step() const { return static_cast<std::uint64_t>(now_ / core::kTotpStepSeconds); }
  static std::string code(const std::string& secret_text, std::uint64_t at) {
    const auto secret = core::base32_decode(secret_text);
    EXPECT_TRUE(secret);
    return core::totp_code(*secret, at);
  }

  struct Enrolled {
    std::string id;
    std::string secret;
    Json backup_codes;
  };
  // A factor set up and confirmed with the code of the current step.
  Enrolled enroll(const std::string& label = "Handy") {
    Json setup = ok("setup_totp", args({{"label", label}}));
    Enrolled e{setup["id"].get<std::string>(), setup["secret"].get<std::string>(), nullptr};
    Json confirmed = ok("confirm_totp_setup", args({{"id", e.id}, {"code", code(e.secret, step())}}));
    EXPECT_EQ(confirmed["verified"], true);
    e.backup_codes = confirmed["backup_codes"];
    return e;
  }

  // Closes the open vault and parks it again as an unlock waiting for its
  // second factor, as the unlock command does.
  void park() {
    ASSERT_TRUE(commands::close_vault_session(s.app));
    ASSERT_TRUE(commands::park_pending_unlock(
        s.app, PendingUnlock{open_vault(s.dir() / "brisel.db", shared_key()), key_, s.dir()}));
  }

  // vault.json holding the hash of kPassword beside the members already there.
  void write_password_hash() {
    static const std::string hash = *core::hash_password(core::bytes_of(kPassword));
    auto meta = s.vault_json();
    meta["master_password_hash"] = hash;
    s.write_vault_json(meta);
  }

  std::int64_t audit_rows(const std::string& entity_name) {
    return count(s.conn(), "SELECT COUNT(*) FROM audit_log WHERE entity_name = '" + entity_name + "'");
  }

  Session s;
  core::Key32 key_ = core::random_key();
  std::int64_t now_ = kStart;
};

}  // namespace brisel::test
