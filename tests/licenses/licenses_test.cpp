// The licence commands through the dispatcher on a real vault.
#include "commands/licenses/licenses.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Runs the licence commands by name against a vault database and compares each answer with the
// rows left in the licence, audit, version, access and trash tables. The helpers wrap the
// dispatcher calls and supply a default tenant and software name, so a test spells out just the
// members it cares about. Tests reach past the commands with raw SQL to plant states the commands
// would not produce, such as foreign ciphertext or old plain notes. Two tests call command
// functions directly, one to get at the listing's text and one to pass a hook that swaps the field
// key mid-operation.
class Licenses : public RecordVault {
 protected:
  // Defaults are added just for absent members, so a test can still pass its own tenant or name,
  // or an explicit null.
  Json create(Json input) {
    if (!input.contains("tenant_id")) input["tenant_id"] = "t1";
    if (!input.contains("software_name")) input["software_name"] = "Office";
    return ok("create_license", args({{"input", input}}));
  }
  std::string create_id(Json input) { return create(std::move(input))["id"].get<std::string>(); }
  Json list(const std::string& tenant = "t1") { return ok("get_licenses", args({{"tenantId", tenant}})); }
  // A failed call becomes a null Json and its error text is lost; tests that expect a refusal use
  // call_update instead.
  Json update(const std::string& id, Json input) { return call_update(id, std::move(input)).value_or(Json()); }
  Result<Json> call_update(const std::string& id, Json input) {
    return call("update_license", args({{"id", id}, {"input", std::move(input)}}));
  }
  // The action is pasted into the SQL text, so pass plain literals without quotes.
  std::int64_t audits(const std::string& action) {
    return n("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'license' AND action = '" + action + "'");
  }
  std::int64_t versions() { return n("SELECT COUNT(*) FROM entity_versions WHERE entity_type = 'license'"); }
};

TEST_F(Licenses, CreateAnswersTheInputAndStoresOnlySealedSecrets) {
  const Json a = create({{"license_key", "ABCD-1234"},
                         {"type", "Abo"},
                         {"expires_at", day_text(10)},
                         {"cost", 100},
                         {"cost_interval", "jährlich"},
                         {"assigned_to", "Empfang"},
                         {"vendor", "Hersteller"},
                         {"notes", "Vertrag 7"}});
  EXPECT_EQ(keys(a),
            (std::vector<std::string>{"id", "tenant_id", "software_name", "has_license_key", "type", "expires_at",
                                      "cost", "cost_interval", "assigned_to", "vendor", "notes", "days_until_expiry",
                                      "status", "created_at", "updated_at", "classification"}));
  EXPECT_EQ(a["classification"], "internal");
  const std::string id = a["id"];
  EXPECT_EQ(a["has_license_key"], true);
  // The cost went in as the integer 100 and comes back as a floating-point number, which the dump
  // makes visible.
  EXPECT_EQ(a["cost"].dump(), "100.0");
  EXPECT_EQ(a["notes"], "Vertrag 7");
  EXPECT_EQ(a["days_until_expiry"], 10);
  EXPECT_EQ(a["status"], "red");
  // The create answer carries RFC 3339 times, while the listing below gives the stored SQLite
  // form, so the two texts are not interchangeable.
  EXPECT_TRUE(is_rfc3339_utc(a["created_at"])) << a["created_at"];
  EXPECT_TRUE(is_rfc3339_utc(a["updated_at"])) << a["updated_at"];

  EXPECT_EQ(opened("licenses", "license_key_encrypted", id), "ABCD-1234");
  EXPECT_EQ(opened("licenses", "notes_encrypted", id), "Vertrag 7");
  // The plain notes column stays NULL because the text lives sealed in notes_encrypted, and
  // sync_id is an identifier of its own rather than a copy of id.
  EXPECT_EQ(q("SELECT typeof(cost), cost, notes IS NULL, sync_id IS NOT NULL AND sync_id <> id, classification "
              "FROM licenses WHERE id = '" + id + "'")[0],
            (std::vector<std::string>{"real", "100.0", "1", "1", "internal"}));
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE action = 'created' AND entity_type = 'license'"),
            (std::vector<std::vector<std::string>>{{id, "Office"}}));

  // The listing: the stored times, no key, the notes decrypted.
  const Json listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(keys(listed[0]), keys(a));
  EXPECT_TRUE(is_sqlite_datetime(listed[0]["created_at"])) << listed[0]["created_at"];
  EXPECT_EQ(listed[0]["notes"], "Vertrag 7");
  EXPECT_EQ(listed[0]["cost"].dump(), "100.0");
  EXPECT_EQ(listed[0]["status"], "red");
  // Searching the whole listing text for the start of the key catches a leak in any member, not
  // just an expected one.
  EXPECT_EQ(listed.dump().find("ABCD"), std::string::npos);
  EXPECT_EQ(list("t2"), Json::array());
}

