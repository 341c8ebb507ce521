// The vulnerability register through the dispatcher on a real vault (tenant
// t1; the local zone two hours east of UTC): create, list, update, delete to
// the trash and back.
#include "commands/vulnerabilities/vulnerabilities.hpp"

#include "commands/audit/audit.hpp"
#include "commands/audit/legal_hold.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Takes vulnerability records through creation, listing, update, deletion to the trash and
// restore, checking answers against stored rows and audit entries. The fixture's helpers supply a
// tenant and software name where a test gives none, and dump both tables as text so that a refused
// or undone operation can be shown to have changed nothing. Creation stamps local time and an
// update stamps UTC, which the tests tell apart by the two-hour offset. This list is compared as a
// vector, so the order of the members counts as well as their names.
const std::vector<std::string> kMembers = {"id",
                                           "tenant_id",
                                           "cve_id",
                                           "software_name",
                                           "affected_version",
                                           "severity",
                                           "cvss_score",
                                           "description",
                                           "discovered_at",
                                           "fixed_version",
                                           "patch_status",
                                           "responsible",
                                           "review_date",
                                           "remediation_notes",
                                           "compliance_requirement",
                                           "compliance_level",
                                           "lifecycle_status",
                                           "disclosure_date",
                                           "embargo_until",
                                           "vendor_notified_date",
                                           "vendor_response_date",
                                           "created_at",
                                           "updated_at"};

class Vulnerabilities : public RecordVault {
 protected:
  // Clears a pinned clock before the vault goes, so the next test does not inherit the stamp.
  void TearDown() override {
    commands::testing::set_local_timestamp(std::nullopt);
    RecordVault::TearDown();
  }
  // Fills in the two required members only where the input lacks them, so a test can still choose
  // another tenant or name. It expects success; tests of refused creates call the command
  // themselves.
  Json create(Json input) {
    if (!input.contains("tenant_id")) input["tenant_id"] = "t1";
    if (!input.contains("software_name")) input["software_name"] = "OpenSSL";
    return ok("create_vulnerability", args({{"input", input}}));
  }
  std::string create_id(Json input = Json::object()) { return create(std::move(input))["id"].get<std::string>(); }
  Json list(const std::string& tenant = "t1") { return ok("get_vulnerabilities", args({{"tenantId", tenant}})); }
  // Returns the raw result, since some tests expect the update to fail.
  Result<Json> update(const std::string& id, Json input) {
    return call("update_vulnerability", args({{"id", id}, {"input", std::move(input)}}));
  }
  std::string disclose(const std::string& id, const std::string& to) {
    return ok("create_vulnerability_disclosure", args({{"vulnerabilityId", id}, {"disclosedTo", to}}))["id"];
  }
  // Entries come oldest first, so back() is the latest one.
  std::vector<std::vector<std::string>> audits(const std::string& action) {
    return q("SELECT entity_id, entity_name FROM audit_log WHERE entity_type = 'vulnerability' AND action = '" +
             action + "' ORDER BY rowid");
  }
  // The id must exist, because the first row is taken without a check.
  std::string stored(const std::string& column, const std::string& id) {
    return q("SELECT " + column + " FROM vulnerabilities WHERE id = '" + id + "'")[0][0];
  }
  // Every row of the register and of the disclosures, each column quoted.
  std::string tables() {
    // The column names come from the table itself, so a new column joins the comparison without a
    // change here. For columns a and b the query selects quote(a) || '|' || quote(b). quote keeps
    // NULL, the number 7 and the text '7' apart, and it stops a single NULL from turning the whole
    // joined row into NULL. Sorting by id makes two dumps comparable.
    std::string out;
    for (const char* table : {"vulnerabilities", "vulnerability_disclosures"}) {
      std::string select;
      for (const auto& c : q(std::string("SELECT name FROM pragma_table_info('") + table + "') ORDER BY cid"))
        select += (select.empty() ? "" : " || '|' || ") + ("quote(" + c[0] + ")");
      for (const auto& r : q("SELECT " + select + " FROM " + table + " ORDER BY id")) out += r[0] + "\n";
    }
    return out;
  }
  // Hours between a stored stamp and the database's UTC now.
  double hours_from_utc(const std::string& stamp) {
    // The difference is in days, so times 24 gives hours. Rounding hides the seconds the test
    // takes: 2.0 means local time and 0.0 means UTC.
    auto r = q("SELECT round((julianday('" + stamp + "') - julianday('now')) * 24)");
    return std::stod(r[0][0]);
  }
};

