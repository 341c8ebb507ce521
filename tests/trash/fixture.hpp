/*
 * Lets trash tests build rows, move them to the trash and compare tables before and after. SetUp
 * points the data directory at the test's own folder, and the helpers then work through the open
 * connection, sealing secrets with the fixture's key_. Table helpers read column names from the
 * live schema, so a comparison takes in new columns unprompted.
 */
#pragma once
// A real vault with a field key in AppState, a data directory of its own and
// the product dispatcher; record rows are written with SQL.
#include <gtest/gtest.h>

#include <future>

#include "commands/trash/restore.hpp"
#include "commands/trash/trash.hpp"
#include "paths.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

struct TableColumn {
  std::string name;
  // Upper-cased declared type; empty for a column declared without one.
  std::string type;
};

class TrashVault : public OpenVaultTest {
 protected:
  // The override comes first, so that paths resolved by logging or the base set-up already fall
  // inside dir_.
  void SetUp() override {
    paths::set_data_dir_override(dir_.path());
    fs::create_directories(dir_ / "attachments");
    ensure_logging();
    OpenVaultTest::SetUp();
  }
  // The override outlives the fixture object, so it is cleared here before another test runs.
  void TearDown() override { paths::set_data_dir_override(std::nullopt); }

  void sql(const std::string& s) { exec_ok(conn(), s); }
  std::vector<TableColumn> table_columns(std::string_view table) {
    std::vector<TableColumn> out;
    for (const auto& r :
         q("SELECT name, upper(type) FROM pragma_table_info('" + std::string(table) + "') ORDER BY cid"))
      out.push_back({r[0], r[1]});
    return out;
  }
  // Rows of `table` with every column quoted (blobs as X'…'), in id order.
  std::vector<std::vector<std::string>> quoted_rows(std::string_view table) {
    std::string select;
    // quote() keeps NULL apart from an empty string. Columns id and name give "quote(id),
    // quote(name)".
    for (const auto& c : table_columns(table)) select += (select.empty() ? "" : ", ") + ("quote(" + c.name + ")");
    return q("SELECT " + select + " FROM " + std::string(table) + " ORDER BY id");
  }
  std::int64_t n(const std::string& s) { return count(conn(), s); }
  std::vector<std::vector<std::string>> q(const std::string& s) { return rows(conn(), s); }

  std::string sealed_hex(std::string_view plain, const core::Key32& key) {
    auto b = core::encrypt_bytes(core::bytes_of(plain), key);
    std::string h = core::hex_encode(*b);
    // Upper case matches what SQLite's hex() returns.
    for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
  }
  void tenant(const std::string& id, const std::string& name) {
    ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name) VALUES (?1, ?2)", id, name));
  }
  void credential(const std::string& id, const std::string& tenant_id, const std::string& name = "Router") {
    auto pw = core::encrypt_bytes(core::bytes_of("s3cret"), key_);
    ASSERT_TRUE(conn().execute("INSERT INTO credentials (id, tenant_id, name, username, password_encrypted, port) "
                               "VALUES (?1, ?2, ?3, 'admin', ?4, 8443)",
                               id, tenant_id, name, *pw));
  }
  // A trash row written as a delete would write it, with its own snapshot text.
  std::string trash_row(const std::string& type, const std::string& entity_id, const std::string& snapshot,
                        const std::string& expires = "datetime('now', '+30 days')") {
    const std::string id = core::uuid_v4();
    auto payload = commands::encrypt_trash_payload(snapshot, key_);
    // `expires` is spliced in as an SQL expression, not bound, so a literal date needs its own
    // quotes. EXPECT is used because ASSERT cannot return from a function that yields a string.
    EXPECT_TRUE(conn().execute("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES (?1, ?2, "
                               "?3, ?4, " + expires + ")",
                               id, type, entity_id, *payload));
    return id;
  }
  // Matches on the entity id alone, whatever the type; empty when there is no entry.
  std::string trash_id_of(const std::string& entity_id) {
    auto r = q("SELECT id FROM trash WHERE entity_id = '" + entity_id + "'");
    return r.empty() ? "" : r[0][0];
  }
  Status trash_delete(const std::string& type, const std::string& id) {
    return commands::move_to_trash(conn(), key_, {type, id, std::nullopt, "", true});
  }
};

}  // namespace brisel::test
