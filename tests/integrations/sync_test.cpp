// RMM runs through the dispatcher against the loopback fake: what a run
// writes into the infrastructure register, how it merges details, and that a
// failed run leaves everything as it was.
#include "commands/integrations/integrations.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

namespace integ = commands::integrations;

using Sync = IntegrationsVault;

// With no devices to write, a successful run still leaves three traces: the credential's
// last_tested, one audit row and a schedule row with the default interval of 1440 minutes.
TEST_F(Sync, AnEmptyInventoryStillStampsAuditsAndSchedules) {
  configure("netbox");
  fake_.netbox(Json::array());
  EXPECT_EQ(ok("rmm_discover", args({{"tenantId", "t1"}, {"connectorKey", "netbox"}})).dump(),
            R"({"provider":"netbox","created":0,"updated":0,"total":0,"errors":0})");
  EXPECT_NE(one("SELECT last_tested FROM external_api_credentials WHERE provider = 'rmm:netbox'"), "<NULL>");
  EXPECT_EQ(q("SELECT action, entity_type, entity_id, entity_name, details FROM audit_log"),
            (std::vector<std::vector<std::string>>{{"synced", "rmm", "t1", "netbox", "created=0, updated=0, errors=0"}}));
  EXPECT_EQ(q("SELECT tenant_id, connector, interval_minutes, enabled, last_run IS NOT NULL FROM rmm_sync_jobs"),
            (std::vector<std::vector<std::string>>{{"t1", "netbox", "1440", "1", "1"}}));
  // A later discover of the pair re-enables it and keeps its interval.
  sql("UPDATE rmm_sync_jobs SET enabled = 0, interval_minutes = 60, last_run = NULL");
  // The schedule row for a tenant and connector is updated, not replaced: enabled returns to 1 and
  // last_run is set, while the 60 minutes chosen in between survive.
  ASSERT_TRUE(discover("netbox"));
  EXPECT_EQ(q("SELECT interval_minutes, enabled, last_run IS NOT NULL FROM rmm_sync_jobs"),
            (std::vector<std::vector<std::string>>{{"60", "1", "1"}}));
}

// Items are matched by sync_id, built as rmm:connector:external id. A second run therefore finds
// its rows even after a user has renamed them, and it refreshes details_json without touching name
// or type.
TEST_F(Sync, ASecondRunUpdatesTheSameItemsAndKeepsTheUsersEdits) {
  configure("zabbix");
  fake_.zabbix(Json::array({zabbix_host("1", "web", "10.0.0.1"), zabbix_host("2", "db", "10.0.0.2"),
                            zabbix_host("3", "mail")}));
  EXPECT_EQ(ok("rmm_discover", args({{"tenantId", "t1"}, {"connectorKey", "zabbix"}})).dump(),
            R"({"provider":"zabbix","created":3,"updated":0,"total":3,"errors":0})");
  EXPECT_EQ(q("SELECT sync_id, name, type IS NULL, provider FROM infrastructure ORDER BY sync_id"),
            (std::vector<std::vector<std::string>>{{"rmm:zabbix:1", "web", "1", "zabbix"},
                                                   {"rmm:zabbix:2", "db", "1", "zabbix"},
                                                   {"rmm:zabbix:3", "mail", "1", "zabbix"}}));
  // The row's own id is kept, because the name is about to change and the later checks must read
  // the same row.
  const std::string web = one("SELECT id FROM infrastructure WHERE sync_id = 'rmm:zabbix:1'");
  ok("update_infrastructure", args({{"id", web}, {"input", Json{{"name", "Webserver"}, {"type", "server"}}}}));
  // Plants a member in details_json that no connector supplies, to show that the merge keeps what
  // it does not know.
  sql("UPDATE infrastructure SET details_json = json_set(details_json, '$.pos_x', 4) WHERE id = '" + web + "'");

  // Device 1 returns with a new name and address, device 2 without an address. All three count as
  // updated, device 3 too, although nothing about it has changed.
  fake_.zabbix(Json::array({zabbix_host("1", "renamed", "10.0.0.9"), zabbix_host("2", "db"), zabbix_host("3", "mail")}));
  EXPECT_EQ(ok("rmm_discover", args({{"tenantId", "t1"}, {"connectorKey", "zabbix"}})).dump(),
            R"({"provider":"zabbix","created":0,"updated":3,"total":3,"errors":0})");
  EXPECT_EQ(n("SELECT count(*) FROM infrastructure"), 3);
  EXPECT_EQ(q("SELECT name, type FROM infrastructure WHERE id = '" + web + "'"),
            (std::vector<std::vector<std::string>>{{"Webserver", "server"}}));
  // The address and rmm_metadata follow the service, so the new name appears inside the metadata
  // while the name column keeps the user's "Webserver".
  const auto details = nlohmann::json::parse(one("SELECT details_json FROM infrastructure WHERE id = '" + web + "'"));
  EXPECT_EQ(details["ip_address"], "10.0.0.9");
  EXPECT_EQ(details["pos_x"], 4);
  EXPECT_EQ(details["rmm_metadata"]["name"], "renamed");
  // A device that came without an address keeps the stored one.
  EXPECT_EQ(nlohmann::json::parse(one("SELECT details_json FROM infrastructure WHERE sync_id = 'rmm:zabbix:2'"))
                .value("ip_address", ""),
            "10.0.0.2");
  // The same devices for another tenant are that tenant's own items.
  EXPECT_EQ(ok("rmm_discover", args({{"tenantId", "t2"}, {"connectorKey", "zabbix"}}))["created"], 3);
}

