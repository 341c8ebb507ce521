// save_llm_settings, get_llm_settings and load_llm_config through the real
// dispatcher on a real vault, whose vault.json carries a known password.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brisel/core/crypto.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/import/faults.hpp"
#include "commands/import/llm_mapper/llm_mapper.hpp"
#include "paths.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

namespace llm = imports::llm;

constexpr const char* kPassword = "Richtig-Pferd-Batterie-17!";
constexpr const char* kSecondPassword = "Zweiter-Tresor-Schluessel-23?";
// The expected text is taken from the implementation's own constant, so these tests check that the
// URL rule answered, not how it is worded.
constexpr std::string_view kHttpsOnly = llm::kLlmUrlRefused;

// Password hashing is slow by design, so each password is hashed once per process and the result
// kept. The map is keyed by the text, not the pointer, and its references stay valid when further
// entries are added.
const std::string& hash_of(const char* password) {
  static std::map<std::string, std::string> hashes;
  auto& h = hashes[password];
  if (h.empty()) h = *core::hash_password(core::bytes_of(password));
  return h;
}

// The defaults describe a save that succeeds, so a test names just the argument it wants to go
// wrong. The member names are those the command layer expects, in camel case, unlike the snake
// case of the answer.
Json save_args(const std::string& url, const std::string& key = "k", const char* password = kPassword,
               const std::string& provider = "openai", bool full = false) {
  return args({{"provider", provider},
               {"apiUrl", url},
               {"apiKey", key},
               {"model", "m"},
               {"sendFullData", full},
               {"masterPassword", password}});
}

// Fixture for an open vault whose directory also holds a vault.json with a real password hash, so
// that the password check of the save command can pass. The helpers read the tables directly,
// which lets a test compare what is stored with what the commands report.
class LlmSettings : public OpenVaultTest {
 protected:
  void SetUp() override {
    // The base class goes first: the lines after it use its directory and its application state.
    OpenVaultTest::SetUp();
    paths::set_data_dir_override(dir_.path());
    write_meta(dir_.path(), kPassword);
    **app_.vault_dir.lock() = dir_.path();
  }
  void TearDown() override {
    // The override is pointed at a path that does not exist instead of being lifted, so code
    // running after this test does not fall back to a real data directory.
    paths::set_data_dir_override(fs::path("/nonexistent/brisel-test-no-data-dir"));
    // The clock and the fault hook outlive a single test. Both are reset here and not in the test
    // bodies, because a failed ASSERT leaves a body early; the test clock also refers to a local
    // variable of its test.
    commands::auth::set_lockout_clock_for_tests({});
    imports::set_import_fault_for_tests({});
  }
  static void write_meta(const fs::path& dir, const char* password) {
    write_file(dir / "vault.json", nlohmann::json{{"master_password_hash", hash_of(password)}}.dump(2));
  }
  std::vector<std::vector<std::string>> llm_rows() {
    // The legacy llm_api_key row matches this pattern too, so comparing the whole list also shows
    // whether that row is there. Sorting by key makes the comparison independent of insertion
    // order.
    return rows(conn(), "SELECT key, value FROM settings WHERE key LIKE 'llm_%' ORDER BY key");
  }
  std::int64_t credential_rows() { return count(conn(), "SELECT COUNT(*) FROM external_api_credentials"); }
  // Opens the stored key with the vault's field key, which proves that the column holds a sealed
  // value and not the plain text. EXPECT is used because ASSERT cannot return from a function with
  // a result.
  std::string sealed_key_plain() {
    auto st = conn().prepare("SELECT api_key_encrypted FROM external_api_credentials WHERE provider = 'llm'");
    EXPECT_TRUE(st && *st->step());
    auto plain = core::decrypt_bytes(st->column_blob(0), key_);
    EXPECT_TRUE(plain);
    return plain ? std::string(plain->vec().begin(), plain->vec().end()) : "";
  }
  std::uint32_t failures() { return commands::auth::load_lockout_state().failed_attempts; }
  // Writes straight to the table, past set_setting, which refuses these keys. This is how a test
  // plants legacy or odd values.
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
  }
  // Empty when the provider is missing, empty or "off"; otherwise a configuration, even if its URL
  // or key is empty.
  std::optional<llm::LlmConfig> loaded() { return llm::load_llm_config(conn(), key_); }
};

