// export_data through the dispatcher on a real vault: the document's frame,
// the options, the passwords modes, escaping and the tenant filter.
#include <map>

#include "export_fixture.hpp"

namespace brisel::test {
namespace {

// Fills a vault with rows, runs export_data with varying options and checks the parsed document
// section by section. Tests start from options(), which holds the required members, and override
// single ones. A successful export writes an audit entry of its own, so earlier exports in a test
// show up in later audit sections and in export_audits(). Several checks address rows by index and
// so depend on the order in which a section lists them.
class ExportDocumentTest : public ExportVault {};

TEST_F(ExportDocumentTest, RequiredMembersAloneGiveTheTenFixedSectionsInOrder) {
  const Json doc = export_doc(options());
  EXPECT_EQ(keys(doc),
            (std::vector<std::string>{"tenants", "credentials", "licenses", "contracts", "infrastructure", "documents",
                                      "time_entries", "risk_assessments", "backup_solutions", "infra_connections"}));
  // Tenants are exported without any option selecting them.
  EXPECT_EQ(doc["tenants"].size(), 2u);
  EXPECT_EQ(doc["tenants"][0]["name"], "Andere");  // ORDER BY name
  // A fixed section that was not selected is still present, as an empty array. The optional
  // sections tested below are left out instead.
  EXPECT_EQ(doc["credentials"], Json::array());

  // With an article, a ticket and both trailing options the last three come.
  put("INSERT INTO kb_articles (id, title) VALUES ('k1', 'Artikel')");
  put("INSERT INTO tickets (id, tenant_id, subject) VALUES ('tk1', 't1', 'Drucker')");
  // Only tickets and the audit log have an option here. The articles section appears because an
  // article now exists, and it comes last.
  const Json full = export_doc(options({{"include_tickets", true}, {"include_audit_log", true}}));
  EXPECT_EQ(keys(full).size(), 13u);
  EXPECT_EQ(keys(full)[10], "tickets");
  EXPECT_EQ(keys(full)[11], "audit_log");
  EXPECT_EQ(keys(full)[12], "kb_articles");
  EXPECT_EQ(full["audit_log"][0]["details"], "mode: masked, tenant: None");  // the first export's entry
}

TEST_F(ExportDocumentTest, ArrayFormTakesEightNineOrTenValues) {
  put("INSERT INTO tickets (id, tenant_id, subject) VALUES ('tk1', 't1', 'Drucker')");
  // The values stand for the members by position: the tenant id first, then six switches, then the
  // passwords mode. The ninth switches tickets on and the tenth the audit log, and both may be
  // missing.
  const Json eight = Json::array({nullptr, false, false, false, false, false, false, "masked"});
  Json nine = eight;
  nine.push_back(true);
  Json ten = nine;
  ten.push_back(false);
  EXPECT_EQ(export_doc(eight), export_doc(options()));
  EXPECT_EQ(export_doc(nine)["tickets"].size(), 1u);
  EXPECT_FALSE(export_doc(ten).contains("audit_log"));

  const std::string prefix = "invalid args `options` for command `export_data`: ";
  Json seven = eight;
  seven.erase(seven.size() - 1);
  Json eleven = ten;
  eleven.push_back(true);
  // Eight and nine values are accepted, yet the message names the full count of ten.
  EXPECT_EQ(export_err(seven), prefix + "invalid length 7, expected struct ExportOptions with 10 elements");
  EXPECT_EQ(export_err(eleven), prefix + "invalid length 11, expected struct ExportOptions with 10 elements");
  Json no_mode = options();
  no_mode.erase("passwords_mode");
  EXPECT_EQ(export_err(no_mode), prefix + "missing field `passwords_mode`");
  // A number is not converted, so 1 does not pass for true.
  EXPECT_EQ(export_err(options({{"include_licenses", 1}})), prefix + "invalid type: integer `1`, expected a boolean");
  // The four entries come from the arrays of eight, nine and ten values and from the options()
  // export compared with the first of them.
  EXPECT_EQ(export_audits(), 4);  // refused options write nothing
}

TEST_F(ExportDocumentTest, CredentialRowsListTheirMembersInByteOrder) {
  put("INSERT INTO credentials (id, tenant_id, name, port, tags) VALUES ('c1', 't1', 'Router', 22, 'net')");
  const Json row = export_doc(options({{"include_credentials", true}}))["credentials"][0];
  // Byte order puts "password" before "password_changed_at", because a name sorts ahead of a
  // longer one that begins with it. Secrets and notes appear under their plain names, without the
  // "_encrypted" suffix of their columns.
  EXPECT_EQ(keys(row),
            (std::vector<std::string>{"host", "id", "name", "notes", "otp_secret", "password", "password_changed_at",
                                      "port", "strength", "tags", "tenant_id", "type", "url", "username"}));
  EXPECT_EQ(row["port"], 22);
  EXPECT_TRUE(row["notes"].is_null());
}

TEST_F(ExportDocumentTest, PasswordsModesDecideSecretsAndArticleContentsOnly) {
  put("UPDATE tenants SET contact_email_encrypted = ?1, notes_encrypted = ?2 WHERE id = 't1'", seal("a@kunde.de"),
      seal("Kundennotiz"));
  // The sealed, the broken and the empty credential sort in this order by id and by name, and the
  // indexes 0 to 2 below rely on it.
  put("INSERT INTO credentials (id, tenant_id, name, password_encrypted, otp_secret_encrypted, notes_encrypted) "
      "VALUES ('c1', 't1', 'a-sealed', ?1, ?2, ?3)",
      seal("geheim"), seal("JBSWY3DP"), seal("Notiz"));
  put("INSERT INTO credentials (id, tenant_id, name, password_encrypted) VALUES ('c2', 't1', 'b-broken', ?1)",
      broken_blob());
  put("INSERT INTO credentials (id, tenant_id, name) VALUES ('c3', 't1', 'c-none')");
  put("INSERT INTO licenses (id, tenant_id, software_name, license_key_encrypted) VALUES ('l1', 't1', 'Office', ?1)",
      seal("KEY-1"));
  put("INSERT INTO kb_articles (id, title, content_encrypted) VALUES ('k1', 'Artikel', ?1)", seal("Inhalt"));

  struct Case {
    const char* mode;
    Json password, broken, otp, license_key, content;
  };
  // A default-constructed Json is null, which the table uses for values that must not appear.
  const Json null;
  // Under "masked" even the broken password becomes "****", so the mask does not depend on opening
  // the value, while "cleartext" turns it into null. "none" is the one mode that also withholds
  // article contents. Modes are matched exactly: "Masked" and "clear" are not refused, but give
  // null secrets and keep the article content.
  const Case cases[] = {
      {"cleartext", "geheim", null, "JBSWY3DP", "KEY-1", "Inhalt"},
      {"masked", "****", "****", "****", "****", "Inhalt"},
      {"none", null, null, null, null, null},
      {"Masked", null, null, null, null, "Inhalt"},
      {"clear", null, null, null, null, "Inhalt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const Json doc =
        export_doc(options({{"include_credentials", true}, {"include_licenses", true}, {"passwords_mode", c.mode}}));
    const Json& creds = doc["credentials"];
    ASSERT_EQ(creds.size(), 3u);  // the broken one is kept
    EXPECT_EQ(creds[0]["password"], c.password);
    EXPECT_EQ(creds[0]["otp_secret"], c.otp);
    EXPECT_EQ(creds[1]["password"], c.broken);
    // A credential without a secret stays null under "masked" too, so a mask tells that something
    // is stored.
    EXPECT_TRUE(creds[2]["password"].is_null());
    EXPECT_TRUE(creds[2]["otp_secret"].is_null());
    EXPECT_EQ(doc["licenses"][0]["license_key"], c.license_key);
    EXPECT_EQ(doc["kb_articles"][0]["content"], c.content);
    // Independent of the mode.
    EXPECT_EQ(creds[0]["notes"], "Notiz");
    // The tenants are sorted by name and "Andere" comes first, which leaves t1 at index 1.
    const Json& kunde = doc["tenants"][1];
    EXPECT_EQ(kunde["contact_email"], "a@kunde.de");
    EXPECT_EQ(kunde["notes"], "Kundennotiz");
  }
}

TEST_F(ExportDocumentTest, FormulaTextsAreEscapedWhereTheSectionSaysSo) {
  // The new name also moves t1 to index 0, because "=" sorts before the "A" of "Andere". The
  // sealed address cannot be opened, so the plain column has to supply the value.
  put("UPDATE tenants SET name = '=x', contact_email = 'plain@kunde.de', contact_email_encrypted = ?1 WHERE id = 't1'",
      broken_blob());
  put("INSERT INTO documents (id, tenant_id, title, content_encrypted) VALUES ('d1', 't1', 'Formel', ?1)",
      seal("=1+1"));
  // The rows cover a formula sign after blanks, one in the middle of the text, one after a tab,
  // and a text of blanks only.
  put("INSERT INTO documents (id, tenant_id, title, content) VALUES ('d2', 't1', 'Minus', '  -5 EUR'), "
      "('d3', 't1', 'Gleich', 'a=b'), ('d4', 't1', 'Tab', char(9) || '+1'), ('d5', 't1', 'Leer', '   ')");
  put("INSERT INTO licenses (id, tenant_id, software_name, notes) VALUES ('l1', 't1', 'Office', '@x')");
  put("INSERT INTO infrastructure (id, tenant_id, name) VALUES ('i1', 't1', 'A'), ('i2', 't1', 'B')");
  // Binding bytes stores a BLOB in the label column, which the export must replace because JSON
  // has no binary type.
  put("INSERT INTO infra_connections (id, tenant_id, from_id, to_id, label) VALUES ('ic1', 't1', 'i1', 'i2', ?1)",
      std::vector<std::uint8_t>{0, 1, 2});
  // 9e999 is beyond the range of a double and becomes infinity. JSON cannot express that, so the
  // rate is exported as null.
  put("INSERT INTO time_entries (id, tenant_id, task, started_at, hourly_rate) "
      "VALUES ('te1', 't1', '-Pause', '2026-12-01 10:00:00', 9e999)");
  put("INSERT INTO risk_assessments (id, tenant_id, category, risk_name, description_encrypted, mitigation) "
      "VALUES ('r1', 't1', 'IT', 'Ausfall', ?1, '+Plan')",
      seal("@Strom"));

  const Json doc = export_doc(options({{"include_documents", true},
                                       {"include_licenses", true},
                                       {"include_infrastructure", true},
                                       {"include_time_entries", true}}));
  // Collecting the contents by id frees the checks from the order of the documents.
  std::map<std::string, Json> content;
  for (const auto& d : doc["documents"]) content[d["id"]] = d["content"];
  EXPECT_EQ(content["d1"], "'=1+1");  // the sealed body, opened and escaped
  // Leading blanks are skipped when looking for a formula sign but kept in the output, so the
  // quote goes in front of them.
  EXPECT_EQ(content["d2"], "'  -5 EUR");
  // Only the first character after the blanks counts, so an equals sign further on changes
  // nothing.
  EXPECT_EQ(content["d3"], "a=b");
  EXPECT_EQ(content["d4"], "'\t+1");
  // A text of blanks only has no such character and passes through unchanged.
  EXPECT_EQ(content["d5"], "   ");
  EXPECT_FALSE(doc["documents"][0].contains("content_encrypted"));
  EXPECT_EQ(doc["licenses"][0]["notes"], "'@x");
  // Tenant names are exported as they are, unlike the license notes just above.
  EXPECT_EQ(doc["tenants"][0]["name"], "=x");
  EXPECT_EQ(doc["tenants"][0]["contact_email"], "plain@kunde.de");  // the plain fallback
  EXPECT_EQ(doc["infra_connections"][0]["label"], "[binary]");
  EXPECT_TRUE(doc["time_entries"][0]["hourly_rate"].is_null());
  EXPECT_EQ(doc["time_entries"][0]["task"], "'-Pause");
  const Json& risk = doc["risk_assessments"][0];
  EXPECT_EQ(risk["description"], "'@Strom");
  EXPECT_EQ(risk["mitigation"], "'+Plan");
  EXPECT_FALSE(risk.contains("description_encrypted"));
}

TEST_F(ExportDocumentTest, RowsThatDoNotFitTheirSectionAreLeftOut) {
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold, and the byte ff is not
  // valid UTF-8. Each of these two rows drops out on its own, without failing the export or the
  // good row beside them.
  put("INSERT INTO credentials (id, tenant_id, name, port) VALUES ('c1', 't1', 'gut', 22), "
      "('c2', 't1', 'zu-weit', 4294967296), ('c3', 't1', CAST(x'ff' AS TEXT), NULL)");
  put("INSERT INTO tenants (id, name, is_favorite) VALUES ('t3', 'Null-Favorit', NULL)");
  const Json doc = export_doc(options({{"include_credentials", true}}));
  ASSERT_EQ(doc["credentials"].size(), 1u);
  EXPECT_EQ(doc["credentials"][0]["id"], "c1");
  // The NULL in is_favorite removes t3, leaving the two tenants that were there before.
  EXPECT_EQ(doc["tenants"].size(), 2u);
}

TEST_F(ExportDocumentTest, InfrastructureOffLeavesItsDependentSectionsUnqueried) {
  put("INSERT INTO risk_assessments (id, tenant_id, category, risk_name) VALUES ('r1', 't1', 'IT', 'Ausfall')");
  // With the column renamed, a query that names mitigation fails. The export below succeeds, so
  // the empty sections come from not asking at all and not from discarding rows.
  sql("ALTER TABLE risk_assessments RENAME COLUMN mitigation TO mitigation_old");
  const Json doc = export_doc(options());
  EXPECT_EQ(doc["risk_assessments"], Json::array());
  EXPECT_EQ(doc["backup_solutions"], Json::array());
  EXPECT_EQ(doc["infra_connections"], Json::array());

  // Selected, the missing column is the database's own message, and the
  // export leaves no audit entry.
  const auto before = export_audits();
  EXPECT_EQ(export_err(options({{"include_infrastructure", true}})), "no such column: mitigation");
  EXPECT_EQ(export_audits(), before);
}

TEST_F(ExportDocumentTest, TenantFilterLimitsEverySection) {
  // The doubled quote is SQL notation for the id o'k. A filter that pasted the id into its
  // statement unescaped would break on it.
  put("INSERT INTO tenants (id, name) VALUES ('o''k', 'Quote')");
  put("INSERT INTO credentials (id, tenant_id, name) VALUES ('c1', 't1', 'A'), ('c2', 't2', 'B'), ('c3', 'o''k', 'C')");
  // The ticket without a tenant appears in the unfiltered export only.
  put("INSERT INTO tickets (id, tenant_id, subject) VALUES ('tk1', 'o''k', 'Q'), ('tk2', 't1', 'K'), "
      "('tk3', NULL, 'ohne')");
  put("INSERT INTO kb_articles (id, tenant_id, title) VALUES ('k1', NULL, 'Allgemein'), ('k2', 't1', 'Kunde')");
  const auto with = [&](Json tenant) {
    Json o = options({{"include_credentials", true}, {"include_tickets", true}});
    // A discarded value stands for leaving the member out altogether, as opposed to passing an
    // explicit null. The comparison below shows that both mean no filter.
    if (!tenant.is_discarded()) o["tenant_id"] = tenant;
    return export_doc(o);
  };
  EXPECT_EQ(with(Json(Json::value_t::discarded)), with(nullptr));
  const Json all = with(nullptr);
  EXPECT_EQ(all["tickets"].size(), 3u);
  EXPECT_EQ(all["kb_articles"].size(), 2u);

  const Json quote = with("o'k");
  ASSERT_EQ(quote["tenants"].size(), 1u);
  EXPECT_EQ(quote["credentials"][0]["id"], "c3");
  ASSERT_EQ(quote["tickets"].size(), 1u);
  EXPECT_EQ(quote["tickets"][0]["id"], "tk1");
  // The only articles belong to t1 or to no tenant, so under this filter the section is missing
  // and not merely empty.
  EXPECT_FALSE(quote.contains("kb_articles"));

  const Json kunde = with("t1");
  EXPECT_EQ(kunde["tickets"][0]["id"], "tk2");
  // The general article k1 has no tenant and is filtered out as well.
  ASSERT_EQ(kunde["kb_articles"].size(), 1u);
  EXPECT_EQ(kunde["kb_articles"][0]["id"], "k2");

  // The empty id is an id like any other; the audit section still holds the
  // entries about nothing (the earlier exports).
  const Json empty =
      export_doc(options({{"tenant_id", ""}, {"include_credentials", true}, {"include_audit_log", true}}));
  EXPECT_EQ(empty["tenants"], Json::array());
  EXPECT_EQ(empty["credentials"], Json::array());
  // Five exports ran before this one: two in the comparison, then the unfiltered, the o'k and the
  // t1 export. The current one is not among them, since its entry is written after the section has
  // been read.
  ASSERT_EQ(empty["audit_log"].size(), 5u);
  for (const auto& e : empty["audit_log"]) EXPECT_EQ(e["entity_id"], "");
}

TEST_F(ExportDocumentTest, FilteredAuditSectionHoldsTheTenantAndItsRecords) {
  put("INSERT INTO credentials (id, tenant_id, name) VALUES ('c1', 't1', 'A'), ('c2', 't2', 'B')");
  put("INSERT INTO tickets (id, tenant_id, subject) VALUES ('tk1', 't1', 'K')");
  put("INSERT INTO kb_articles (id, tenant_id, title) VALUES ('k1', 't1', 'Kunde')");
  // Entry a3 concerns a credential of the other tenant. The id in a6 merely begins with c1, so it
  // would slip in if ids were compared by prefix.
  put("INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, created_at) VALUES "
      "('a1', 'updated', 'tenant', 't1', '', '2026-01-01 00:00:01'), "
      "('a2', 'created', 'credential', 'c1', '', '2026-01-01 00:00:02'), "
      "('a3', 'created', 'credential', 'c2', '', '2026-01-01 00:00:03'), "
      "('a4', 'created', 'ticket', 'tk1', '', '2026-01-01 00:00:04'), "
      "('a5', 'created', 'kb_article', 'k1', '', '2026-01-01 00:00:05'), "
      "('a6', 'changed', 'setting', 'c1x', '', '2026-01-01 00:00:06')");
  const Json doc = export_doc(options({{"tenant_id", "t1"}, {"include_audit_log", true}}));
  std::vector<std::string> ids;
  for (const auto& e : doc["audit_log"]) ids.push_back(e["id"]);
  // The newest entry comes first. The credential and ticket entries are included although the
  // options do not ask for those sections, so the audit filter works from the tenant's records and
  // not from what is exported.
  EXPECT_EQ(ids, (std::vector<std::string>{"a5", "a4", "a2", "a1"}));
  EXPECT_EQ(keys(doc["audit_log"][0]), (std::vector<std::string>{"action", "created_at", "details", "entity_id",
                                                                 "entity_name", "entity_type", "id"}));
}

TEST_F(ExportDocumentTest, AuditSectionHoldsTheNewestTenThousand) {
  // Generates 10001 entries, one over the limit, where entry i is dated i seconds after the start
  // of 2020.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
      "INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, created_at) "
      "SELECT 'a' || i, 'x', 'y', '', '', datetime('2020-01-01', '+' || i || ' seconds') FROM n");
  const Json log = export_doc(options({{"include_audit_log", true}}))["audit_log"];
  ASSERT_EQ(log.size(), 10000u);
  // The order follows the time and not the id, since as text "a9999" would sort after "a10001".
  // The oldest entry, a1, is the one cut off.
  EXPECT_EQ(log[0]["id"], "a10001");
  EXPECT_EQ(log[9999]["id"], "a2");
}

TEST_F(ExportDocumentTest, EveryBuildWritesItsAuditEntry) {
  export_doc(options());
  // The id contains a quote and a backslash, and no such tenant exists. The export still succeeds
  // and is logged.
  export_doc(options({{"tenant_id", "a\"b\\c"}, {"passwords_mode", "cleartext"}}));
  // Sorting by rowid keeps the order of insertion even if both entries carry the same time. In the
  // stored details the quote and the backslash each gain a backslash, and the literal below
  // doubles the escaping once more for C++.
  EXPECT_EQ(q("SELECT action, entity_type, entity_id, entity_name, details FROM audit_log "
              "WHERE action = 'exported' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{
                {"exported", "export", "", "", "mode: masked, tenant: None"},
                {"exported", "export", "", "", "mode: cleartext, tenant: Some(\"a\\\"b\\\\c\")"}}));
}

TEST_F(ExportDocumentTest, LockedVaultIsRefused) {
  // The first refusal needs only the field key to be gone, and the second follows a full lock.
  // Both must give the same message.
  drop_field_key();
  EXPECT_EQ(export_err(options()), "E_AUTH: vault locked");
  lock_vault();
  EXPECT_EQ(export_err(options()), "E_AUTH: vault locked");
}

}  // namespace
}  // namespace brisel::test
