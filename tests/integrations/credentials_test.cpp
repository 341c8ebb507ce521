// The stored credentials of external services through the dispatcher, and the
// three reads the integrations make of them.
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/integrations/integrations.hpp"
#include "fixture.hpp"
#include "paths.hpp"

namespace brisel::test {
namespace {

namespace integ = commands::integrations;

// Writes credentials with the set command and reads them back two ways: through the get command,
// which reports only whether a key exists, and through the integrations' own loaders, which
// decrypt it. Both work on the same open vault, and direct SQL sets up or inspects what the
// commands do not show. The last test builds its own application state, because it changes the
// master password between storing a key and using it.
class Credentials : public IntegrationsVault {
 protected:
  Json set(Json input) { return ok("set_api_credential", args({{"input", std::move(input)}})); }
  Json get(const std::string& provider) { return ok("get_api_credential", args({{"provider", provider}})); }
  // Two layers come back: the outer Result fails when a stored key cannot be opened, and the inner
  // optional is empty when there is no key. The star in the tests removes only the outer layer.
  Result<std::optional<std::string>> key_of(const std::string& provider, const core::Key32& field_key) {
    return integ::load_api_key(conn(), field_key, provider);
  }
};

TEST_F(Credentials, AKeyIsKeptUntilReplacedOrEmptiedAndNeverAnswered) {
  EXPECT_EQ(set({{"provider", "rmm:netbox"}, {"is_enabled", true}}), Json(nullptr));
  const Json bare = get("rmm:netbox");
  std::vector<std::string> members;
  // Collects the member names in the order they are answered, so an added, missing or moved member
  // fails the comparison.
  for (const auto& [k, v] : bare.items()) members.push_back(k);
  EXPECT_EQ(members,
            (std::vector<std::string>{"provider", "api_url", "has_key", "config_json", "is_enabled", "last_tested"}));
  EXPECT_EQ(bare, (Json{{"provider", "rmm:netbox"}, {"api_url", nullptr}, {"has_key", false}, {"config_json", nullptr},
                        {"is_enabled", true}, {"last_tested", nullptr}}));

  set({{"provider", "rmm:netbox"}, {"api_url", "https://nb.example"}, {"api_key", "geheim-123"},
       {"config_json", "{\"a\":1}"}, {"is_enabled", true}});
  // No WHERE is needed, because this test stores a single provider.
  const std::string sealed_hex = one("SELECT hex(api_key_encrypted) FROM external_api_credentials");
  EXPECT_EQ(*key_of("rmm:netbox", key_), std::optional<std::string>("geheim-123"));
  const Json full = get("rmm:netbox");
  EXPECT_EQ(full["has_key"], true);
  EXPECT_EQ(full["api_url"], "https://nb.example");
  EXPECT_EQ(full["config_json"], "{\"a\":1}");
  // Looks for the key in plain form, in the upper-case hex that SQLite's hex() gives, and in the
  // codec's own hex spelling.
  for (const auto& text : {std::string("geheim-123"), sealed_hex, core::hex_encode(*core::hex_decode(sealed_hex))})
    EXPECT_EQ(full.dump().find(text), std::string::npos);

  // Set again without a key: the key stays, url and config left out read back null.
  set({{"provider", "rmm:netbox"}, {"is_enabled", true}});
  EXPECT_EQ(get("rmm:netbox"), (Json{{"provider", "rmm:netbox"}, {"api_url", nullptr}, {"has_key", true},
                                     {"config_json", nullptr}, {"is_enabled", true}, {"last_tested", nullptr}}));
  // The stored blob is the same byte for byte, so leaving the key out did not touch the column.
  EXPECT_EQ(one("SELECT hex(api_key_encrypted) FROM external_api_credentials"), sealed_hex);

  // An empty key removes it.
  set({{"provider", "rmm:netbox"}, {"api_key", ""}, {"is_enabled", true}});
  EXPECT_EQ(get("rmm:netbox")["has_key"], false);
  // A removed key reads as absent, not as an error.
  EXPECT_EQ(*key_of("rmm:netbox", key_), std::nullopt);
  EXPECT_EQ(new_log().find("geheim-123"), std::string::npos);
}

TEST_F(Credentials, RowsKeepTheirCreationTimeAndTakeAnyProviderKey) {
  set({{"provider", "lexoffice"}, {"api_url", "https://x"}, {"is_enabled", false}});
  // Both times are moved to the past, so the next set is visible in updated_at even if it runs
  // within the same second as the first. created_at must keep the old value, which shows that the
  // row was updated and not created afresh.
  sql("UPDATE external_api_credentials SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
  set({{"provider", "lexoffice"}, {"api_url", "https://y"}, {"is_enabled", false}});
  EXPECT_EQ(one("SELECT created_at FROM external_api_credentials"), "2020-01-01 00:00:00");
  EXPECT_NE(one("SELECT updated_at FROM external_api_credentials"), "2020-01-01 00:00:00");
  EXPECT_EQ(one("SELECT is_enabled FROM external_api_credentials"), "0");
  EXPECT_EQ(get("lexoffice")["is_enabled"], false);
  auto config = integ::load_api_config(conn(), "lexoffice");
  // Checks both layers before the config is used: the read succeeded, and a row was found.
  ASSERT_TRUE(config && *config);
  EXPECT_EQ((*config)->api_url, std::optional<std::string>("https://y"));
  EXPECT_FALSE((*config)->is_enabled);
  EXPECT_EQ(*integ::load_api_config(conn(), "sevdesk"), std::nullopt);

  // The empty text is a provider key like any other; the array form is read in field order.
  EXPECT_EQ(ok("set_api_credential", args({{"input", Json::array({"", "https://e", nullptr, "cfg", true})}})),
            Json(nullptr));
  // "cfg" is not valid JSON and still comes back unchanged, so config_json is stored as plain text
  // without being parsed.
  EXPECT_EQ(get("")["config_json"], "cfg");
  EXPECT_EQ(get("unknown"), Json(nullptr));
  // Deleting a provider that has no row succeeds with null, just like deleting one that does.
  EXPECT_EQ(ok("delete_api_credential", args({{"provider", "unknown"}})), Json(nullptr));
  EXPECT_EQ(ok("delete_api_credential", args({{"provider", ""}})), Json(nullptr));
  EXPECT_EQ(get(""), Json(nullptr));
  // Only the first provider's row is left once the empty-named one is gone.
  EXPECT_EQ(n("SELECT count(*) FROM external_api_credentials"), 1);
  EXPECT_EQ(n("SELECT count(*) FROM audit_log"), 0);

  // is_enabled has no default in the input, unlike the address, key and config, which may be left
  // out.
  EXPECT_NE(err("set_api_credential", args({{"input", Json{{"provider", "p"}}}})).find("missing field `is_enabled`"),
            std::string::npos);
}

TEST_F(Credentials, TheLanguageModelRowIsOnlyRead) {
  // The row is inserted by SQL because the set command refuses this provider. The key is sealed
  // under the vault's own field key so that the loader can open it.
  const auto sealed = *core::encrypt_bytes(core::bytes_of("llm-key"), key_);
  ASSERT_TRUE(conn().execute("INSERT INTO external_api_credentials (provider, api_url, api_key_encrypted) "
                             "VALUES ('llm', 'http://127.0.0.1:1', ?1)",
                             sealed));
  const std::string refused = "E_FORBIDDEN: provider 'llm' is managed by the language-model settings";
  EXPECT_EQ(err("set_api_credential", args({{"input", Json{{"provider", "llm"}, {"api_url", "https://evil"},
                                                           {"api_key", "x"}, {"is_enabled", true}}}})),
            refused);
  EXPECT_EQ(err("delete_api_credential", args({{"provider", "llm"}})), refused);
  // The address and has_key are as inserted, so neither refused command changed the row.
  // is_enabled reads true although the INSERT does not name it; the column's default supplies it.
  EXPECT_EQ(get("llm"), (Json{{"provider", "llm"}, {"api_url", "http://127.0.0.1:1"}, {"has_key", true},
                              {"config_json", nullptr}, {"is_enabled", true}, {"last_tested", nullptr}}));
  EXPECT_EQ(*key_of("llm", key_), std::optional<std::string>("llm-key"));
}

TEST_F(Credentials, KeysThatDoNotOpenAreCryptoErrors) {
  const core::Key32 other = core::random_key();
  const auto under_other = *core::encrypt_bytes(core::bytes_of("k"), other);
  // The byte 0xff occurs nowhere in valid UTF-8. This key therefore decrypts properly and fails
  // only at the later text check, which has its own error.
  const std::string not_utf8 = "a\xff";
  const auto bad_text = *core::encrypt_bytes(core::bytes_of(not_utf8), key_);
  ASSERT_TRUE(conn().execute("INSERT INTO external_api_credentials (provider, api_key_encrypted) VALUES "
                             "('old', ?1), ('bin', ?2), ('none', NULL)",
                             under_other, bad_text));
  EXPECT_EQ(key_of("old", key_).error(), "E_CRYPTO: api key decryption failed");
  EXPECT_EQ(key_of("bin", key_).error(), "E_CRYPTO: api key not valid UTF-8");
  // A row whose key is NULL and a provider with no row give the same successful, empty result.
  EXPECT_EQ(*key_of("none", key_), std::nullopt);
  EXPECT_EQ(*key_of("missing", key_), std::nullopt);
}

TEST_F(Credentials, MarkingAProviderWithoutARowChangesAndLogsNothing) {
  set({{"provider", "rmm:zabbix"}, {"is_enabled", true}});
  // Another provider's row exists at this point, so an update that missed its provider condition
  // would mark that row and fail the next check.
  integ::mark_api_credential_tested(conn(), "rmm:netbox");
  EXPECT_EQ(get("rmm:zabbix")["last_tested"], nullptr);
  EXPECT_EQ(new_log().find("last_tested"), std::string::npos);
  // The same call on an existing row does set the time, which shows that the silence above came
  // from the missing row.
  integ::mark_api_credential_tested(conn(), "rmm:zabbix");
  EXPECT_TRUE(get("rmm:zabbix")["last_tested"].is_string());
}

TEST_F(Credentials, ALockedOrClosedVaultIsRefused) {
  // Losing the field key and closing the database are separate states with separate errors. The
  // first is tested while the vault is still open, so set gets as far as the key check.
  drop_field_key();
  EXPECT_EQ(err("set_api_credential", args({{"input", Json{{"provider", "p"}, {"is_enabled", true}}}})),
            "E_AUTH: vault locked");
  close_vault();
  EXPECT_EQ(err("get_api_credential", args({{"provider", "p"}})), "E_AUTH: database not open");
  EXPECT_EQ(err("delete_api_credential", args({{"provider", "p"}})), "E_AUTH: database not open");
}

// A password change re-keys the stored key: the next run still reads it.
TEST(CredentialsAcrossPasswordChange, TheKeyStillLoadsAfterTheChange) {
  clear_proxy_environment();
  ensure_logging();
  TempDir dir;
  // Must come before the setup command, so that the vault is created in the temporary directory.
  paths::set_data_dir_override(dir.path());
  {
    // The inner scope destroys the dispatcher and the application state before the data directory
    // is redirected and the temporary directory goes away.
    AppState app;
    TimerState timers;
    SyncServerState sync;
    dispatch::Dispatcher d{dispatch::Context{app, timers, sync}, dispatch::command_registry(), 2};
    const auto run = [&d](const std::string& cmd, Json payload) { return call_through(d, cmd, std::move(payload)); };
    const char* old_pw = "Korrekt-Pferd-Batterie-42!";
    ASSERT_TRUE(run("setup_master_password", args({{"password", old_pw}})));
    // The tenant that rmm_discover is given below must exist in the new vault.
    exec_ok(***app.db.lock(), "INSERT INTO tenants (id, name) VALUES ('t1', 'Acme')");

    RmmFake fake;
    fake.netbox(Json::array({netbox_device(1, "fw-01")}));
    ASSERT_TRUE(run("set_api_credential", args({{"input", Json{{"provider", "rmm:netbox"},
                                                               {"api_url", fake.origin()},
                                                               {"api_key", "schluessel"},
                                                               {"is_enabled", true}}}})));
    // Runs between storing the key and its first use, so the sync below can only work with a key
    // that survived the change.
    auto changed = run("change_master_password",
                       args({{"oldPassword", old_pw}, {"newPassword", "Neues-Tresor-Passwort-77?"}}));
    ASSERT_TRUE(changed) << changed.error();
    auto synced = run("rmm_discover", args({{"tenantId", "t1"}, {"connectorKey", "netbox"}}));
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ((*synced)["created"], 1);
    // Storing the credential and changing the password sent nothing; the one request belongs to
    // the sync.
    ASSERT_EQ(fake.seen().size(), 1u);
    // The header carries the original key in full, which proves more than a sync that merely
    // succeeds, as the fake answers whatever key it gets.
    EXPECT_EQ(fake.seen()[0].header("Authorization"), "Token schluessel");
  }
  // Later code in the same process must not keep using the temporary directory, so the override
  // moves to a path that does not exist.
  paths::set_data_dir_override(fs::path("/nonexistent/brisel-test-no-data-dir"));
}

}  // namespace
}  // namespace brisel::test
