// The scheduled RMM jobs, and a run that leaves the vault to others while the
// service is slow.
#include <algorithm>
#include <future>
#include <thread>

#include "commands/integrations/integrations.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

namespace integ = commands::integrations;

using Jobs = IntegrationsVault;

// The job has no last_run, which would make it due, so the empty answer comes from the lock and
// not from an idle schedule. A locked vault is no error for this command.
TEST_F(Jobs, ALockedVaultRunsNothing) {
  sql("INSERT INTO rmm_sync_jobs (tenant_id, connector) VALUES ('t1', 'netbox')");
  lock_vault();
  EXPECT_EQ(ok("rmm_run_due_syncs"), Json::array());
}

// Four rows cover the outcomes of one pass: failing, running, not yet due and disabled. A failure
// keeps its last_run, so the job stays due for the next pass, and it does not stop the jobs after
// it.
TEST_F(Jobs, AFailingJobIsLoggedAndStaysDueWhileTheNextRuns) {
  configure("netbox");
  configure("zabbix");
  fake_.netbox(Json::array({netbox_device(1, "sw")}));
  fake_.zabbix(Json::array({zabbix_host("1", "web"), zabbix_host("2", "db")}));
  // The ghost tenant has no row: its device cannot be stored.
  sql("INSERT INTO rmm_sync_jobs (tenant_id, connector, last_run) VALUES "
      "('ghost', 'netbox', NULL), ('t1', 'zabbix', datetime('now', '-2 days')), "
      "('t2', 'netbox', datetime('now', '-1 hours')), ('t2', 'zabbix', NULL)");
  // With last_run NULL this job would be due; enabled = 0 alone holds it back.
  sql("UPDATE rmm_sync_jobs SET enabled = 0 WHERE tenant_id = 't2' AND connector = 'zabbix'");
  const auto before = q("SELECT tenant_id, connector, last_run FROM rmm_sync_jobs ORDER BY tenant_id, connector");

  // The answer holds the job that succeeded and no entry for the failed one. That failure shows in
  // the log and in the unchanged last_run.
  const Json results = ok("rmm_run_due_syncs");
  EXPECT_EQ(results.dump(), R"([{"provider":"zabbix","created":2,"updated":0,"total":2,"errors":0}])");
  const auto after = q("SELECT tenant_id, connector, last_run FROM rmm_sync_jobs ORDER BY tenant_id, connector");
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], before[0]);  // ghost/netbox: failed, still never run
  EXPECT_NE(after[1], before[1]);  // t1/zabbix: ran
  EXPECT_EQ(after[2], before[2]);  // t2/netbox: not due
  EXPECT_EQ(after[3], before[3]);  // t2/zabbix: disabled
  const std::string log = new_log();
  EXPECT_NE(log.find("RMM auto-sync ghost/netbox fehlgeschlagen: FOREIGN KEY constraint failed"), std::string::npos);
  EXPECT_EQ(log.find("RMM auto-sync t1/zabbix"), std::string::npos);
  EXPECT_EQ(n("SELECT count(*) FROM infrastructure WHERE tenant_id = 'ghost'"), 0);

  // The job that ran is not due again; the failed one is tried once more.
  EXPECT_EQ(ok("rmm_run_due_syncs").size(), 0u);
  // Three requests in total: ghost/netbox and t1/zabbix in the first pass, ghost/netbox again in
  // the second. A job stamped despite its failure would leave two.
  EXPECT_EQ(fake_.seen().size(), 3u);
}

// The time is passed in, so the boundary can be checked to the second. A job is due when last_run
// plus its interval lies before now; equality is not enough, and a NULL last_run is due at once.
TEST_F(Jobs, AJobIsDueOnlyOnceItsIntervalLiesStrictlyBehind) {
  sql("INSERT INTO rmm_sync_jobs (tenant_id, connector, last_run) VALUES "
      "('exact', 'netbox', '2026-03-01 10:00:00'), ('later', 'netbox', '2026-03-01 09:59:59'), "
      "('never', 'zabbix', NULL)");
  // 09:54:58 plus 5 minutes is 09:59:58, so this job is not due at that very second but is due one
  // second later.
  sql("INSERT INTO rmm_sync_jobs (tenant_id, connector, interval_minutes, last_run) VALUES "
      "('short', 'netbox', 5, '2026-03-02 09:54:58')");
  const auto due_at = [&](const std::string& now) {
    auto jobs = integ::due_rmm_jobs(conn(), now);
    EXPECT_TRUE(jobs) << jobs.error();
    std::vector<std::string> names;
    for (const auto& j : *jobs) names.push_back(j.tenant_id);
    // Sorted so that the expectations do not depend on the order in which the jobs come back.
    std::sort(names.begin(), names.end());
    return names;
  };
  // 1440 minutes after the exact one's last run.
  EXPECT_EQ(due_at("2026-03-02 10:00:00"), (std::vector<std::string>{"later", "never", "short"}));
  EXPECT_EQ(due_at("2026-03-02 10:00:01"), (std::vector<std::string>{"exact", "later", "never", "short"}));
  // The later one's 1440 minutes end at exactly 09:59:59, so it is still held back here and joins
  // at 10:00:00.
  EXPECT_EQ(due_at("2026-03-02 09:59:59"), (std::vector<std::string>{"never", "short"}));
  EXPECT_EQ(due_at("2026-03-02 09:59:58"), (std::vector<std::string>{"never"}));
}

// The fake holds its answer back for two seconds. Within that window a second command has to be
// answered, which fails if the run keeps the vault while it waits.
TEST_F(Jobs, TheVaultServesOtherCommandsWhileTheServiceIsSlow) {
  configure("netbox");
  fake_.answer("/api/dcim/devices/", {200, R"({"results":[]})", std::chrono::milliseconds(2000)});
  std::promise<Result<Json>> answered;
  auto pending = answered.get_future();
  // Sent with its own callback, so the test thread goes on while the run is pending.
  dispatch::Request req{"rmm_discover", args({{"tenantId", "t1"}, {"connectorKey", "netbox"}}), false,
                        [&answered](Result<Answer> r) { answered.set_value(answered_value(std::move(r))); }};
  ASSERT_TRUE(dispatcher_.invoke_handler(std::move(req)));
  // Once the service has the request, the run waits without the vault.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls until the request has arrived, so the checks below fall into the waiting phase. The
  // deadline turns a run that sends nothing into a failure instead of a hang.
  while (fake_.seen().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(fake_.seen().size(), 1u);
  EXPECT_EQ(ok("get_api_credential", args({{"provider", "rmm:netbox"}}))["last_tested"], nullptr);
  // A wait of zero seconds just asks for the state: the run is still open, so the credential was
  // read during it and not after it. The null last_tested above agrees, since the stamp is set
  // when the run ends.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  auto result = pending.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["total"], 0);
  EXPECT_TRUE(ok("get_api_credential", args({{"provider", "rmm:netbox"}}))["last_tested"].is_string());
}

}  // namespace
}  // namespace brisel::test
