#pragma once
// A vault with one tenant, the credential commands through the dispatcher,
// and small readers of the rows they leave behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "support/logged_vault.hpp"

namespace brisel::test {

constexpr auto obj = args;

class CredentialTest : public LoggedVaultTest {
 protected:
  static constexpr const char* kTenant = "t-1";

  void SetUp() override {
    LoggedVaultTest::SetUp();
    ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name) VALUES (?1, 'Muster GmbH')", kTenant));
  }

  // The entry of a new credential of kTenant; `input` adds to or overrides the name.
  Json create(Json input = Json::object()) {
    Json in = obj({{"tenant_id", kTenant}, {"name", "Router"}});
    for (auto it = input.begin(); it != input.end(); ++it) in[it.key()] = it.value();
    return ok("create_credential", obj({{"input", in}}));
  }
  std::string create_id(Json input = Json::object()) {
    const Json e = create(std::move(input));
    return e.contains("id") ? e["id"].get<std::string>() : std::string();
  }

  std::int64_t count(const std::string& sql) {
    auto n = conn().query_int(sql);
    EXPECT_TRUE(n) << n.error();
    return n && *n ? **n : -1;
  }
  std::int64_t count(const std::string& sql, const std::string& arg) {
    auto n = conn().query_int(sql, arg);
    EXPECT_TRUE(n) << n.error();
    return n && *n ? **n : -1;
  }
  // Column 0 of the first row as text (none for NULL or no row).
  std::optional<std::string> text(const std::string& sql, const std::string& arg) {
    auto st = conn().prepare(sql);
    EXPECT_TRUE(st) << st.error();
    st->bind(1, arg);
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return st->column_text(0);
  }
  std::optional<std::vector<std::uint8_t>> blob(const std::string& column, const std::string& id) {
    auto st = conn().prepare("SELECT " + column + " FROM credentials WHERE id = ?1");
    EXPECT_TRUE(st) << st.error();
    st->bind(1, id);
    auto row = st->step();
    if (!row || !*row || st->column_type(0) == db::ColumnType::Null) return std::nullopt;
    return st->column_blob(0);
  }
  // The plaintext of a stored secret under the vault's key.
  std::optional<std::string> opened(const std::string& column, const std::string& id) {
    auto b = blob(column, id);
    if (!b) return std::nullopt;
    auto plain = core::decrypt_bytes(*b, key_);
    if (!plain) return std::nullopt;
    return std::string(plain->vec().begin(), plain->vec().end());
  }
  std::vector<std::uint8_t> seal(std::string_view s, const core::Key32& k) {
    return *core::encrypt_bytes(core::bytes_of(s), k);
  }
  // Every column of a credential row, as text ("<null>" for NULL), for
  // comparing a row before and after.
  std::vector<std::string> row_of(const std::string& id) {
    auto st = conn().prepare("SELECT * FROM credentials WHERE id = ?1");
    EXPECT_TRUE(st) << st.error();
    st->bind(1, id);
    std::vector<std::string> out;
    auto row = st->step();
    if (!row || !*row) return out;
    for (int i = 0; i < st->column_count(); ++i) {
      const auto type = st->column_type(i);
      if (type == db::ColumnType::Null) out.push_back(st->column_name(i) + "=<null>");
      else if (type == db::ColumnType::Blob) out.push_back(st->column_name(i) + "=" + core::hex_encode(st->column_blob(i)));
      else out.push_back(st->column_name(i) + "=" + st->column_text(i).value_or(""));
    }
    return out;
  }
};

}  // namespace brisel::test