TEST_F(Licenses, EmptyKeyAndNotesAreStoredSealedAbsentOnesStayNull) {
  const Json with = create({{"license_key", ""}, {"notes", ""}, {"expires_at", "bald"}});
  // An empty key still counts as present, because what matters is whether the column holds a blob,
  // not whether the text has characters.
  EXPECT_EQ(with["has_license_key"], true);
  EXPECT_EQ(with["notes"], "");
  // "bald" is no date, so there is no day count and the status stays green, yet the text is stored
  // as given.
  EXPECT_EQ(with["days_until_expiry"], nullptr);
  EXPECT_EQ(with["status"], "green");
  const std::string id = with["id"];
  // Sealing adds 28 bytes to the plaintext, so an empty text gives a blob of exactly 28 rather
  // than NULL.
  EXPECT_EQ(n("SELECT length(license_key_encrypted) FROM licenses WHERE id = '" + id + "'"), 28);
  EXPECT_EQ(n("SELECT length(notes_encrypted) FROM licenses WHERE id = '" + id + "'"), 28);
  EXPECT_EQ(q("SELECT expires_at FROM licenses WHERE id = '" + id + "'")[0][0], "bald");

  const Json without = create({{"software_name", "Zip"}, {"expires_at", day_text(0)}});
  EXPECT_EQ(without["has_license_key"], false);
  EXPECT_EQ(without["notes"], nullptr);
  EXPECT_EQ(without["type"], nullptr);
  EXPECT_EQ(without["cost"], nullptr);
  // A licence that runs out today has 0 days left and is red, not yet expired.
  EXPECT_EQ(without["days_until_expiry"], 0);
  EXPECT_EQ(without["status"], "red");
  EXPECT_EQ(n("SELECT COUNT(*) FROM licenses WHERE id = '" + without["id"].get<std::string>() +
              "' AND license_key_encrypted IS NULL AND notes_encrypted IS NULL"),
            1);
  const Json listed = list();
  ASSERT_EQ(listed.size(), 2u);  // "2026-12-14" sorts before "bald"
  EXPECT_EQ(listed[0]["has_license_key"], false);
  EXPECT_EQ(listed[0]["notes"], nullptr);
  EXPECT_EQ(listed[1]["has_license_key"], true);
  EXPECT_EQ(listed[1]["notes"], "");
}

