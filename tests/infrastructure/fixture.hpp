#pragma once
// A real vault with one tenant, commands through the product dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisel/core/crypto.hpp"
#include "commands/trash/trash.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

class InfraVault : public OpenVaultTest {
 protected:
  void SetUp() override {
    ensure_logging();
    OpenVaultTest::SetUp();
    sql("INSERT INTO tenants (id, name) VALUES ('t1', 'Acme'), ('t2', 'Other')");
  }

  void sql(const std::string& s) { exec_ok(conn(), s); }
  std::int64_t n(const std::string& s) { return count(conn(), s); }
  std::vector<std::vector<std::string>> q(const std::string& s) { return rows(conn(), s); }
  std::string one(const std::string& s) {
    auto r = q(s);
    return r.empty() ? "<no row>" : r[0][0];
  }

  // A new item of tenant t1; `extra` members join the input.
  std::string item(const std::string& name, Json extra = Json::object()) {
    Json input = {{"tenant_id", "t1"}, {"name", name}};
    for (auto& [k, v] : extra.items()) input[k] = v;
    return ok("create_infrastructure", args({{"input", input}})).value("id", "");
  }
  std::string link(const std::string& from, const std::string& to, const std::string& type = "ethernet") {
    Json input = {{"tenant_id", "t1"}, {"from_id", from}, {"to_id", to}, {"connection_type", type}};
    return ok("create_infra_connection", args({{"input", input}})).value("id", "");
  }
  // The decrypted payload of the one trash row of that entity.
  std::string trashed(const std::string& entity_id) {
    auto payload = commands::decrypt_trash_payload(
        one("SELECT entity_data FROM trash WHERE entity_id = '" + entity_id + "'"), key_);
    EXPECT_TRUE(payload) << payload.error();
    return payload ? *payload : "";
  }
};

}  // namespace brisel::test
