#pragma once
// The compliance registers' tests: a record vault with the local time stamp
// frozen (the creation times the commands write), and the shared checks of
// audit entries and argument refusals.
#include <future>
#include <string>
#include <vector>

#include "commands/audit/audit.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {

class ComplianceVault : public RecordVault {
 protected:
  static constexpr const char* kStamp = "2026-12-14 01:30:00";

  void SetUp() override {
    RecordVault::SetUp();
    stamp(kStamp);
  }
  void TearDown() override {
    commands::testing::set_local_timestamp(std::nullopt);
    RecordVault::TearDown();
  }
  static void stamp(const std::string& local) { commands::testing::set_local_timestamp(local); }

  Json vendor(const std::string& name, Json members = Json::object()) {
    members["name"] = name;
    return ok("create_vendor", args({{"input", members}}));
  }
  std::string vendor_id(const std::string& name, Json members = Json::object()) {
    return vendor(name, std::move(members))["id"].get<std::string>();
  }

  // entity_id | entity_name | details (NULL as "<NULL>") of the entries of
  // one action and type, in the order written.
  std::vector<std::vector<std::string>> audits(const std::string& entity_type, const std::string& action) {
    return q("SELECT entity_id, entity_name, details FROM audit_log WHERE entity_type = '" + entity_type +
             "' AND action = '" + action + "' ORDER BY rowid");
  }
  std::int64_t audit_count() { return n("SELECT COUNT(*) FROM audit_log"); }

  // A request whose `input` names `member` twice, as the window's bridge
  // reports it; answers the refusal text (empty when the command ran).
  std::string repeated_member(const std::string& cmd, Json payload, const std::string& member) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    dispatch::Request req{cmd, std::move(payload), false,
                          [&p](Result<Answer> r) { p.set_value(answered_value(std::move(r))); }};
    req.duplicate_member = {"input", member};
    if (!dispatcher_.invoke_handler(std::move(req))) return "not found";
    const auto r = f.get();
    return r ? std::string() : r.error();
  }

  static bool refused_by_reader(const std::string& error) { return error.starts_with("invalid args `"); }
};

}  // namespace brisel::test