TEST_F(Vulnerabilities, CreateFillsTheDefaultsAndStampsLocalTime) {
  const Json v = create(Json::object());
  EXPECT_EQ(keys(v), kMembers);
  EXPECT_EQ(v["severity"], "medium");
  EXPECT_EQ(v["patch_status"], "unpatched");
  EXPECT_EQ(v["compliance_level"], "unknown");
  EXPECT_EQ(v["lifecycle_status"], "reported");
  for (const char* m : {"cve_id", "affected_version", "cvss_score", "description", "fixed_version", "responsible",
                        "review_date", "remediation_notes", "compliance_requirement", "disclosure_date",
                        "embargo_until", "vendor_notified_date", "vendor_response_date"})
    EXPECT_TRUE(v[m].is_null()) << m;
  const std::string stamp = v["created_at"];
  EXPECT_TRUE(is_sqlite_datetime(stamp)) << stamp;
  // The three stamps of a new record are one and the same value.
  EXPECT_EQ(v["discovered_at"], stamp);
  EXPECT_EQ(v["updated_at"], stamp);
  EXPECT_EQ(hours_from_utc(stamp), 2.0);
  const std::string id = v["id"];
  EXPECT_EQ(list(), Json::array({v}));
  EXPECT_EQ(audits("created"), (std::vector<std::vector<std::string>>{{id, "OpenSSL"}}));

  // Null is absent, an empty text stays; a whole number is stored as a real.
  const Json given = create({{"severity", nullptr},
                             {"patch_status", ""},
                             {"cvss_score", 7},
                             {"lifecycle_status", "closed"},
                             {"cve_id", "CVE-2024-1"}});
  EXPECT_EQ(given["severity"], "medium");
  EXPECT_EQ(given["patch_status"], "");
  // Compared as text, because 7 and 7.0 are equal as JSON numbers and the check would not show the
  // conversion.
  EXPECT_EQ(given["cvss_score"].dump(), "7.0");
  EXPECT_EQ(given["lifecycle_status"], "closed");
  const std::string gid = given["id"];
  // Reads the columns directly to show that the defaults and the real number are stored, not
  // merely put into the answer.
  EXPECT_EQ(q("SELECT severity, patch_status, typeof(cvss_score), cvss_score, lifecycle_status, cve_id FROM "
              "vulnerabilities WHERE id = '" +
              gid + "'")[0],
            (std::vector<std::string>{"medium", "", "real", "7.0", "closed", "CVE-2024-1"}));

  // The input as an array: one element per member, in the input's order.
  Json row = Json::array({"t1", "CVE-3", "Samba"});
  // Three elements plus sixteen make the 19 members of the input. The loop starts at
  // affected_version, so i = 1 is severity, i = 2 is the score, which must be a number, and i = 15
  // is vendor_response_date. The severity "m1" is taken as it stands.
  for (int i = 0; i < 16; ++i) row.push_back(i == 2 ? Json(9.1) : Json("m" + std::to_string(i)));
  const Json positional = ok("create_vulnerability", args({{"input", row}}));
  EXPECT_EQ(positional["software_name"], "Samba");
  EXPECT_EQ(positional["cvss_score"], 9.1);
  EXPECT_EQ(positional["severity"], "m1");
  EXPECT_EQ(positional["vendor_response_date"], "m15");
  // With 18 elements the array is refused: the positional form has no optional tail, unlike the
  // object form, where members may be missing.
  row.erase(row.size() - 1);
  EXPECT_FALSE(err("create_vulnerability", args({{"input", row}})).empty());
}

