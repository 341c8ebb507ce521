// Timers across a restart: each step is its own brisel-invoke process on one
// data folder, as the application would be closed and opened again.
#include <gmock/gmock.h>

#include <thread>

#include "support/invoke.hpp"

namespace brisel::test {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;

constexpr const char* kPw = "Zeiterfassung-Test-2025!";

std::string unlock() { return request("unlock", {{"password", kPw}}); }

std::vector<json> run(const fs::path& data, const std::string& lines, std::string* err = nullptr) {
  auto r = invoke(data, lines);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (err) *err = r.err;
  return answers(r.out);
}

TEST(TimerRestart, ATimerSurvivesTheProcessAndIsBookedInTheNext) {
  TempDir root;
  const fs::path data = root.path() / "data";
  auto a = run(data, request("setup_master_password", {{"password", kPw}}) +
                         request("create_tenant", {{"input", {{"name", "Muster GmbH"}}}}) +
                         request("start_timer", {{"input", nullptr}}));
  ASSERT_EQ(a.size(), 3u);
  ASSERT_TRUE(a[2].contains("ok")) << a[2];
  const std::string id = a[2]["ok"]["timer_id"];
  const std::string tenant = a[1]["ok"]["id"];
  const std::string started = a[2]["ok"]["started_at"];

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // A new process: the list is empty until restored; the running timer
  // continues from its stored start, closed-program time included.
  a = run(data, unlock() + request("get_all_timers") + request("restore_timers") +
                    request("pause_timer", {{"timerId", id}}));
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[1]["ok"], json::array());
  ASSERT_EQ(a[2]["ok"].size(), 1u) << a[2];
  EXPECT_EQ(a[2]["ok"][0]["timer_id"], id);
  EXPECT_EQ(a[2]["ok"][0]["is_running"], true);
  EXPECT_EQ(a[2]["ok"][0]["started_at"], started);
  EXPECT_GE(a[2]["ok"][0]["elapsed_seconds"].get<int>(), 1);
  EXPECT_EQ(a[3]["ok"]["is_running"], false);

  std::string err;
  a = run(data,
          unlock() + request("restore_timers") + request("restore_timers") +
              request("stop_timer", {{"input", {{"timer_id", id}, {"tenant_id", tenant}, {"task", "Wartung"}}}}) +
              request("get_all_timers") + request("get_time_entries", {{"tenantId", tenant}}),
          &err);
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(a[1]["ok"].size(), 1u) << a[1];
  EXPECT_EQ(a[1]["ok"][0]["is_running"], false);
  EXPECT_EQ(a[2]["ok"].size(), 1u);
  EXPECT_THAT(err, HasSubstr("Timer " + id + " bereits vorhanden"));
  ASSERT_TRUE(a[3].contains("ok")) << a[3];
  EXPECT_EQ(a[3]["ok"]["timer_id"], id);
  EXPECT_GE(a[3]["ok"]["duration_seconds"].get<int>(), 1);
  EXPECT_EQ(a[4]["ok"], json::array());
  ASSERT_EQ(a[5]["ok"].size(), 1u);
  EXPECT_EQ(a[5]["ok"][0]["task"], "Wartung");

  // The stop stored the remaining list: nothing comes back.
  a = run(data, unlock() + request("restore_timers"));
  EXPECT_EQ(a[1]["ok"], json::array());
}

}  // namespace
}  // namespace brisel::test
