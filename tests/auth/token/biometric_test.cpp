// Biometric unlock is not offered on this platform: set-up and unlock refuse
// whatever they are sent, and a configuration from elsewhere is only shown
// and removed.
#include "auth/support.hpp"

namespace brisel::test {
namespace {

// Drives the biometric commands through the dispatcher on a locked copy of the shared vault whose
// vault.json carries planted members. One test sends payloads of several shapes and compares the
// file before and after; the other reads the configuration, removes it and then tries partial,
// mistyped and broken files. The commands answer from the file in the session's data directory, so
// a test only has to rewrite it before the next call.
const std::string kUnavailable = "E_FORBIDDEN: biometric unlock is not available on this platform";

// Members as another installation could have written them.
nlohmann::json with_foreign_biometric_members(nlohmann::json meta) {
  meta["biometric_enabled"] = true;
  meta["biometric_credential_id"] = "cred-1";
  meta["biometric_credential_data"] = R"({"credentialId":"cred-1"})";
  meta["biometric_salt"] = "AAAAAAAAAAAAAAAAAAAAAA==";
  meta["biometric_encrypted_db_key"] = std::string(80, 'A');
  meta["biometric_encrypted_field_key"] = std::string(80, 'A');
  // Lies outside the biometric set, so removal has to leave it in place.
  meta["zz_unknown_member"] = 1;
  return meta;
}

TEST(Biometric, RefusedWhateverThePayload) {
  Session s;
  copy_template_into(s);
  // With the members saying enabled, a refusal cannot be put down to a missing configuration.
  s.write_vault_json(with_foreign_biometric_members(s.vault_json()));
  const std::string before = read_file(s.dir() / "vault.json");
  // The last two have the wrong type for an argument or for the whole payload; getting the same
  // refusal shows that it does not depend on readable arguments.
  const std::vector<Json> payloads = {
      Json::object(),
      args({{"credentialData", R"({"credentialId":"cred-1"})"}, {"masterPassword", kPassword}}),
      args({{"credentialData", "not json"}, {"masterPassword", "Falsches-Passwort-123!"}}),
      args({{"credentialId", "cred-1"}}),
      args({{"credentialId", 42}}),
      Json::array({1, 2}),
  };
  for (const auto& p : payloads) {
    EXPECT_EQ(*s.call("check_biometric_available", p), false) << p;
    EXPECT_EQ(s.call("setup_biometric", p).error(), kUnavailable) << p;
    EXPECT_EQ(s.call("biometric_unlock", p).error(), kUnavailable) << p;
  }
  EXPECT_EQ(read_file(s.dir() / "vault.json"), before);
  EXPECT_FALSE(s.is_open());
  EXPECT_FALSE(s.has_field_key());
  // The third payload carries a wrong password; a lock-out file here would mean that it had been
  // checked and counted.
  EXPECT_FALSE(fs::exists(s.dir() / "lockout.json"));
}

TEST(Biometric, AForeignConfigurationIsShownAndRemoved) {
  Session s;
  copy_template_into(s);
  EXPECT_EQ(*s.call("get_biometric_config"), Json::parse(R"({"enabled":false,"credential_id":null})"));
  const auto meta = with_foreign_biometric_members(s.vault_json());
  s.write_vault_json(meta);
  EXPECT_EQ(*s.call("get_biometric_config"), Json::parse(R"({"enabled":true,"credential_id":"cred-1"})"));

  ASSERT_EQ(*s.call("remove_biometric"), Json(nullptr));
  auto expected = meta;
  for (const char* m : {"biometric_enabled", "biometric_credential_id", "biometric_credential_data", "biometric_salt",
                        "biometric_encrypted_db_key", "biometric_encrypted_field_key"}) {
    expected.erase(m);
  }
  // Compares text, not values: the command must also keep the sorted keys and the indent of two.
  EXPECT_EQ(read_file(s.dir() / "vault.json"), expected.dump(2));
  EXPECT_EQ(*s.call("get_biometric_config"), Json::parse(R"({"enabled":false,"credential_id":null})"));
  ASSERT_EQ(*s.call("remove_biometric"), Json(nullptr));

  // Wraps gone after a password change elsewhere: enabled, no id.
  write_file(s.dir() / "vault.json", R"({"biometric_enabled": true, "biometric_credential_data": "{}"})");
  EXPECT_EQ(*s.call("get_biometric_config"), Json::parse(R"({"enabled":true,"credential_id":null})"));
  write_file(s.dir() / "vault.json", R"({"biometric_enabled": "yes", "biometric_credential_id": 7})");
  // Members of the wrong type read as absent instead of failing the command.
  EXPECT_EQ(*s.call("get_biometric_config"), Json::parse(R"({"enabled":false,"credential_id":null})"));
  write_file(s.dir() / "vault.json", "\"text\"");
  EXPECT_EQ(s.call("remove_biometric").error(), "E_VALIDATION: vault.json is not an object");
  write_file(s.dir() / "vault.json", "{broken");
  EXPECT_EQ(s.call("get_biometric_config").error(), "E_VALIDATION: vault.json corrupted");
  EXPECT_EQ(s.call("remove_biometric").error(), "E_VALIDATION: vault.json corrupted");
}

}  // namespace
}  // namespace brisel::test