// Calls the merge directly, without vault or service. The device's address wins if it is not
// blank, else a stored ip_address stays, else a usable old "ip" becomes ip_address. The "ip"
// member disappears in each case, and the two rmm_ members are overwritten.
TEST(MergeDetails, MembersOfOthersStayAndTheOldIpMoves) {
  integ::RmmDevice bare{"9", "h", std::nullopt, std::nullopt, nlohmann::json{{"hostid", "9"}}};
  integ::RmmDevice with_ip{"9", "h", "10.1.1.1", std::nullopt, nlohmann::json{{"hostid", "9"}}};
  // Whitespace counts as no address, so this device must not displace a stored one.
  integ::RmmDevice blank_ip{"9", "h", " \t", std::nullopt, nlohmann::json{{"hostid", "9"}}};
  // A stored value of nullopt stands for a NULL column and is merged like an empty object.
  struct Case {
    std::optional<std::string> stored;
    const integ::RmmDevice* device;
    std::string merged;
  };
  // The merged text has its members sorted by name, so these two come last unless a name sorts
  // behind them. The case with "zz" cuts the closing brace off the tail to append that member; its
  // "a" goes to the front. The same case drops a blank "ip" without making an ip_address of it.
  const std::string tail = R"("rmm_metadata":{"hostid":"9"},"rmm_provider":"zabbix"})";
  const std::vector<Case> cases = {
      {R"({"ip":"10.0.0.9","pos_x":3})", &bare, R"({"ip_address":"10.0.0.9","pos_x":3,)" + tail},
      {std::nullopt, &bare, "{" + tail},
      {"{}", &with_ip, R"({"ip_address":"10.1.1.1",)" + tail},
      {R"({"ip":"10.0.0.9","ip_address":"10.0.0.7"})", &bare, R"({"ip_address":"10.0.0.7",)" + tail},
      {R"({"ip":"  ","zz":[1],"a":null})", &bare, R"({"a":null,)" + tail.substr(0, tail.size() - 1) + R"(,"zz":[1]})"},
      {R"({"ip":5,"ip_address":"10.0.0.7"})", &blank_ip, R"({"ip_address":"10.0.0.7",)" + tail},
      {R"({"ip_address":"10.0.0.7","rmm_provider":"netbox","rmm_metadata":1})", &with_ip,
       R"({"ip_address":"10.1.1.1",)" + tail},
  };
  for (const auto& c : cases) {
    auto merged = integ::merge_details_json(c.stored, *c.device, "zabbix");
    ASSERT_TRUE(merged) << c.stored.value_or("NULL") << ": " << merged.error();
    EXPECT_EQ(*merged, c.merged) << c.stored.value_or("NULL");
  }
  // Valid JSON that is no object is refused in the same way as broken text. The JSON text null
  // belongs here too, unlike a NULL column, which is merged.
  for (const char* refused : {"[1]", "\"text\"", "3", "null", "true", "{broken"}) {
    EXPECT_EQ(integ::merge_details_json(std::string(refused), bare, "zabbix").error(),
              "E_VALIDATION: existing details_json is not a JSON object — refusing to overwrite manual fields")
        << refused;
  }
}