TEST_F(Licenses, CreateRefusesOverlongTextsAndUnknownTenantsWritingNothing) {
  // Exactly 1,000,000 bytes is still accepted; the cases below add one more byte to cross the
  // limit.
  const std::string mb(1'000'000, 'x');
  EXPECT_EQ(create({{"software_name", mb}})["software_name"].get<std::string>().size(), 1'000'000u);
  std::string euros;
  // Each euro sign takes three bytes in UTF-8, so 400,000 of them are 1,200,000 bytes. A limit
  // counted in characters would let this text through.
  for (int i = 0; i < 400'000; ++i) euros += "\xE2\x82\xAC";
  auto input = [](Json members) {
    members["tenant_id"] = "t1";
    return args({{"input", members}});
  };
  EXPECT_EQ(err("create_license", input({{"software_name", euros}})), "Feld 'software_name' ist zu lang (max. 1 MB)");
  // Both fields are too long here, and the answer names software_name, which fixes the order of
  // the checks.
  EXPECT_EQ(err("create_license", input({{"software_name", mb + "x"}, {"notes", mb + "x"}})),
            "Feld 'software_name' ist zu lang (max. 1 MB)");
  EXPECT_EQ(err("create_license", input({{"software_name", "A"}, {"notes", mb + "x"}})),
            "Feld 'notes' ist zu lang (max. 1 MB)");
  // The tenant is not checked by a message of its own: the database's foreign key refuses the
  // insert, and its text is passed on.
  EXPECT_EQ(err("create_license", args({{"input", {{"tenant_id", "nobody"}, {"software_name", "A"}}}})),
            "FOREIGN KEY constraint failed");
  // The one row and the one audit entry belong to the successful create at the top; the refused
  // calls added neither.
  EXPECT_EQ(n("SELECT COUNT(*) FROM licenses"), 1);
  EXPECT_EQ(audits("created"), 1);
  // The argument reader refuses a cost given as text before anything happens.
  EXPECT_NE(err("create_license", input({{"software_name", "A"}, {"cost", "100"}})).find("invalid args"),
            std::string::npos);
}

TEST_F(Licenses, ListingOrderAndRowsThatDoNotFit) {
  // The rows tie on purpose: b, e and f share a date, so the name decides between them, and d and
  // c tell an empty expiry from a NULL one.
  sql("INSERT INTO licenses (id, tenant_id, software_name, expires_at) VALUES "
      "('a', 't1', 'Mail', '2026-03-01'), ('b', 't1', 'Backup', '2025-12-31'), ('c', 't1', 'Zeit', NULL), "
      "('d', 't1', 'Leer', ''), ('e', 't1', 'antivirus', '2025-12-31'), ('f', 't1', 'Antivirus', '2025-12-31'), "
      "('g', 't1', 'Kaputt', '2025-01-01'), ('h', 't2', 'Fremd', '2025-01-01')");
  // SQLite keeps text that it cannot turn into a number, so this row's cost does not read as one
  // and the listing leaves the row out.
  sql("UPDATE licenses SET cost = 'teuer' WHERE id = 'g'");
  sql("UPDATE licenses SET cost = 12 WHERE id = 'a'");
  sql("UPDATE licenses SET notes = 'alte Notiz' WHERE id = 'c'");
  const Json listed = list();
  std::vector<std::string> order;
  for (const auto& l : listed) order.push_back(l["id"]);
  // The empty date sorts first and NULL last. Within 2025-12-31 the names go by byte value, so
  // "Antivirus" and "Backup" come before "antivirus". Row g is dropped for its cost and h belongs
  // to the other tenant.
  EXPECT_EQ(order, (std::vector<std::string>{"d", "f", "b", "e", "a", "c"}));
  EXPECT_EQ(listed[4]["cost"].dump(), "12.0");
  // Row c has no sealed notes, so the plain column supplies the text.
  EXPECT_EQ(listed[5]["notes"], "alte Notiz");
  EXPECT_EQ(listed[5]["status"], "green");
  EXPECT_EQ(listed[2]["status"], "expired");
}

// The listing is written as its text while the rows are read: byte for byte
// the dump of the records, whose members are the stored texts (that need
// escaping) and the opened notes, in the listing's order.
TEST_F(Licenses, ListingTextIsTheDumpOfTheStoredRecords) {
  const auto& texts = odd_texts();
  // Three rounds over the texts let the patterns taken from i (sealed or not, odd or even) fall on
  // more than one row per text.
  for (std::size_t i = 0; i < 3 * texts.size(); ++i) {
    const std::string& text = texts[i % texts.size()];
    // The leading number lets the check below recover i with stoul. That works as long as no odd
    // text starts with a digit, which would run into the number.
    const std::string id = std::to_string(i) + text;
    std::optional<std::vector<std::uint8_t>> sealed;
    // Two rows in three get sealed notes, using the next text in the list so that they can be told
    // from the row's own name. Every third row stays NULL and must fall back to "alt " plus its
    // text.
    if (i % 3 != 2) sealed = *core::encrypt_bytes(core::bytes_of(texts[(i + 1) % texts.size()]), key_);
    // Even rows have no type or cost. Odd ones get values such as 0.1 * 3, which is
    // 0.30000000000000004 in a double and so tests how numbers are written. The expiry cycles
    // through -1, 39, 79 and 119 days from today.
    ASSERT_TRUE(conn().execute(
        "INSERT INTO licenses (id, tenant_id, software_name, type, expires_at, cost, vendor, notes, notes_encrypted) "
        "VALUES (?1, 't1', ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        id, text, i % 2 ? std::optional<std::string>(text) : std::nullopt, day_text(static_cast<int>(i % 4) * 40 - 1),
        i % 2 ? std::optional<double>(0.1 * static_cast<double>(i)) : std::nullopt, text, "alt " + text, sealed));
  }
  // Not UTF-8: left out.
  sql("INSERT INTO licenses (id, tenant_id, software_name) VALUES ('bad', 't1', CAST(x'c328' AS TEXT))");
  // The command is called directly here because the check concerns the text it returns, before
  // anything parses it.
  const Json listed = listing_text_is_its_dump(commands::get_licenses(app_, "t1"));
  // The count leaves out the row 'bad', whose name is not valid UTF-8; one unreadable row does not
  // fail the listing.
  ASSERT_EQ(listed.size(), 3 * texts.size());
  for (const auto& l : listed) {
    const std::string id = l["id"];
    const std::size_t i = std::stoul(id);
    const std::string& text = texts[i % texts.size()];
    EXPECT_EQ(id, std::to_string(i) + text);
    EXPECT_EQ(l["software_name"], text);
    EXPECT_EQ(l["vendor"], text);
    // Sealed notes win over the plain column, which is filled in every row: "alt " may show up
    // just where nothing was sealed.
    EXPECT_EQ(l["notes"], i % 3 != 2 ? texts[(i + 1) % texts.size()] : "alt " + text);
  }
}

TEST_F(Licenses, NotesThatDoNotOpenFallBackToThePlainColumn) {
  const std::string id = create_id({{"notes", "neu"}});
  const auto other = core::random_key();
  // This blob is well formed but sealed under another key, so decryption fails rather than the
  // reading of the column.
  auto foreign = core::encrypt_bytes(core::bytes_of("fremd"), other);
  ASSERT_TRUE(conn().execute("UPDATE licenses SET notes_encrypted = ?1, notes = 'alt' WHERE id = ?2", *foreign, id));
  EXPECT_EQ(list()[0]["notes"], "alt");
  // Here the right key opens the blob, but the bytes 0xff 0xfe are not UTF-8. That too counts as
  // not opening, and with the plain column NULL the notes become null.
  auto not_text = core::encrypt_bytes(std::vector<std::uint8_t>{0xff, 0xfe}, key_);
  ASSERT_TRUE(conn().execute("UPDATE licenses SET notes_encrypted = ?1, notes = NULL WHERE id = ?2", *not_text, id));
  EXPECT_EQ(list()[0]["notes"], nullptr);
}

TEST_F(Licenses, UpdateWritesEveryGivenMemberAfterOneVersion) {
  const std::string id = create_id({{"license_key", "alt"}, {"notes", "alt"}, {"cost", 5.5}});
  // A plain note is planted beside the sealed one, and the old time makes a changed updated_at
  // visible without waiting.
  sql("UPDATE licenses SET notes = 'legacy', updated_at = '2000-01-01 00:00:00' WHERE id = '" + id + "'");
  const Json a = update(id, {{"software_name", "Office 2"},
                             {"license_key", "NEU-1"},
                             {"type", "Kauf"},
                             {"expires_at", day_text(10)},
                             {"cost", 7},
                             {"cost_interval", "monatlich"},
                             {"assigned_to", "Chef"},
                             {"vendor", "Händler"},
                             {"notes", "neu"},
                             {"tenant_id", "t2"}});
  EXPECT_EQ(a["software_name"], "Office 2");
  // The input asked for t2, but an update does not move a licence to another tenant; the member is
  // ignored and does not appear in changed_fields either.
  EXPECT_EQ(a["tenant_id"], "t1");
  EXPECT_EQ(a["cost"].dump(), "7.0");
  EXPECT_EQ(a["notes"], "neu");
  EXPECT_EQ(a["days_until_expiry"], 10);
  EXPECT_EQ(a["status"], "red");
  EXPECT_NE(a["updated_at"], "2000-01-01 00:00:00");
  EXPECT_TRUE(is_sqlite_datetime(a["updated_at"]));
  EXPECT_EQ(opened("licenses", "license_key_encrypted", id), "NEU-1");
  EXPECT_EQ(opened("licenses", "notes_encrypted", id), "neu");
  // Writing new notes also clears the plain column, so the old text cannot return through the
  // fallback.
  EXPECT_EQ(q("SELECT notes IS NULL FROM licenses WHERE id = '" + id + "'")[0][0], "1");
  auto v = q("SELECT version, changed_fields, snapshot FROM entity_versions WHERE entity_id = '" + id + "'");
  // Nine changed members make one version, not one per member.
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0][0], "1");
  EXPECT_EQ(v[0][1], "software_name,license_key,type,expires_at,cost,cost_interval,assigned_to,vendor,notes");
  const Json before = Json::parse(v[0][2]);
  EXPECT_EQ(before["software_name"], "Office");
  // The snapshot holds the columns as they stood before the update, so notes is the planted plain
  // text and not the sealed "alt".
  EXPECT_EQ(before["notes"], "legacy");
  EXPECT_EQ(audits("updated"), 1);
  // The audit entry for an update has an empty name, unlike the one for a create, which carries
  // the software name.
  EXPECT_EQ(q("SELECT entity_name FROM audit_log WHERE action = 'updated'")[0][0], "");

  // An empty text is stored as it is, and null leaves a member alone.
  const Json b = update(id, {{"expires_at", ""}, {"license_key", nullptr}});
  EXPECT_EQ(b["expires_at"], "");
  EXPECT_EQ(b["days_until_expiry"], nullptr);
  EXPECT_EQ(b["status"], "green");
  EXPECT_EQ(opened("licenses", "license_key_encrypted", id), "NEU-1");
  // The null license_key is not recorded as a change; the version names expires_at alone.
  EXPECT_EQ(q("SELECT changed_fields FROM entity_versions WHERE version = 2")[0][0], "expires_at");
}