TEST_F(LlmSettings, SaveStoresRowsAndSealedKeyAndReadAnswersThem) {
  set("llm_api_key", "legacy");
  ASSERT_EQ(ok("save_llm_settings", save_args("http://127.0.0.1:8080/v1")), Json(nullptr));
  // The complete list: the planted legacy row is gone, and the new key does not show up among the
  // plain settings.
  EXPECT_EQ(llm_rows(), (std::vector<std::vector<std::string>>{{"llm_api_url", "http://127.0.0.1:8080/v1"},
                                                                {"llm_model", "m"},
                                                                {"llm_provider", "openai"},
                                                                {"llm_send_full_data", "false"}}));
  EXPECT_EQ(sealed_key_plain(), "k");
  EXPECT_EQ(rows(conn(), "SELECT api_url, is_enabled FROM external_api_credentials WHERE provider = 'llm'"),
            (std::vector<std::vector<std::string>>{{"http://127.0.0.1:8080/v1", "1"}}));
  // Comparing the dumped text fixes the order of the members as well as their values.
  EXPECT_EQ(ok("get_llm_settings").dump(),
            R"({"provider":"openai","api_url":"http://127.0.0.1:8080/v1","api_key":"k","model":"m","send_full_data":false})");
  EXPECT_EQ(failures(), 0u);

  // A second save replaces url and key but keeps a disabled row disabled.
  exec_ok(conn(), "UPDATE external_api_credentials SET is_enabled = 0, config_json = '{}' WHERE provider = 'llm'");
  ASSERT_TRUE(call("save_llm_settings", save_args("https://api.example.com/v1", "k2", kPassword, "anthropic", true)));
  // The row is updated in place: deleting and inserting it again would lose the disabled flag and
  // config_json. Without a WHERE clause the query also shows that there is still one row.
  EXPECT_EQ(rows(conn(), "SELECT api_url, is_enabled, config_json FROM external_api_credentials"),
            (std::vector<std::vector<std::string>>{{"https://api.example.com/v1", "0", "{}"}}));
  EXPECT_EQ(sealed_key_plain(), "k2");
  EXPECT_EQ(ok("get_llm_settings").dump(),
            R"({"provider":"anthropic","api_url":"https://api.example.com/v1","api_key":"k2","model":"m","send_full_data":true})");
}

TEST_F(LlmSettings, EmptyKeyStoresNullAndRemovesTheLegacyRow) {
  set("llm_api_key", "legacy");
  // An empty key clears the stored one. The legacy row has to go as well, because the readers fall
  // back to it when there is no sealed key, and the old key would come back.
  ASSERT_TRUE(call("save_llm_settings", save_args("http://localhost", "")));
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM external_api_credentials WHERE api_key_encrypted IS NULL"), 1);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM settings WHERE key = 'llm_api_key'"), 0);
  EXPECT_EQ(ok("get_llm_settings")["api_key"], "");
  EXPECT_EQ(loaded()->api_key, "");
}

TEST_F(LlmSettings, UrlRuleRefusesBeforeAnyWrite) {
  set("llm_provider", "alt");
  for (const char* url : {"http://192.168.1.5", "HTTPS://x", "ftp://x", "http://localhostx", "http://localhost.evil"}) {
    EXPECT_EQ(err("save_llm_settings", save_args(url)), kHttpsOnly) << url;
  }
  // Provider "off" does not lift the URL rule: an empty URL is refused even then.
  EXPECT_EQ(err("save_llm_settings", save_args("", "k", kPassword, "off")), kHttpsOnly);
  // The planted provider "alt" is still the single row, so the refusals came before the first
  // write.
  EXPECT_EQ(llm_rows(), (std::vector<std::vector<std::string>>{{"llm_provider", "alt"}}));
  EXPECT_EQ(credential_rows(), 0);
  for (const char* url : {"http://127.0.0.1:8080/v1", "http://localhost", "https://x"}) {
    EXPECT_TRUE(call("save_llm_settings", save_args(url))) << url;
  }
}