// One unusable row costs that row and not the run: it is counted under errors, logged with its id
// and left as it was, while the other device is still written. The run as a whole succeeds.
TEST_F(Sync, AnItemWhoseDetailsAreNoObjectIsSkippedAndCounted) {
  configure("netbox");
  fake_.netbox(Json::array({netbox_device(1, "a"), netbox_device(2, "b")}));
  ASSERT_TRUE(discover("netbox"));
  sql("UPDATE infrastructure SET details_json = '[1]' WHERE sync_id = 'rmm:netbox:1'");
  // The counterpart to the row above: NULL details are no error but a fresh start, so this item
  // accounts for updated=1.
  sql("UPDATE infrastructure SET details_json = NULL WHERE sync_id = 'rmm:netbox:2'");
  EXPECT_EQ(ok("rmm_discover", args({{"tenantId", "t1"}, {"connectorKey", "netbox"}})).dump(),
            R"({"provider":"netbox","created":0,"updated":1,"total":2,"errors":1})");
  EXPECT_EQ(one("SELECT details_json FROM infrastructure WHERE sync_id = 'rmm:netbox:1'"), "[1]");
  // Starting with rmm_metadata means that no ip_address was written, for the device has none and
  // nothing was stored.
  EXPECT_TRUE(one("SELECT details_json FROM infrastructure WHERE sync_id = 'rmm:netbox:2'").starts_with("{\"rmm_metadata\""));
  const std::string id = one("SELECT id FROM infrastructure WHERE sync_id = 'rmm:netbox:1'");
  EXPECT_NE(new_log().find("RMM-Sync: details_json von Geraet " + id + " (sync_id rmm:netbox:1) korrupt"),
            std::string::npos);
  // The newest audit row belongs to the second run; the first run has written one as well.
  EXPECT_EQ(one("SELECT details FROM audit_log ORDER BY rowid DESC LIMIT 1"), "created=0, updated=1, errors=1");
}

// The second device finds the row that the first has just inserted in the same run, hence created
// 1 and updated 1 with a total of 2. The name stays "first", the metadata becomes "second", and
// the address survives because the second device has none. The stored address has lost its /8
// prefix length.
TEST_F(Sync, OneExternalIdTwiceInAnAnswerIsOneItem) {
  configure("netbox");
  fake_.netbox(Json::array({netbox_device(7, "first", "10.0.0.1/8"), netbox_device(7, "second")}));
  EXPECT_EQ(ok("rmm_discover", args({{"tenantId", "t1"}, {"connectorKey", "netbox"}})).dump(),
            R"({"provider":"netbox","created":1,"updated":1,"total":2,"errors":0})");
  EXPECT_EQ(q("SELECT name, json_extract(details_json, '$.ip_address'), json_extract(details_json, "
              "'$.rmm_metadata.name') FROM infrastructure"),
            (std::vector<std::vector<std::string>>{{"first", "10.0.0.1", "second"}}));
}