TEST_F(Vulnerabilities, RefusedCreatesWriteNothing) {
  // The tenant is checked by the table's foreign key, so this input passes the argument reader and
  // fails at the insert.
  EXPECT_EQ(err("create_vulnerability", args({{"input", {{"tenant_id", "nobody"}, {"software_name", "x"}}}})),
            "FOREIGN KEY constraint failed");
  // Refused by the argument reader: a score as text, a missing required key.
  EXPECT_FALSE(
      err("create_vulnerability", args({{"input", {{"tenant_id", "t1"}, {"software_name", "x"}, {"cvss_score", "7"}}}}))
          .empty());
  EXPECT_FALSE(err("create_vulnerability", args({{"input", {{"tenant_id", "t1"}}}})).empty());
  // The zero counts cover the three refusals above, the one from the database included.
  EXPECT_EQ(n("SELECT COUNT(*) FROM vulnerabilities"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log"), 0);
  lock_vault();
  EXPECT_EQ(err("get_vulnerabilities", args({{"tenantId", "t1"}})), "E_AUTH: database not open");
  EXPECT_EQ(err("create_vulnerability", args({{"input", {{"tenant_id", "t1"}, {"software_name", "x"}}}})),
            "E_AUTH: database not open");
}

TEST_F(Vulnerabilities, TheListPutsHighScoresFirstAndSkipsUnreadableRows) {
  struct Row {
    const char* stamp;
    Json score;
  };
  std::vector<std::string> ids;
  // Two rows share the score 9.8 and one has none, so the list must fall back on the stamps.
  for (const auto& r : {Row{"2026-12-10 08:00:00", 9.8}, Row{"2026-12-11 08:00:00", nullptr},
                        Row{"2026-12-12 08:00:00", 5.0}, Row{"2026-12-13 08:00:00", 9.8}}) {
    commands::testing::set_local_timestamp(std::string(r.stamp));
    ids.push_back(create_id({{"cvss_score", r.score}}));
  }
  // Another writer's row: NULL lifecycle and compliance level read as their defaults.
  sql("INSERT INTO vulnerabilities (id, tenant_id, software_name, lifecycle_status, compliance_level, created_at) "
      "VALUES ('raw', 't1', 'Samba', NULL, NULL, '2026-01-01 00:00:00')");
  // A software_name that is no text (a blob) cannot be read: left out.
  sql("INSERT INTO vulnerabilities (id, tenant_id, software_name, cvss_score) VALUES ('bad', 't1', X'4142', 10)");
  const Json rows = list();
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r["id"]);
  // The 9.8 of the 13th stands before the 9.8 of the 10th, then comes 5.0. Rows without a score go
  // last, again newest first, so "raw" from January ends the list. The blob row has a score of 10
  // and would lead if it were not left out.
  EXPECT_EQ(order, (std::vector<std::string>{ids[3], ids[0], ids[2], ids[1], "raw"}));
  EXPECT_EQ(rows[4]["lifecycle_status"], "reported");
  EXPECT_EQ(rows[4]["compliance_level"], "unknown");
  // A tenant without records and an unknown tenant both give an empty list, not an error.
  EXPECT_EQ(list("t2"), Json::array());
  EXPECT_EQ(list("nobody"), Json::array());
}

TEST_F(Vulnerabilities, AnUpdateIsOneStatementOfTheGivenMembers) {
  // The result has two layers: the outer one says whether the preparation succeeded, the inner one
  // whether there is a statement at all.
  auto statement = commands::prepare_field_update("vulnerabilities", commands::vulnerability_update_fields(),
                                                  {{"severity", "high"}, {"cvss_score", 7}}, nullptr);
  ASSERT_TRUE(statement && *statement);
  // Placeholders are numbered in the order of the given members and the id takes the next number,
  // here ?3 after two members.
  EXPECT_EQ((*statement)->sql,
            "UPDATE vulnerabilities SET severity = ?1, cvss_score = ?2, updated_at = datetime('now') WHERE id = ?3");
  // One fewer than the 19 members a create accepts, as tenant_id cannot be updated.
  EXPECT_EQ(commands::vulnerability_update_fields().size(), 18u);

  const std::string id = create_id({{"cvss_score", 4.5}});
  // Read before any update, so this is still the stamp the creation wrote, and it serves below for
  // created_at too.
  const std::string created = stored("updated_at", id);
  // Nothing given: no statement, updated_at kept, still the audit entry.
  auto same = update(id, Json::object());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["updated_at"], created);
  EXPECT_EQ(audits("updated"), (std::vector<std::vector<std::string>>{{id, ""}}));

  // tenant_id is no member of the update; a null score keeps the score; the
  // lifecycle is written without its step rule; updated_at becomes UTC.
  auto changed = update(id, {{"severity", "high"},
                             {"cvss_score", nullptr},
                             {"tenant_id", "t2"},
                             {"lifecycle_status", "closed"},
                             {"remediation_notes", ""}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(keys(*changed), kMembers);
  EXPECT_EQ((*changed)["severity"], "high");
  // Null means "not given" here as well, so an update cannot empty the score this way, whereas the
  // empty remediation_notes is stored.
  EXPECT_EQ((*changed)["cvss_score"], 4.5);
  EXPECT_EQ((*changed)["tenant_id"], "t1");
  EXPECT_EQ((*changed)["lifecycle_status"], "closed");
  EXPECT_EQ((*changed)["remediation_notes"], "");
  EXPECT_EQ((*changed)["created_at"], created);
  EXPECT_EQ(hours_from_utc((*changed)["updated_at"]), 0.0);
  // The answer of an update must match what the list shows for the same record.
  EXPECT_EQ(*changed, list()[0]);

  // An unknown id: the audit entry is written, then the read-back finds nothing.
  EXPECT_EQ(update("missing", {{"severity", "low"}}).error(), "Query returned no rows");
  EXPECT_EQ(audits("updated").back(), (std::vector<std::string>{"missing", ""}));
  // A statement that fails writes no audit entry.
  sql("CREATE TRIGGER no_update BEFORE UPDATE ON vulnerabilities BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  EXPECT_EQ(update(id, {{"severity", "low"}}).error(), "gesperrt");
  // The three entries come from the empty update, the full one and the unknown id; the aborted
  // statement added none.
  EXPECT_EQ(audits("updated").size(), 3u);
}

TEST_F(Vulnerabilities, ARefusedDeleteChangesNothing) {
  const std::string id = create_id();
  disclose(id, "CERT");
  // Taken once and compared after the refusals, so it covers the record and its disclosure through
  // each of them.
  const std::string before = tables();
  EXPECT_EQ(err("delete_vulnerability", args({{"id", "missing"}})), "Query returned no rows");

  // The hold is placed on the tenant, not on the record, and still blocks the delete.
  sql("INSERT INTO legal_holds (id, title, hold_reason, hold_start, is_active, created_at, updated_at, tenant_id) "
      "VALUES ('h', 'Pruefung', 'Streit', '2026-01-01', 1, '2026-01-01', '2026-01-01', 't1')");
  EXPECT_EQ(err("delete_vulnerability", args({{"id", id}})), commands::kLegalHoldRefusal);
  // A hold check that cannot be answered refuses (it never counts as no hold).
  sql("DROP TABLE legal_holds");
  EXPECT_EQ(err("delete_vulnerability", args({{"id", id}})),
            "E_DB: legal hold check failed: no such table: legal_holds");
  EXPECT_EQ(tables(), before);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_TRUE(audits("deleted").empty());
  // Takes away the field key while the database stays open, hence a different message from that of
  // a closed vault. legal_holds is still missing at this point, so the answer also shows that the
  // key is checked before the hold.
  drop_field_key();
  EXPECT_EQ(err("delete_vulnerability", args({{"id", id}})), "E_AUTH: vault locked");
}

TEST_F(Vulnerabilities, AFailingDeleteLeavesNoTrashRow) {
  const std::string id = create_id();
  disclose(id, "CERT");
  const std::string before = tables();
  // The trigger aborts the delete of the record itself. Whatever the command had already done, the
  // trash row and the removal of the disclosure included, has to be undone with it.
  sql("CREATE TRIGGER no_delete BEFORE DELETE ON vulnerabilities BEGIN SELECT RAISE(ABORT, 'bleibt'); END");
  EXPECT_EQ(err("delete_vulnerability", args({{"id", id}})), "bleibt");
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(tables(), before);
}

TEST_F(Vulnerabilities, DeleteTrashesTheRecordWithItsDisclosuresAndRestoreBringsBothBack) {
  const std::string id = create_id({{"cvss_score", 8.1}, {"cve_id", "CVE-2024-2"}, {"description", "Heap"}});
  disclose(id, "CERT");
  // The second disclosure fills optional columns, so the restore is tested with values as well as
  // with NULLs.
  ok("create_vulnerability_disclosure", args({{"vulnerabilityId", id},
                                              {"disclosedTo", "Hersteller"},
                                              {"responseDate", "2026-12-01"},
                                              {"publicUrl", "https://example.org"}}));
  const std::string before = tables();

  EXPECT_EQ(ok("delete_vulnerability", args({{"id", id}})), Json(nullptr));
  // A sum of zero means that both tables are empty, as counts cannot be negative.
  EXPECT_EQ(n("SELECT COUNT(*) FROM vulnerabilities") + n("SELECT COUNT(*) FROM vulnerability_disclosures"), 0);
  // The snapshot is stored encrypted, which the prefix shows. Its contents are therefore checked
  // through trash_snapshot and not by SQL.
  EXPECT_EQ(q("SELECT entity_type, substr(entity_data, 1, 4) FROM trash"),
            (std::vector<std::vector<std::string>>{{"vulnerability", "enc:"}}));
  const Json snap = trash_snapshot(id);
  std::vector<std::string> members = kMembers;
  members.push_back("disclosures");
  // The snapshot has the members of the record in their usual order, with the disclosures appended
  // last.
  EXPECT_EQ(keys(snap), members);
  ASSERT_EQ(snap["disclosures"].size(), 2u);
  // The nested disclosures carry no vulnerability_id; the record that encloses them says where
  // they belong.
  EXPECT_EQ(keys(snap["disclosures"][0]),
            (std::vector<std::string>{"id", "disclosed_to", "disclosure_date", "response_date", "response_summary",
                                      "escalation_level", "public_url", "created_at"}));
  EXPECT_EQ(audits("deleted"), (std::vector<std::vector<std::string>>{{id, "OpenSSL"}}));
  EXPECT_EQ(ok("get_vulnerability_disclosures", args({{"vulnerabilityId", id}})), Json::array());

  ASSERT_TRUE(call("restore_from_trash", args({{"trashId", q("SELECT id FROM trash")[0][0]}})));
  // Equal dumps mean that ids, stamps and NULLs came back exactly, in the record and in its
  // disclosures.
  EXPECT_EQ(tables(), before);

  // The snapshot holds the stored values: a NULL another writer left stays
  // null (the restore reads it back as the column's default, which the
  // record shows for NULL anyway).
  sql("UPDATE vulnerabilities SET compliance_level = NULL, lifecycle_status = NULL");
  // The list already shows the defaults in place of the two NULLs.
  const Json shown = list();
  ok("delete_vulnerability", args({{"id", id}}));
  EXPECT_TRUE(trash_snapshot(id)["compliance_level"].is_null());
  EXPECT_TRUE(trash_snapshot(id)["lifecycle_status"].is_null());
  ASSERT_TRUE(call("restore_from_trash", args({{"trashId", q("SELECT id FROM trash")[0][0]}})));
  // Compares what the list shows and not the raw tables: the NULLs return as defaults, so the
  // dumps would differ here.
  EXPECT_EQ(list(), shown);
}

TEST_F(Vulnerabilities, TheTenantDeleteWritesTheSameSnapshotAndItsRestoreBringsTheDisclosuresBack) {
  // This record belongs to t2 and is deleted on its own, which gives a snapshot to measure the
  // tenant's one against.
  const std::string single = create_id({{"software_name", "Einzeln"}, {"tenant_id", "t2"}});
  disclose(single, "CERT");
  ok("delete_vulnerability", args({{"id", single}}));
  const std::string id = create_id({{"cvss_score", 3.0}});
  disclose(id, "BSI");
  // Taken after the t2 record went to the trash, so the dump holds only the t1 record and its
  // disclosure.
  const std::string before = tables();

  ok("delete_tenant", args({{"id", "t1"}}));
  EXPECT_EQ(n("SELECT COUNT(*) FROM vulnerabilities") + n("SELECT COUNT(*) FROM vulnerability_disclosures"), 0);
  const Json one = trash_snapshot(single);
  const Json from_tenant = trash_snapshot(id);
  // Both ways of deleting must produce the same members in the same order, or a restore would have
  // two formats to read.
  EXPECT_EQ(keys(from_tenant), keys(one));
  ASSERT_EQ(from_tenant["disclosures"].size(), 1u);
  EXPECT_EQ(keys(from_tenant["disclosures"][0]), keys(one["disclosures"][0]));
  EXPECT_EQ(from_tenant["disclosures"][0]["disclosed_to"], "BSI");

  // The trash also holds the record deleted on its own, so the tenant's row is picked by its type.
  ASSERT_TRUE(
      call("restore_from_trash", args({{"trashId", q("SELECT id FROM trash WHERE entity_type = 'tenant'")[0][0]}})));
  // Restoring the tenant alone brings back its vulnerability and the disclosure under it; the t2
  // record stays in the trash.
  EXPECT_EQ(tables(), before);
}

}  // namespace
}  // namespace brisel::test