TEST_F(LlmSettings, WrongPasswordWritesNothingAndCountsTowardsTheLockOut) {
  std::int64_t now = 1'000'000;
  // The clock stands still until the test moves it, which makes the lock's end and the remaining
  // seconds exact.
  commands::auth::set_lockout_clock_for_tests([&] { return now; });
  // The password is looked at before the URL.
  EXPECT_EQ(err("save_llm_settings", save_args("ftp://x", "k", "falsch")), "E_AUTH: wrong master password");
  EXPECT_EQ(failures(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(err("save_llm_settings", save_args("https://x", "k", "falsch")), "E_AUTH: wrong master password");
  // Attempt 1 + 3 + 1 = 5 sets the lock but still answers as a wrong password; the lock text
  // starts with the attempt after it.
  EXPECT_EQ(err("save_llm_settings", save_args("https://x", "k", "falsch")), "E_AUTH: wrong master password");
  EXPECT_EQ(failures(), 5u);
  EXPECT_EQ(commands::auth::load_lockout_state().locked_until, now + 300);
  // Locked out: even the right password is refused, with the gate's text.
  EXPECT_EQ(err("save_llm_settings", save_args("https://x")), "Zu viele Fehlversuche. Gesperrt f\u00fcr noch 300 Sekunden.");
  EXPECT_TRUE(llm_rows().empty());
  EXPECT_EQ(credential_rows(), 0);
  // One second past the end of the 300-second lock. The right password then also sets the count
  // back to zero.
  now += 301;
  EXPECT_TRUE(call("save_llm_settings", save_args("https://x")));
  EXPECT_EQ(failures(), 0u);
}

TEST_F(LlmSettings, TheOpenVaultsOwnPasswordCounts) {
  // The data directory still points at the first vault, whose vault.json accepts kPassword. Its
  // refusal below shows that the hash is read from the directory of the open vault.
  const fs::path other = dir_.path() / "vault-2";
  fs::create_directories(other);
  write_meta(other, kSecondPassword);
  **app_.vault_dir.lock() = other;
  EXPECT_EQ(err("save_llm_settings", save_args("https://x", "k", kPassword)), "E_AUTH: wrong master password");
  EXPECT_TRUE(call("save_llm_settings", save_args("https://x", "k", kSecondPassword)));
}

TEST_F(LlmSettings, AnswersInTheirOrder) {
  const auto save = save_args("https://x");
  // Metadata problems of the open vault's file.
  write_file(dir_.path() / "vault.json", "{kaputt");
  EXPECT_EQ(err("save_llm_settings", save), "E_VALIDATION: vault metadata corrupted");
  // A hash that is not a string, like a document that is not an object, counts as a missing hash;
  // just unreadable JSON is reported as corrupted.
  write_file(dir_.path() / "vault.json", R"({"master_password_hash": 7})");
  EXPECT_EQ(err("save_llm_settings", save), "E_NOT_FOUND: password hash not found");
  write_file(dir_.path() / "vault.json", "[]");
  EXPECT_EQ(err("save_llm_settings", save), "E_NOT_FOUND: password hash not found");
  write_file(dir_.path() / "vault.json", R"({"master_password_hash": "kein-phc"})");
  EXPECT_EQ(err("save_llm_settings", save), "E_AUTH: wrong master password");
  EXPECT_EQ(failures(), 1u);  // an unparsable hash is a wrong password
  fs::remove(dir_.path() / "vault.json");
  EXPECT_EQ(err("save_llm_settings", save), "E_NOT_FOUND: no vault found");
  write_meta(dir_.path(), kPassword);

  // The database closed under a held key, then a key that changed.
  close_vault();
  // The right password is accepted before the closed database is noticed, so the password check
  // does not depend on the database being open.
  EXPECT_EQ(err("save_llm_settings", save), "E_AUTH: database not open");
  EXPECT_EQ(err("get_llm_settings"), "E_AUTH: database not open");
  // Locked: answered before the password is looked at.
  drop_field_key();
  EXPECT_EQ(err("save_llm_settings", save_args("https://x", "k", "falsch")), "E_AUTH: vault locked");
  EXPECT_EQ(err("get_llm_settings"), "E_AUTH: vault locked");
  EXPECT_EQ(failures(), 0u);  // the right password above reset the count; a locked app checks none
}

TEST_F(LlmSettings, MissingArgumentsAreRefusedByTheCommandLayer) {
  Json a = save_args("https://x");
  a.erase("sendFullData");
  EXPECT_FALSE(call("save_llm_settings", a));
  a = save_args("https://x");
  // The string "false" is not converted to a flag; the argument must be a real boolean.
  a["sendFullData"] = "false";
  EXPECT_FALSE(call("save_llm_settings", a));
  EXPECT_TRUE(llm_rows().empty());
}

TEST_F(LlmSettings, AFailedCredentialsUpsertLeavesEveryRowAsBefore) {
  ASSERT_TRUE(call("save_llm_settings", save_args("https://old.example", "alt")));
  set("llm_api_key", "legacy");
  // Taken after the legacy row is planted. A save deletes that row, so finding it again below
  // shows that the deletion was rolled back too.
  const auto settings_before = llm_rows();
  const auto creds_before = rows(conn(), "SELECT * FROM external_api_credentials");
  // One fault hits the credentials step, the other the commit at the end. In both cases the
  // settings and the credentials must come back together.
  for (const char* step : {"llm_settings_credentials", "llm_settings_commit"}) {
    imports::set_import_fault_for_tests([step](std::string_view s) -> std::optional<std::string> {
      if (s == step) return "disk I/O error";
      return std::nullopt;
    });
    EXPECT_EQ(err("save_llm_settings", save_args("https://new.example", "neu", kPassword, "anthropic", true)),
              "disk I/O error");
    EXPECT_EQ(llm_rows(), settings_before) << step;
    EXPECT_EQ(rows(conn(), "SELECT * FROM external_api_credentials"), creds_before) << step;
    // A transaction left open would keep the next save from starting its own.
    EXPECT_FALSE(conn().in_transaction());
  }
  imports::set_import_fault_for_tests({});
  EXPECT_EQ(ok("get_llm_settings")["api_url"], "https://old.example");
  EXPECT_EQ(sealed_key_plain(), "alt");
}

TEST_F(LlmSettings, FreshVaultReadsEmpty) {
  EXPECT_EQ(ok("get_llm_settings").dump(),
            R"({"provider":"","api_url":"","api_key":"","model":"","send_full_data":false})");
  EXPECT_FALSE(loaded());
}

TEST_F(LlmSettings, LegacyKeyAndFlagAndProviderReading) {
  set("llm_provider", "openai");
  set("llm_api_key", "alt-schluessel");
  EXPECT_EQ(ok("get_llm_settings")["api_key"], "alt-schluessel");
  auto config = loaded();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->provider, "openai");
  // Loading does not judge the URL; a vault with a provider and no URL still gives a
  // configuration.
  EXPECT_EQ(config->api_url, "");
  EXPECT_EQ(config->api_key, "alt-schluessel");

  // The flag is on for the exact text "true" alone. Other spellings, "1" and a leading space read
  // as off, which keeps the samples masked.
  for (const auto& [value, full] : std::vector<std::pair<std::string, bool>>{
           {"true", true}, {"TRUE", false}, {"1", false}, {"false", false}, {" true", false}}) {
    set("llm_send_full_data", value);
    EXPECT_EQ(ok("get_llm_settings")["send_full_data"], full) << value;
    EXPECT_EQ(loaded()->send_full_data, full) << value;
  }
  // Only the empty text and lower-case "off" disable the feature; "Off" counts as a provider name.
  for (const auto& [provider, enabled] :
       std::vector<std::pair<std::string, bool>>{{"off", false}, {"", false}, {"Off", true}, {"anthropic", true}}) {
    set("llm_provider", provider);
    EXPECT_EQ(loaded().has_value(), enabled) << provider;
  }
}

TEST_F(LlmSettings, AnUndecryptableKeyFallsBackToTheLegacyRow) {
  ASSERT_TRUE(call("save_llm_settings", save_args("https://x", "k")));
  const auto other = core::random_key();
  // A key that cannot be opened does not make loading fail: the configuration arrives with an
  // empty key, or with the legacy one once that row exists.
  EXPECT_EQ(llm::load_llm_config(conn(), other)->api_key, "");
  set("llm_api_key", "legacy");
  EXPECT_EQ(llm::load_llm_config(conn(), other)->api_key, "legacy");
  // With the right field key the sealed value wins over the legacy row.
  EXPECT_EQ(llm::load_llm_config(conn(), key_)->api_key, "k");
}

TEST_F(LlmSettings, SetSettingCannotWriteTheRows) {
  // Through the general command the URL could be changed without the master password and without
  // the URL rule.
  EXPECT_EQ(err("set_setting", args({{"key", "llm_api_url"}, {"value", "http://evil"}})),
            "E_FORBIDDEN: setting 'llm_api_url' is managed by the system");
}

TEST(LlmConfigSecret, KeyIsWipedOnMoveAndCopyAssign) {
  llm::LlmConfig a("openai", "https://x", "geheimer-schluessel-0123456789", "m", false);
  llm::LlmConfig b = std::move(a);
  // Reading the moved-from object is intended. A plain std::string promises no particular content
  // after a move, so emptying the key is a duty of LlmConfig itself. The key is 30 characters
  // long, too long for the in-object buffer of the common string implementations.
  EXPECT_TRUE(a.api_key.empty());
  EXPECT_EQ(b.api_key, "geheimer-schluessel-0123456789");
  llm::LlmConfig c;
  c = b;
  EXPECT_EQ(c.api_key, b.api_key);
  EXPECT_TRUE(c.is_enabled());
  EXPECT_FALSE(llm::LlmConfig("off", "", "", "", false).is_enabled());
}

}  // namespace
}  // namespace brisel::test
