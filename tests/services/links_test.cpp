// Service assets and dependency edges through the dispatcher.
#include "fixture.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Links services to assets and to each other through the dispatcher and checks the lists, the
// stored rows and the audit trail. Assets are free texts that only need an existing service, while
// a dependency needs two different existing services and may exist once per direction. Adding an
// asset answers null, so its id has to be read from the list; adding a dependency answers the
// whole edge. Removing either kind succeeds and is audited even when the id is unknown. The add
// helpers return the Result, so tests can look at the error; the list helpers expect success.
class ServiceLinks : public ServicesVault {
 protected:
  Result<Json> add_asset(const std::string& service, const std::string& type, const std::string& asset,
                         Json role = nullptr) {
    return call("add_service_asset",
                args({{"serviceId", service}, {"assetType", type}, {"assetId", asset}, {"role", role}}));
  }
  Json assets(const std::string& service) { return ok("get_service_assets", args({{"serviceId", service}})); }
  Json edges(const std::string& service) { return ok("get_service_dependencies", args({{"serviceId", service}})); }
};

TEST_F(ServiceLinks, AssetsAreOpaqueLinksWithARole) {
  const std::string mail = create_named("Mail");
  EXPECT_EQ(*add_asset(mail, "infrastructure", "abc"), Json(nullptr));
  // The same asset is linked a second time on purpose. Nothing refuses the duplicate, and the two
  // links get ids of their own.
  ASSERT_TRUE(add_asset(mail, "infrastructure", "abc", ""));
  // Neither an unknown type nor an empty asset id is refused.
  ASSERT_TRUE(add_asset(mail, "nothing-known", "", "secondary"));
  const Json listed = assets(mail);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(keys(listed[0]),
            (std::vector<std::string>{"id", "service_id", "asset_type", "asset_id", "role", "created_at"}));
  Json roles = Json::array();
  for (const auto& a : listed) roles.push_back(a["role"]);
  // Only the null role becomes "primary"; the empty one is stored as given. The list keeps the
  // order in which the links were added.
  EXPECT_EQ(roles, Json::array({"primary", "", "secondary"}));
  EXPECT_NE(listed[0]["id"], listed[1]["id"]);
  EXPECT_EQ(listed[1]["asset_id"], "abc");
  EXPECT_TRUE(is_sqlite_datetime(listed[0]["created_at"]));
  const std::string first = listed[0]["id"];
  // The entry's name is the type and the asset id joined by a slash, so an empty asset id leaves
  // "nothing-known/" below.
  EXPECT_EQ(audits("service_asset")[0], (std::vector<std::string>{"created", first, "infrastructure/abc"}));
  EXPECT_EQ(audits("service_asset")[2][2], "nothing-known/");

  // A row that does not read whole is left out of the list.
  sql("INSERT INTO service_assets (id, service_id, asset_type, asset_id, role) VALUES ('odd', '" + mail +
      "', 'x', 'y', X'00')");
  EXPECT_EQ(assets(mail).size(), 3u);

  EXPECT_EQ(ok("remove_service_asset", args({{"id", first}})), Json(nullptr));
  EXPECT_EQ(ok("remove_service_asset", args({{"id", "nobody"}})), Json(nullptr));
  EXPECT_EQ(assets(mail).size(), 2u);
  const auto trail = audits("service_asset");
  // Takes the last two entries. A removal carries no name, and the unknown id has its entry like
  // the real one.
  EXPECT_EQ(Rows(trail.end() - 2, trail.end()), (Rows{{"deleted", first, ""}, {"deleted", "nobody", ""}}));
  EXPECT_EQ(assets("nobody"), Json::array());

  EXPECT_EQ(add_asset("nobody", "infrastructure", "abc").error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(n("SELECT COUNT(*) FROM service_assets WHERE service_id = 'nobody'"), 0);
  // The link refused by the foreign key has left no entry.
  EXPECT_EQ(audits("service_asset").size(), trail.size());
}

TEST_F(ServiceLinks, AnEdgeCarriesBothNamesAndIsStoredOncePerDirection) {
  const std::string a = create_named("NameA");
  const std::string b = create_named("NameB");
  const Json edge = *depend(a, b);
  // The two names follow the six members of the row itself, after created_at.
  EXPECT_EQ(keys(edge), (std::vector<std::string>{"id", "service_id", "depends_on_service_id", "dependency_type",
                                                  "description", "created_at", "service_name", "depends_on_name"}));
  EXPECT_EQ(edge["service_id"], a);
  EXPECT_EQ(edge["depends_on_service_id"], b);
  EXPECT_EQ(edge["dependency_type"], "required");
  EXPECT_EQ(edge["description"], nullptr);
  EXPECT_EQ(edge["created_at"], kStamp);
  EXPECT_EQ(edge["service_name"], "NameA");
  EXPECT_EQ(edge["depends_on_name"], "NameB");
  // quote() makes a missing description visible as NULL, where an empty one would read ''.
  EXPECT_EQ(q("SELECT created_at, dependency_type, quote(description) FROM service_dependencies"),
            (Rows{{kStamp, "required", "NULL"}}));

  // Only the pair of services counts: a different type does not make this a second edge.
  EXPECT_EQ(depend(a, b, {{"dependencyType", "optional"}}).error(), "E_CONFLICT: this dependency already exists");
  EXPECT_EQ(n("SELECT COUNT(*) FROM service_dependencies"), 1);
  // The opposite direction is an edge of its own, so two services may depend on each other.
  const Json back = *depend(b, a, {{"dependencyType", "optional"}, {"description", ""}});
  EXPECT_EQ(back["dependency_type"], "optional");
  EXPECT_EQ(back["description"], "");

  // A name the lookup cannot give is "?" in the entry and null in the answer.
  sql("INSERT INTO services (id, name) VALUES ('blob', X'00')");
  const Json odd = *depend(a, "blob");
  EXPECT_EQ(odd["depends_on_name"], nullptr);
  EXPECT_EQ(audits("service_dependency"), (Rows{{"created", edge["id"].get<std::string>(), "NameA -> NameB"},
                                                {"created", back["id"].get<std::string>(), "NameB -> NameA"},
                                                {"created", odd["id"].get<std::string>(), "NameA -> ?"}}));

  // Both ends are checked, first with an unknown target and then with an unknown source.
  EXPECT_EQ(depend(a, "nobody").error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(depend("nobody", a).error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(audits("service_dependency").size(), 3u);
  EXPECT_EQ(depend(a, a).error(), "E_VALIDATION: a service cannot depend on itself");
  close_vault();
  // The same error with the vault closed shows that the self-check comes before the database is
  // needed; two different ids get as far as the closed database.
  EXPECT_EQ(depend("x", "x").error(), "E_VALIDATION: a service cannot depend on itself");
  EXPECT_EQ(depend("x", "y").error(), "E_AUTH: database not open");
}

TEST_F(ServiceLinks, AServicesEdgesOnBothSidesAreListedOldestFirst) {
  const std::string a = create_named("A");
  const std::string b = create_named("B");
  const std::string c = create_named("C");
  const std::string d = create_named("D");
  commands::testing::set_local_timestamp("2026-12-14 10:00:00");
  const Json a_on_b = *depend(a, b);
  // The second edge is dated two hours before the first, so the expected list, 08:00 before 10:00,
  // reverses the order of creation.
  commands::testing::set_local_timestamp("2026-12-14 08:00:00");
  const Json b_on_c = *depend(b, c, {{"description", "DNS"}});
  // This edge does not touch B and must stay out of its list.
  ASSERT_TRUE(depend(c, d));
  const Json listed = edges(b);
  // B is the source of one edge and the target of the other, and both are listed.
  EXPECT_EQ(listed, Json::array({b_on_c, a_on_b}));
  EXPECT_EQ(edges("nobody"), Json::array());

  const std::string removed = a_on_b["id"];
  EXPECT_EQ(ok("remove_service_dependency", args({{"id", removed}})), Json(nullptr));
  EXPECT_EQ(ok("remove_service_dependency", args({{"id", "nobody"}})), Json(nullptr));
  EXPECT_EQ(edges(b), Json::array({b_on_c}));
  const auto trail = audits("service_dependency");
  EXPECT_EQ(Rows(trail.end() - 2, trail.end()), (Rows{{"deleted", removed, ""}, {"deleted", "nobody", ""}}));
}

}  // namespace
}  // namespace brisel::test
