// Document bodies follow the field key through a master-password change, in
// a real brisel-invoke process on a vault set up there.
#include <set>

#include "support/invoke.hpp"

namespace brisel::test {
namespace {

// Sets up a vault and a tenant in one process, then unlocks the same data folder in a second one,
// stores two documents and changes the password. The answers come back in request order, so the
// checks address them by position. The tenant id from the first run feeds the requests of the
// second.
constexpr const char* kPassword = "Korrekt-Pferd-Batterie-42!";
constexpr const char* kNewPassword = "Anderes-Tresor-Passwort-99?";

TEST(DocumentsAndPasswordChange, BodiesReadBackUnderTheNewKey) {
  TempDir root;
  const fs::path data = root / "data";
  auto first = invoke(data, request("setup_master_password", {{"password", kPassword}}) +
                                request("create_tenant", {{"input", {{"name", "Muster GmbH"}}}}));
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto a = answers(first.out);
  ASSERT_EQ(a.size(), 2u) << first.out;
  const std::string tenant = a[1]["ok"]["id"];

  const auto doc = [&](const char* title, const char* body) {
    return request("create_document", {{"input", {{"tenant_id", tenant}, {"title", title}, {"content", body}}}});
  };
  // The answers are 0 unlock, 1 and 2 documents, 3 password change, 4 listing, 5 lock, 6 unlock
  // and 7 listing. Inserting a request shifts the indexes used below.
  auto second = invoke(data, request("unlock", {{"password", kPassword}}) + doc("Zugang", "Server im Keller") +
                                 doc("Notfall", "Telefonkette: 1, 2, 3") +
                                 request("change_master_password",
                                         {{"oldPassword", kPassword}, {"newPassword", kNewPassword}}) +
                                 request("get_documents", {{"tenantId", tenant}}) + request("lock") +
                                 request("unlock", {{"password", kNewPassword}}) +
                                 request("get_documents", {{"tenantId", tenant}}));
  ASSERT_EQ(second.exit_code, 0) << second.err;
  a = answers(second.out);
  ASSERT_EQ(a.size(), 8u) << second.out;
  EXPECT_EQ(a[3], nlohmann::json({{"ok", nullptr}})) << second.out;
  // Answer 4 reads within the session that changed the password, answer 7 after a fresh unlock
  // with the new one.
  for (std::size_t i : {4u, 7u}) {
    // A set makes the comparison independent of the listing's order.
    std::set<std::string> bodies;
    for (const auto& d : a[i]["ok"]) bodies.insert(d["content"].get<std::string>());
    EXPECT_EQ(bodies, (std::set<std::string>{"Server im Keller", "Telefonkette: 1, 2, 3"})) << a[i];
  }
}

}  // namespace
}  // namespace brisel::test