TEST_F(Licenses, AnEmptyUpdateOnlyAuditsAndAnUnknownIdAnswersNoRows) {
  const std::string id = create_id({});
  sql("UPDATE licenses SET updated_at = '2000-01-01 00:00:00' WHERE id = '" + id + "'");
  const Json a = update(id, Json::object());
  // With no member given, nothing is written to the row, so the planted time survives and no
  // version is made, though the call is still audited.
  EXPECT_EQ(a["updated_at"], "2000-01-01 00:00:00");
  EXPECT_EQ(versions(), 0);
  EXPECT_EQ(audits("updated"), 1);

  EXPECT_EQ(call_update("missing", {{"software_name", "X"}}).error(), "Query returned no rows");
  EXPECT_EQ(versions(), 0);
  // The audit entry is written even for an id that does not exist, which is why the count rises
  // from 1 to 2 while versions stay at 0.
  EXPECT_EQ(audits("updated"), 2);
}

TEST_F(Licenses, AFailingStatementLeavesTheLicenceAndItsVersionsAsBefore) {
  const std::string id = create_id({{"license_key", "K"}, {"notes", "N"}});
  // This successful update leaves one version and one audit entry, the baseline that the failing
  // call must not raise.
  update(id, {{"type", "erste Änderung"}});
  const std::string row = row_json("licenses", id);
  // The trigger fires when a statement sets vendor. Any name or key written before that point in
  // the same update has to be rolled back with it.
  sql("CREATE TRIGGER refuse_vendor BEFORE UPDATE OF vendor ON licenses BEGIN SELECT RAISE(ABORT, 'forced'); END");
  EXPECT_EQ(call_update(id, {{"software_name", "Neu"}, {"license_key", "K2"}, {"vendor", "V"}, {"notes", "N2"}}).error(),
            "forced");
  // Comparing the whole row covers the sealed columns too, so a half-applied key change would
  // show.
  EXPECT_EQ(row_json("licenses", id), row);
  EXPECT_EQ(versions(), 1);
  EXPECT_EQ(audits("updated"), 1);
}

