#pragma once
// An open vault for the service-catalogue tests, with the log in the test's
// own folder and the local clock frozen, so the local time texts are known.
#include <string>
#include <vector>

#include "commands/audit/audit.hpp"
#include "support/logged_vault.hpp"

namespace brisel::test {

class ServicesVault : public LoggedVaultTest {
 protected:
  static constexpr const char* kStamp = "2026-12-14 09:15:00";

  void SetUp() override {
    LoggedVaultTest::SetUp();
    commands::testing::set_local_timestamp(kStamp);
  }
  void TearDown() override {
    commands::testing::set_local_timestamp(std::nullopt);
    LoggedVaultTest::TearDown();
  }

  Json create(Json input) { return ok("create_service", args({{"input", std::move(input)}})); }
  std::string create_named(const std::string& name) { return create({{"name", name}})["id"].get<std::string>(); }
  Result<Json> depend(const std::string& service, const std::string& on, Json extra = Json::object()) {
    extra["serviceId"] = service;
    extra["dependsOnId"] = on;
    return call("add_service_dependency", std::move(extra));
  }

  void sql(const std::string& s) { exec_ok(conn(), s); }
  std::int64_t n(const std::string& s) { return count(conn(), s); }
  std::vector<std::vector<std::string>> q(const std::string& s) { return rows(conn(), s); }
  // action, entity id and name of the audit entries of a type, oldest first.
  std::vector<std::vector<std::string>> audits(const std::string& entity_type) {
    return q("SELECT action, entity_id, entity_name FROM audit_log WHERE entity_type = '" + entity_type +
             "' ORDER BY rowid");
  }
  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }
};

}  // namespace brisel::test
