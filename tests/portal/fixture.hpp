#pragma once
// A vault with tenants t1 "Kunde" and t2 "Andere", the clock fixed at
// 2026-12-13T23:30:00Z, and the stored portal arrays at hand.
#include <string>

#include "support/record_vault.hpp"

namespace brisel::test {

class PortalVault : public RecordVault {
 protected:
  static constexpr const char* kNow = "2026-12-13T23:30:00+00:00";

  // The stored value of a settings key, "<none>" without a row.
  std::string stored(const std::string& key) {
    auto r = rows(conn(), "SELECT quote(value) FROM settings WHERE key = '" + key + "'");
    return r.empty() ? "<none>" : r[0][0];
  }
  Json stored_json(const std::string& key) {
    auto st = conn().prepare("SELECT value FROM settings WHERE key = ?1");
    st->bind(1, key);
    EXPECT_TRUE(*st->step());
    return Json::parse(*st->column_text(0));
  }
  void store(const std::string& key, const std::string& value) {
    auto r = conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
    ASSERT_TRUE(r) << r.error();
  }
  void store(const std::string& key, const Json& value) { store(key, value.dump()); }

  // A token of a tenant and address, valid for `hours`.
  std::string token_for(const std::string& tenant, const std::string& email, Json hours = nullptr) {
    Json input = {{"tenant_id", tenant}, {"customer_email", email}, {"expires_hours", hours}};
    return ok("create_customer_portal_token", args({{"input", input}})).value("token", "");
  }
};

}  // namespace brisel::test