TEST_F(Licenses, ARevealLeavesThreeTraces) {
  const std::string id = create_id({{"license_key", "XXXX-YYYY"}});
  // Without a purpose the access is logged as "copied".
  EXPECT_EQ(ok("decrypt_license_key", args({{"id", id}})), "XXXX-YYYY");
  EXPECT_EQ(q("SELECT entity_id, entity_name, details IS NULL FROM audit_log WHERE action = 'copied'"),
            (std::vector<std::vector<std::string>>{{id, "", "1"}}));
  // The access log names the field as license_key, not by its column name.
  EXPECT_EQ(q("SELECT entity_type, entity_id, field_name FROM field_access_log"),
            (std::vector<std::vector<std::string>>{{"license", id, "license_key"}}));
  // This entry is separate from the "copied" one and is the one that carries an event hash.
  EXPECT_EQ(q("SELECT event_code, security_severity, entity_type, entity_id, entity_name, details, "
              "event_hash IS NOT NULL FROM audit_log WHERE action = 'CREDENTIAL_READ'"),
            (std::vector<std::vector<std::string>>{
                {"CREDENTIAL_READ", "low", "license", id, "", "License key decrypted/copied", "1"}}));
}

TEST_F(Licenses, TheTrailTellsAShownKeyFromACopiedOne) {
  const std::string id = create_id({{"license_key", "AAAA-BBBB"}});
  EXPECT_EQ(ok("decrypt_license_key", args({{"id", id}, {"purpose", "reveal"}})), "AAAA-BBBB");
  EXPECT_EQ(ok("decrypt_license_key", args({{"id", id}, {"purpose", "copy"}})), "AAAA-BBBB");
  // The plain entry of each access names it; each keeps its chained event.
  EXPECT_EQ(q("SELECT action FROM audit_log WHERE entity_id = '" + id +
              "' AND event_hash IS NULL AND action <> 'created' ORDER BY action"),
            (std::vector<std::vector<std::string>>{{"copied"}, {"revealed"}}));
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'CREDENTIAL_READ'"), 2);
  // An unknown purpose is refused before any trace is written, so the access log still counts the
  // two accesses above.
  EXPECT_EQ(err("decrypt_license_key", args({{"id", id}, {"purpose", "zeigen"}})),
            "E_VALIDATION: purpose must be \"reveal\" or \"copy\"");
  EXPECT_EQ(n("SELECT COUNT(*) FROM field_access_log"), 2);
}

