#pragma once
// A vault with tenants t1 "Kunde" and t2 "Andere" (RecordVault), sealed
// values under the test's field key, and the export's options.
#include <string>
#include <vector>

#include "brisel/core/crypto.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {

class ExportVault : public RecordVault {
 protected:
  std::vector<std::uint8_t> seal(const std::string& text) {
    auto b = core::encrypt_bytes(core::bytes_of(text), key_);
    EXPECT_TRUE(b);
    return b ? *b : std::vector<std::uint8_t>{};
  }
  // Bytes that look sealed but open under no key.
  static std::vector<std::uint8_t> broken_blob() { return std::vector<std::uint8_t>(40, 0x5a); }

  template <class... A>
  void put(const std::string& sql, const A&... a) {
    auto r = conn().execute(sql, a...);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }

  // The seven required members, every section off, mode "masked".
  static Json options(std::initializer_list<std::pair<const char*, Json>> changes = {}) {
    Json o = {{"include_credentials", false},    {"include_licenses", false},  {"include_contracts", false},
              {"include_infrastructure", false}, {"include_documents", false}, {"include_time_entries", false},
              {"passwords_mode", "masked"}};
    for (const auto& [k, v] : changes) o[k] = v;
    return o;
  }
  Json export_doc(const Json& o) { return ok("export_data", args({{"options", o}})); }
  std::string export_err(const Json& o) { return err("export_data", args({{"options", o}})); }
  std::int64_t export_audits() { return n("SELECT COUNT(*) FROM audit_log WHERE action = 'exported'"); }
};

}  // namespace brisel::test
