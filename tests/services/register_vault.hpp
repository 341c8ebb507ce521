#pragma once
// The vault of the problem, runbook and change-request tests: tenants "t1"
// and "t2", a zone two hours east of UTC, the local time stamp frozen, and
// what the three registers' tests look at (whole rows, audit entries, holds,
// the log in the test's own folder).
#include <string>
#include <vector>

#include "commands/audit/audit.hpp"
#include "db/test_vault.hpp"
#include "logging.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {

using Rows = std::vector<std::vector<std::string>>;

inline constexpr const char* kHeld = "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted";
inline constexpr const char* kNoRows = "Query returned no rows";

class RegisterVault : public RecordVault {
 protected:
  static constexpr const char* kStamp = "2026-12-14 01:30:00";

  void SetUp() override {
    RecordVault::SetUp();
    logging::reset_for_tests();
    logging::setup_logging(dir_.path());
    commands::testing::set_local_timestamp(kStamp);
  }
  void TearDown() override {
    commands::testing::set_local_timestamp(std::nullopt);
    logging::reset_for_tests();
    RecordVault::TearDown();
  }
  // The log written so far (the logger is closed and reopened around the read).
  std::string log_text() {
    logging::reset_for_tests();
    auto s = read_file(dir_ / "logs" / "brisel.log");
    logging::setup_logging(dir_.path());
    return s;
  }
  static void stamp(const std::string& local) { commands::testing::set_local_timestamp(local); }

  // Every column of the row, quoted (so NULL, '' and 1 versus '1' differ).
  std::vector<std::string> whole_row(const std::string& table, const std::string& id) {
    std::string cols;
    for (const auto& c : q("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"))
      cols += (cols.empty() ? "quote(" : ", quote(") + c[0] + ")";
    auto r = q("SELECT " + cols + " FROM " + table + " WHERE id = '" + id + "'");
    return r.empty() ? std::vector<std::string>{} : r[0];
  }
  // action, entity id, entity name and quoted details of a type's entries, oldest first.
  Rows audits(const std::string& entity_type) {
    return q("SELECT action, entity_id, entity_name, quote(details) FROM audit_log WHERE entity_type = '" +
             entity_type + "' ORDER BY rowid");
  }
  std::string trash_id_of(const std::string& entity_id) {
    auto r = q("SELECT id FROM trash WHERE entity_id = '" + entity_id + "'");
    return r.size() == 1 ? r[0][0] : "";
  }

  // The holds that refuse a delete of `id`, a record of tenant t1.
  static std::vector<std::string> holds_on(const std::string& entity_type, const std::string& id) {
    return {"INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', '" +
                entity_type + "', '" + id + "')",
            "INSERT INTO legal_holds (id, title, hold_reason, tenant_id) VALUES ('h', 'T', 'R', 't1')",
            "INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h', 'T', 'R')"};
  }
  static constexpr const char* kVaultHold = "INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h', 'T', 'R')";
};

}  // namespace brisel::test