TEST_F(Licenses, RevealFailuresAndWhichOfThemLeaveTraces) {
  // One traced reveal adds three to this sum: two audit entries and one access row. The "created"
  // entries from the setup are not counted.
  auto traces = [&] {
    return n("SELECT COUNT(*) FROM audit_log WHERE action IN ('copied', 'CREDENTIAL_READ')") +
           n("SELECT COUNT(*) FROM field_access_log");
  };
  const std::string none = create_id({});
  // The licence has no key, so the column is NULL and the read fails on its type before there is
  // anything to decrypt.
  EXPECT_EQ(err("decrypt_license_key", args({{"id", none}})),
            "Invalid column type Null at index: 0, name: license_key_encrypted");
  EXPECT_EQ(err("decrypt_license_key", args({{"id", "missing"}})), "Query returned no rows");
  const std::string foreign = create_id({});
  ASSERT_TRUE(conn().execute("UPDATE licenses SET license_key_encrypted = ?1 WHERE id = ?2",
                             *core::encrypt_bytes(core::bytes_of("K"), core::random_key()), foreign));
  EXPECT_EQ(err("decrypt_license_key", args({{"id", foreign}})), "E_CRYPTO: decryption failed");
  EXPECT_EQ(traces(), 0);

  const std::string binary = create_id({});
  // The bytes c3 28 open under the right key but are not valid UTF-8. The error therefore comes
  // after decryption.
  ASSERT_TRUE(conn().execute("UPDATE licenses SET license_key_encrypted = ?1 WHERE id = ?2",
                             *core::encrypt_bytes(std::vector<std::uint8_t>{0xc3, 0x28}, key_), binary));
  EXPECT_EQ(err("decrypt_license_key", args({{"id", binary}})), "E_VALIDATION: invalid data");
  // The secret had been opened, so all three traces stay although the caller received an error.
  // The earlier failures never got that far and left none.
  EXPECT_EQ(traces(), 3);
}