// The devices of a run share one transaction. When the third fails, the update of the first and
// the insert of the second must vanish with it, as must the stamp and the audit row.
TEST_F(Sync, AFailureUndoesEveryDeviceOfTheRun) {
  configure("netbox");
  fake_.netbox(Json::array({netbox_device(1, "a")}));
  ASSERT_TRUE(discover("netbox"));
  const std::string before = one("SELECT details_json FROM infrastructure");
  // The third device of the next run cannot be written.
  sql("CREATE TEMP TRIGGER refuse_boom BEFORE INSERT ON infrastructure WHEN NEW.name = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  // The failing device comes last so that there is something to undo. RAISE(ABORT) takes back just
  // its own statement and leaves the transaction open in SQLite, so the rollback has to come from
  // the run itself.
  fake_.netbox(Json::array({netbox_device(1, "a", "10.9.9.9"), netbox_device(2, "b"), netbox_device(3, "boom")}));
  const auto audits = n("SELECT count(*) FROM audit_log");
  // A marker in place of a time: had the run stamped the credential, "old" would be gone.
  sql("UPDATE external_api_credentials SET last_tested = 'old'");
  EXPECT_EQ(discover("netbox").error(), "boom refused");
  EXPECT_EQ(n("SELECT count(*) FROM infrastructure"), 1);
  EXPECT_EQ(one("SELECT details_json FROM infrastructure"), before);
  EXPECT_EQ(one("SELECT last_tested FROM external_api_credentials"), "old");
  EXPECT_EQ(n("SELECT count(*) FROM audit_log"), audits);
  // A transaction left open would make the next BEGIN on this connection fail, and with it later
  // commands.
  EXPECT_FALSE(conn().in_transaction());

  // A tenant without a row: the database's own text.
  fake_.netbox(Json::array({netbox_device(5, "x")}));
  EXPECT_EQ(discover("netbox", "ghost").error(), "FOREIGN KEY constraint failed");
  // The schedule row is part of what a failed run takes back or does not reach, so a first
  // discover that fails does not put the pair on the schedule.
  EXPECT_EQ(n("SELECT count(*) FROM rmm_sync_jobs WHERE tenant_id = 'ghost'"), 0);
  EXPECT_FALSE(conn().in_transaction());
}

// Each step removes one cause and so uncovers the next check: connector name, stored credential,
// url, key, then the characters of the key. The connector name is case-sensitive.
TEST_F(Sync, RefusalsComeBeforeAnyRequest) {
  EXPECT_EQ(discover("NetBox").error(), "E_VALIDATION: unknown RMM connector");
  EXPECT_EQ(discover("netbox").error(), "E_VALIDATION: rmm:netbox not configured");
  // Stored without an api_url, so the run gets past "not configured" and stops at the url.
  ok("set_api_credential", args({{"input", Json{{"provider", "rmm:netbox"}, {"api_key", "k"}, {"is_enabled", true}}}}));
  EXPECT_EQ(discover("netbox").error(), "E_VALIDATION: RMM api_url missing");
  // The url is present now, which moves the refusal on to the key.
  ok("set_api_credential",
     args({{"input", Json{{"provider", "rmm:netbox"}, {"api_url", fake_.origin()}, {"api_key", ""}, {"is_enabled", false}}}}));
  EXPECT_EQ(discover("netbox").error(), "E_VALIDATION: RMM api key missing");
  // A line break inside the key is accepted when it is stored and refused when a run wants to use
  // it.
  ok("set_api_credential", args({{"input", Json{{"provider", "rmm:netbox"}, {"api_url", fake_.origin()},
                                                {"api_key", "line\nbreak"}, {"is_enabled", false}}}}));
  EXPECT_EQ(discover("netbox").error(), "E_VALIDATION: RMM api key contains control characters");
  // None of the five refusals has reached the service, and none has left a schedule row behind.
  EXPECT_TRUE(fake_.seen().empty());
  EXPECT_EQ(n("SELECT count(*) FROM rmm_sync_jobs"), 0);

  // A disabled credential is still used: the flag is the caller's to judge.
  configure("netbox");
  sql("UPDATE external_api_credentials SET is_enabled = 0");
  fake_.netbox(Json::array());
  EXPECT_TRUE(discover("netbox"));

  // The credential is still stored and was usable a moment ago; without the field key the run ends
  // with the vault's lock error.
  drop_field_key();
  EXPECT_EQ(discover("netbox").error(), "E_AUTH: vault locked");
}

}  // namespace
}  // namespace brisel::test