TEST_F(Licenses, LockedVaultAnswersBeforeTheDatabaseIsTouched) {
  // The licence has to exist before the key goes away, since creating one needs the key.
  const std::string id = create_id({{"license_key", "K"}});
  drop_field_key();
  EXPECT_EQ(err("get_licenses", args({{"tenantId", "t1"}})), "E_AUTH: vault locked");
  // The name is one byte over the limit, yet the answer is about the lock: the key is checked
  // before the lengths.
  EXPECT_EQ(err("create_license", args({{"input", {{"tenant_id", "t1"}, {"software_name", std::string(1'000'001, 'x')}}}})),
            "E_AUTH: vault locked");
  EXPECT_EQ(err("update_license", args({{"id", id}, {"input", {{"type", "T"}}}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("delete_license", args({{"id", id}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("decrypt_license_key", args({{"id", id}})), "E_AUTH: vault locked");
  // The database can still be queried after the key is dropped, which lets the test see that no
  // call left a trace.
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action <> 'created'"), 0);
  EXPECT_EQ(q("SELECT type IS NULL FROM licenses")[0][0], "1");
  // This repeats the listing after a full lock, and the caller gets the same message as with just
  // the key gone.
  lock_vault();
  EXPECT_EQ(err("get_licenses", args({{"tenantId", "t1"}})), "E_AUTH: vault locked");
}

TEST_F(Licenses, AKeyChangedBeforeTheWriteWritesNothing) {
  // The commands take this as their last argument and run it before the write, standing in for a
  // password change that lands in between.
  auto replace_key = [this] { **app_.field_key.lock() = core::random_key(); };
  // All optional members are spelled out, as null where unused, because this call bypasses the
  // dispatcher and its argument reader.
  Json input = {{"tenant_id", "t1"}, {"software_name", "A"}, {"license_key", "K"}, {"tenant_id", "t1"},
                {"type", nullptr},   {"expires_at", nullptr}, {"cost", nullptr},  {"cost_interval", nullptr},
                {"assigned_to", nullptr}, {"vendor", nullptr}, {"notes", nullptr}};
  const std::string kConflict =
      "E_CONFLICT: master password changed while this operation was pending — please retry";
  // The key in place at the write no longer matches the one the operation began with, so it stops
  // instead of storing text sealed under an outdated key.
  EXPECT_EQ(commands::create_license(app_, input, replace_key).error(), kConflict);
  EXPECT_EQ(n("SELECT COUNT(*) FROM licenses"), 0);
  **app_.field_key.lock() = key_;
  // The fixture's key is put back above first, because the hook left a random one in place.
  const std::string id = create_id({});
  Json change = {{"software_name", "B"}, {"license_key", "K"}, {"type", nullptr}, {"expires_at", nullptr},
                 {"cost", nullptr}, {"cost_interval", nullptr}, {"assigned_to", nullptr}, {"vendor", nullptr},
                 {"notes", nullptr}};
  EXPECT_EQ(commands::update_license(app_, id, change, replace_key).error(), kConflict);
  EXPECT_EQ(q("SELECT software_name FROM licenses")[0][0], "Office");
  EXPECT_EQ(versions(), 0);
  EXPECT_EQ(audits("updated"), 0);
}

TEST_F(Licenses, DeleteMovesTheRowToTheTrashAndRestoreBringsItBackUnchanged) {
  const std::string id = create_id({{"license_key", "K"}, {"notes", "N"}, {"cost", 3}});
  // The full row is kept as text, so that the restore can be compared column by column, blobs
  // included.
  const std::string row = row_json("licenses", id);
  EXPECT_EQ(ok("delete_license", args({{"id", id}})), nullptr);
  EXPECT_EQ(n("SELECT COUNT(*) FROM licenses"), 0);
  // The trash entry expires 30 days after the deletion; julianday differences are in days.
  EXPECT_EQ(q("SELECT entity_type, julianday(expires_at) - julianday(deleted_at) FROM trash WHERE entity_id = '" + id +
              "'")[0],
            (std::vector<std::string>{"license", "30.0"}));
  // The snapshot has to carry each column of the table, sealed ones included, or the restored row
  // would differ from the original.
  const Json snap = trash_snapshot(id);
  EXPECT_EQ(keys(snap), (std::vector<std::string>{"id", "tenant_id", "software_name", "license_key_encrypted", "type",
                                                   "expires_at", "cost", "cost_interval", "assigned_to", "vendor",
                                                   "notes", "notes_encrypted", "import_id", "sync_id",
                                                   "classification", "created_at", "updated_at"}));
  const std::string hex = snap["license_key_encrypted"];
  // Blobs are stored as hex: the one-byte key "K" seals to 28 + 1 = 29 bytes, which makes 58
  // digits, in upper case.
  EXPECT_EQ(hex.size(), 2u * (28 + 1));
  EXPECT_EQ(hex.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(q("SELECT entity_name FROM audit_log WHERE action = 'deleted' AND entity_id = '" + id + "'")[0][0],
            "Office");

  const std::string trash_id = q("SELECT id FROM trash")[0][0];
  ASSERT_TRUE(call("restore_from_trash", args({{"trashId", trash_id}})));
  EXPECT_EQ(row_json("licenses", id), row);
  // Opening the key again shows that the blob survived the trip through hex and back.
  EXPECT_EQ(ok("decrypt_license_key", args({{"id", id}})), "K");

  EXPECT_EQ(err("delete_license", args({{"id", "missing"}})), "Query returned no rows");
}

TEST_F(Licenses, AHeldLicenceIsNotDeleted) {
  const std::string id = create_id({});
  // The three holds cover ever wider scopes: this licence, its whole tenant, and, with neither
  // given, everything.
  const std::vector<std::string> holds = {
      "INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', 'license', '" +
          id + "')",
      "INSERT INTO legal_holds (id, title, hold_reason, tenant_id) VALUES ('h', 'T', 'R', 't1')",
      "INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h', 'T', 'R')",
  };
  for (const auto& hold : holds) {
    sql(hold);
    EXPECT_EQ(err("delete_license", args({{"id", id}})),
              "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted")
        << hold;
    // Each hold is removed before the next, so every scope has to block on its own and the id 'h'
    // can be used again.
    sql("DELETE FROM legal_holds");
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM licenses"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(audits("deleted"), 0);
  // The tenant hold is the same as before except for is_active = 0, so it is the flag that lets
  // the deletion through.
  sql("INSERT INTO legal_holds (id, title, hold_reason, tenant_id, is_active) VALUES ('h', 'T', 'R', 't1', 0)");
  EXPECT_EQ(ok("delete_license", args({{"id", id}})), nullptr);
}

}  // namespace
}  // namespace brisel::test
