// The contract commands through the dispatcher on a real vault; today is
// 14 December 2026 (local date).
#include "commands/contracts/contracts.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Runs the contract commands against a real vault and checks answers, stored rows, audit entries,
// versions and trash. Two things run through the tests: the next cancellation date, which is
// computed from start, term and notice period against a fixed today, and the notes, which are
// stored sealed and need the field key. The helpers fill in a tenant and a title, so a test states
// just the members it is about. Some tests plant wrong or old values by SQL first, so that a
// recomputation, a rollback or a fallback becomes visible.
class Contracts : public RecordVault {
 protected:
  // Defaults go in where a member is absent, so a test can still pass its own tenant or title. An
  // input of {} arrives as a null Json and turns into an object at the first assignment.
  Json create(Json input) {
    if (!input.contains("tenant_id")) input["tenant_id"] = "t1";
    if (!input.contains("title")) input["title"] = "Wartung";
    return ok("create_contract", args({{"input", input}}));
  }
  std::string create_id(Json input) { return create(std::move(input))["id"].get<std::string>(); }
  Json list(const std::string& tenant = "t1") { return ok("get_contracts", args({{"tenantId", tenant}})); }
  // Returns the raw Result for tests that expect a refusal.
  Result<Json> call_update(const std::string& id, Json input) {
    return call("update_contract", args({{"id", id}, {"input", std::move(input)}}));
  }
  // A failure is recorded without ending the test, and a null Json is returned so that the missing
  // value is not dereferenced.
  Json update(const std::string& id, Json input) {
    auto r = call_update(id, std::move(input));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::int64_t audits(const std::string& action) {
    return n("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'contract' AND action = '" + action + "'");
  }
  std::int64_t versions() { return n("SELECT COUNT(*) FROM entity_versions WHERE entity_type = 'contract'"); }
  // The column is pasted into the query, so an expression such as "notes IS NULL" works too. The
  // id must exist, as the first row is read unchecked.
  std::string stored(const std::string& column, const std::string& id) {
    return q("SELECT " + column + " FROM contracts WHERE id = '" + id + "'")[0][0];
  }
};

TEST_F(Contracts, CreateComputesTheNextCancellationDateAndStoresSealedNotes) {
  // Terms of 12 months from 15 January 2024 end each 15 January. The first end after today is 15
  // January 2027, and three months' notice gives 15 October 2026. That is 60 days before 14
  // December, hence -60 and "expired": the date is not pushed on to the following term.
  const Json a = create({{"type", "Service"},
                         {"provider", "Anbieter"},
                         {"start_date", "15.01.2024"},
                         {"duration_months", 12},
                         {"cancellation_months", 3},
                         {"cost", 250},
                         {"cost_interval", "monatlich"},
                         {"notes", "Kündigung per Brief"}});
  EXPECT_EQ(keys(a), (std::vector<std::string>{"id", "tenant_id", "type", "title", "provider", "start_date",
                                                "duration_months", "cancellation_months", "next_cancellation_date",
                                                "auto_renew", "cost", "cost_interval", "notes",
                                                "days_until_cancellation", "status", "created_at", "updated_at"}));
  const std::string id = a["id"];
  // The start date comes back in the form it was sent, while the computed date is in ISO form.
  EXPECT_EQ(a["start_date"], "15.01.2024");
  EXPECT_EQ(a["next_cancellation_date"], "2026-10-15");
  EXPECT_EQ(a["days_until_cancellation"], -60);
  EXPECT_EQ(a["status"], "expired");
  // The input did not mention renewal, so true is the default.
  EXPECT_EQ(a["auto_renew"], true);
  // Dumping shows the number's type: the integer 250 was sent, but cost is a real number in both
  // the answer and the table.
  EXPECT_EQ(a["cost"].dump(), "250.0");
  EXPECT_EQ(a["notes"], "Kündigung per Brief");
  EXPECT_TRUE(is_rfc3339_utc(a["created_at"])) << a["created_at"];
  EXPECT_TRUE(is_rfc3339_utc(a["updated_at"])) << a["updated_at"];
  // The plain notes column must stay NULL, since the text belongs in the sealed column alone. The
  // sync id is a value of its own, not a copy of the id.
  EXPECT_EQ(q("SELECT start_date, next_cancellation_date, auto_renew, typeof(cost), notes IS NULL, "
              "sync_id IS NOT NULL AND sync_id <> id FROM contracts WHERE id = '" + id + "'")[0],
            (std::vector<std::string>{"15.01.2024", "2026-10-15", "1", "real", "1", "1"}));
  EXPECT_EQ(opened("contracts", "notes_encrypted", id), "Kündigung per Brief");
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE action = 'created' AND entity_type = 'contract'"),
            (std::vector<std::vector<std::string>>{{id, "Wartung"}}));

  const Json listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(keys(listed[0]), keys(a));
  // The create answer has RFC 3339 stamps, but the listing returns the database's own datetime
  // form, so the two records cannot be compared as a whole.
  EXPECT_TRUE(is_sqlite_datetime(listed[0]["created_at"]));
  EXPECT_EQ(listed[0]["notes"], "Kündigung per Brief");
  EXPECT_EQ(listed[0]["days_until_cancellation"], -60);
  EXPECT_EQ(list("t2"), Json::array());
  EXPECT_EQ(list("nobody"), Json::array());
}

TEST_F(Contracts, WithoutATermThereIsNoDateAndEmptyNotesStaySealed) {
  // A term of 0 gives no date even though start and notice are present, and a contract without a
  // date counts as "green".
  const Json a = create({{"start_date", "2024-01-15"}, {"duration_months", 0}, {"cancellation_months", 3},
                         {"auto_renew", false}, {"notes", ""}});
  EXPECT_EQ(a["next_cancellation_date"], nullptr);
  EXPECT_EQ(a["days_until_cancellation"], nullptr);
  EXPECT_EQ(a["status"], "green");
  EXPECT_EQ(a["auto_renew"], false);
  EXPECT_EQ(a["notes"], "");
  const std::string id = a["id"];
  // Sealing adds 28 bytes, so empty notes are stored as 28 bytes and not as NULL. That keeps ""
  // apart from notes that were not given, which are answered as null.
  EXPECT_EQ(q("SELECT duration_months, next_cancellation_date IS NULL, auto_renew, length(notes_encrypted), "
              "notes IS NULL FROM contracts WHERE id = '" + id + "'")[0],
            (std::vector<std::string>{"0", "1", "0", "28", "1"}));
  const Json b = create({{"title", "Ohne Start"}, {"duration_months", 12}, {"cancellation_months", 1}});
  EXPECT_EQ(b["next_cancellation_date"], nullptr);
  EXPECT_EQ(b["notes"], nullptr);
  EXPECT_EQ(b["cost"], nullptr);
  EXPECT_EQ(list()[1]["notes"], "");  // both without a date: by title
}

TEST_F(Contracts, CreateRefusesOverlongTextsAndUnknownTenantsWritingNothing) {
  // Exactly 1,000,000 bytes are accepted and one more is refused, so the limit itself is included.
  const std::string mb(1'000'000, 't');
  EXPECT_EQ(create({{"title", mb}})["title"].get<std::string>().size(), 1'000'000u);
  auto input = [](Json members) {
    members["tenant_id"] = "t1";
    return args({{"input", members}});
  };
  EXPECT_EQ(err("create_contract", input({{"title", mb + "t"}})), "Feld 'title' ist zu lang (max. 1 MB)");
  // With both texts too long the title is reported, so it is checked before the notes.
  EXPECT_EQ(err("create_contract", input({{"title", mb + "t"}, {"notes", mb + "n"}})),
            "Feld 'title' ist zu lang (max. 1 MB)");
  EXPECT_EQ(err("create_contract", input({{"title", "A"}, {"notes", mb + "n"}})),
            "Feld 'notes' ist zu lang (max. 1 MB)");
  // The tenant is not looked up beforehand; the database's foreign key refuses the insert.
  EXPECT_EQ(err("create_contract", args({{"input", {{"tenant_id", "nobody"}, {"title", "A"}}}})),
            "FOREIGN KEY constraint failed");
  // The one row is the contract with the longest allowed title.
  EXPECT_EQ(n("SELECT COUNT(*) FROM contracts"), 1);
  EXPECT_EQ(audits("created"), 1);
  EXPECT_NE(err("create_contract", input({{"title", "A"}, {"duration_months", 2.5}})).find("invalid args"),
            std::string::npos);
}

TEST_F(Contracts, ListingOrderAndARowThatDoesNotFit) {
  // Rows sort by date, then by title, with missing dates last: "Strom" precedes "Telefon" on the
  // same day, and "Drucker" precedes "Internet" without one.
  sql("INSERT INTO contracts (id, tenant_id, title, next_cancellation_date) VALUES "
      "('a', 't1', 'Strom', '2027-01-15'), ('b', 't1', 'Internet', NULL), ('c', 't1', 'Alarm', '2026-12-20'), "
      "('d', 't1', 'Telefon', '2027-01-15'), ('e', 't1', 'Drucker', NULL), ('f', 't1', 'Kaputt', '2026-01-01'), "
      "('g', 't1', 'Legacy', '2026-02-01')");
  // A NULL here makes the row unreadable, so the listing skips "f" and still answers with the
  // other six.
  sql("UPDATE contracts SET auto_renew = NULL WHERE id = 'f'");
  // Notes in the plain column are answered when there is no sealed text beside them.
  sql("UPDATE contracts SET notes = 'alte Notiz', cost = 9 WHERE id = 'g'");
  const Json listed = list();
  std::vector<std::string> order;
  for (const auto& c : listed) order.push_back(c["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"g", "c", "a", "d", "e", "b"}));
  EXPECT_EQ(listed[0]["notes"], "alte Notiz");
  EXPECT_EQ(listed[0]["cost"].dump(), "9.0");
  EXPECT_EQ(listed[0]["status"], "expired");
  // From 14 to 20 December are 6 days, which is close enough for "red".
  EXPECT_EQ(listed[1]["days_until_cancellation"], 6);
  EXPECT_EQ(listed[1]["status"], "red");
  EXPECT_EQ(listed[4]["status"], "green");

  // The listing skips this row, but an update has to answer with it and so reports the error. The
  // index counts from zero in the order of the record's members, where auto_renew is the tenth.
  EXPECT_EQ(call_update("f", {{"provider", "P"}}).error(), "Invalid column type Null at index: 9, name: auto_renew");
}

// The listing is written as its text while the rows are read: byte for byte
// the dump of the records, whose members are the stored texts (that need
// escaping) and the opened notes, in the listing's order.
TEST_F(Contracts, ListingTextIsTheDumpOfTheStoredRecords) {
  const auto& texts = odd_texts();
  // Three passes over the texts. Two rows out of three get a sealed note, made from the following
  // text so that a mix-up with the title would show.
  for (std::size_t i = 0; i < 3 * texts.size(); ++i) {
    const std::string& text = texts[i % texts.size()];
    std::optional<std::vector<std::uint8_t>> sealed;
    if (i % 3 != 2) sealed = *core::encrypt_bytes(core::bytes_of(texts[(i + 1) % texts.size()]), key_);
    // The row number in front keeps ids distinct although the texts repeat. Each row also has a
    // plain "alt" note, which must lose to the sealed one where both exist. Provider, term and
    // cost switch between NULL and a value from row to row.
    ASSERT_TRUE(conn().execute(
        "INSERT INTO contracts (id, tenant_id, title, provider, duration_months, next_cancellation_date, cost, "
        "notes, notes_encrypted) VALUES (?1, 't1', ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        std::to_string(i) + text, text, i % 2 ? std::optional<std::string>(text) : std::nullopt,
        i % 2 ? std::optional<std::int64_t>(12) : std::nullopt, day_text(static_cast<int>(i % 4) * 40 - 1),
        i % 2 ? std::optional<double>(0.1 * static_cast<double>(i)) : std::nullopt, "alt " + text, sealed));
  }
  // Not UTF-8: left out.
  sql("INSERT INTO contracts (id, tenant_id, title) VALUES ('bad', 't1', CAST(x'c328' AS TEXT))");
  // Calls the command directly, because the check is about the text it writes and not just the
  // parsed records.
  const Json listed = listing_text_is_its_dump(commands::get_contracts(app_, "t1"));
  ASSERT_EQ(listed.size(), 3 * texts.size());
  for (const auto& c : listed) {
    const std::string id = c["id"];
    // The conversion stops at the first character that is not a digit, which recovers the row
    // number from the id. It works as long as none of the texts starts with a digit.
    const std::size_t i = std::stoul(id);
    const std::string& text = texts[i % texts.size()];
    EXPECT_EQ(id, std::to_string(i) + text);
    EXPECT_EQ(c["title"], text);
    EXPECT_EQ(c["notes"], i % 3 != 2 ? texts[(i + 1) % texts.size()] : "alt " + text);
  }
}

TEST_F(Contracts, AnEmptyUpdateRecomputesTheDateFromTheStoredValues) {
  const std::string id = create_id({{"start_date", "2024-01-15"}, {"duration_months", 12}, {"cancellation_months", 3}});
  // A wrong date and an old stamp are planted so that both changes can be seen. With no members
  // given the update still recomputes the date, renews the stamp and writes an audit entry, but it
  // records no version.
  sql("UPDATE contracts SET next_cancellation_date = '2020-01-01', updated_at = '2000-01-01 00:00:00'");
  const Json a = update(id, Json::object());
  EXPECT_EQ(a["next_cancellation_date"], "2026-10-15");
  EXPECT_NE(a["updated_at"], "2000-01-01 00:00:00");
  EXPECT_EQ(versions(), 0);
  EXPECT_EQ(audits("updated"), 1);
  EXPECT_EQ(q("SELECT entity_name FROM audit_log WHERE action = 'updated'")[0][0], "");
}

TEST_F(Contracts, UpdateWritesTheGivenMembersAfterOneVersion) {
  const std::string id = create_id({{"start_date", "2024-01-15"}, {"duration_months", 12}, {"cancellation_months", 3},
                                    {"notes", "alt"}});
  // Puts a plain note beside the sealed one. Writing new notes must clear it, and the version
  // snapshot taken beforehand must still show it.
  sql("UPDATE contracts SET notes = 'legacy' WHERE id = '" + id + "'");
  const Json a = update(id, {{"type", "Miete"}, {"cost", 12}, {"notes", "neu"}, {"tenant_id", "t2"}});
  EXPECT_EQ(a["type"], "Miete");
  EXPECT_EQ(a["cost"].dump(), "12.0");
  EXPECT_EQ(a["notes"], "neu");
  // The tenant cannot be changed by an update: the member is ignored and does not appear among the
  // changed fields either.
  EXPECT_EQ(a["tenant_id"], "t1");
  EXPECT_EQ(stored("notes IS NULL", id), "1");
  EXPECT_EQ(opened("contracts", "notes_encrypted", id), "neu");
  auto v = q("SELECT changed_fields, snapshot FROM entity_versions WHERE entity_id = '" + id + "'");
  // Three changed members share one version instead of making one each.
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0][0], "type,cost,notes");
  EXPECT_EQ(Json::parse(v[0][1])["notes"], "legacy");

  // A new start and term move the date; a term of 0 clears it.
  const Json b = update(id, {{"start_date", "1.1.2026"}, {"duration_months", 6}, {"cancellation_months", 1},
                             {"auto_renew", false}});
  // Terms of six months from 1 January 2026 end on 1 July and on 1 January 2027. One month before
  // the latter is 1 December, 13 days before today.
  EXPECT_EQ(b["next_cancellation_date"], "2026-12-01");
  EXPECT_EQ(b["days_until_cancellation"], -13);
  EXPECT_EQ(b["auto_renew"], false);
  EXPECT_EQ(stored("auto_renew", id), "0");
  EXPECT_EQ(q("SELECT changed_fields FROM entity_versions WHERE version = 2")[0][0],
            "start_date,duration_months,cancellation_months,auto_renew");
  const Json c = update(id, {{"duration_months", 0}});
  EXPECT_EQ(c["duration_months"], 0);
  EXPECT_EQ(c["next_cancellation_date"], nullptr);
  EXPECT_EQ(stored("next_cancellation_date IS NULL", id), "1");
  EXPECT_EQ(audits("updated"), 3);
}

TEST_F(Contracts, AFailingStatementOrAnUnknownIdLeavesEverythingAsBefore) {
  const std::string id = create_id({{"start_date", "2024-01-15"}, {"duration_months", 12}, {"cancellation_months", 3}});
  // The planted date would be replaced by a recomputation, so an unchanged row also proves that
  // this step was undone.
  sql("UPDATE contracts SET next_cancellation_date = '2020-01-01'");
  const std::string row = row_json("contracts", id);
  sql("CREATE TRIGGER refuse_cost BEFORE UPDATE OF cost ON contracts BEGIN SELECT RAISE(ABORT, 'forced'); END");
  EXPECT_EQ(call_update(id, {{"title", "Neu"}, {"cost", 1}, {"notes", "N"}}).error(), "forced");
  EXPECT_EQ(row_json("contracts", id), row);
  EXPECT_EQ(versions(), 0);
  EXPECT_EQ(audits("updated"), 0);

  // An unknown id fails with or without members, and it leaves neither a version nor an audit
  // entry.
  EXPECT_EQ(call_update("missing", {{"title", "X"}}).error(), "Query returned no rows");
  EXPECT_EQ(call_update("missing", Json::object()).error(), "Query returned no rows");
  EXPECT_EQ(versions(), 0);
  EXPECT_EQ(audits("updated"), 0);
}

TEST_F(Contracts, LockedVault) {
  const std::string id = create_id({});
  // Takes away the field key but leaves the database open, which is why the rows can still be read
  // below.
  drop_field_key();
  EXPECT_EQ(err("get_contracts", args({{"tenantId", "t1"}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("create_contract", args({{"input", {{"tenant_id", "t1"}, {"title", "A"}}}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("delete_contract", args({{"id", id}})), "E_AUTH: vault locked");
  // New notes need the key before anything is written …
  EXPECT_EQ(err("update_contract", args({{"id", id}, {"input", {{"title", "T"}, {"notes", "N"}}}})),
            "E_AUTH: vault locked");
  EXPECT_EQ(stored("title", id), "Wartung");
  // … other members are written, and only the answer needs the key.
  EXPECT_EQ(err("update_contract", args({{"id", id}, {"input", {{"title", "T"}}}})), "E_AUTH: vault locked");
  // The caller got an error, yet the title is stored and audited, so an error from this command
  // does not prove that nothing was written.
  EXPECT_EQ(stored("title", id), "T");
  EXPECT_EQ(audits("updated"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM contracts"), 1);
}

TEST_F(Contracts, AKeyChangedBeforeTheWriteWritesNothing) {
  // Passed to the command as a hook that runs before its write. It swaps the field key, so notes
  // sealed with the earlier key would no longer open; the command has to notice this and stop.
  auto replace_key = [this] { **app_.field_key.lock() = core::random_key(); };
  const Json input = {{"tenant_id", "t1"},  {"type", nullptr},          {"title", "A"},
                      {"provider", nullptr}, {"start_date", nullptr},   {"duration_months", nullptr},
                      {"cancellation_months", nullptr}, {"auto_renew", nullptr}, {"cost", nullptr},
                      {"cost_interval", nullptr}, {"notes", "N"}};
  const std::string kConflict =
      "E_CONFLICT: master password changed while this operation was pending — please retry";
  EXPECT_EQ(commands::create_contract(app_, input, replace_key).error(), kConflict);
  EXPECT_EQ(n("SELECT COUNT(*) FROM contracts"), 0);
  **app_.field_key.lock() = key_;
  const std::string id = create_id({});
  const Json change = {{"type", nullptr},     {"title", "B"},        {"provider", nullptr},
                       {"start_date", nullptr}, {"duration_months", nullptr}, {"cancellation_months", nullptr},
                       {"auto_renew", nullptr}, {"cost", nullptr},    {"cost_interval", nullptr},
                       {"notes", "N"}};
  // The title needs no key, but it is held back together with the notes, and no version is left
  // behind.
  EXPECT_EQ(commands::update_contract(app_, id, change, replace_key).error(), kConflict);
  EXPECT_EQ(stored("title", id), "Wartung");
  EXPECT_EQ(versions(), 0);
}

TEST_F(Contracts, DeleteMovesTheRowToTheTrashAndRestoreBringsItBackUnchanged) {
  const std::string id = create_id({{"start_date", "2024-01-15"}, {"duration_months", 12}, {"cancellation_months", 3},
                                    {"notes", "N"}});
  const std::string row = row_json("contracts", id);
  EXPECT_EQ(ok("delete_contract", args({{"id", id}})), nullptr);
  EXPECT_EQ(n("SELECT COUNT(*) FROM contracts"), 0);
  // The trash keeps a contract for 30 days; the difference is a real number and therefore reads
  // "30.0".
  EXPECT_EQ(q("SELECT entity_type, julianday(expires_at) - julianday(deleted_at) FROM trash WHERE entity_id = '" + id +
              "'")[0],
            (std::vector<std::string>{"contract", "30.0"}));
  const Json snap = trash_snapshot(id);
  // The snapshot holds the stored columns, including ones the commands do not answer, such as
  // sync_id and vendor_id. The days left and the status are missing because they are computed on
  // reading.
  EXPECT_EQ(keys(snap), (std::vector<std::string>{"id", "tenant_id", "type", "title", "provider", "start_date",
                                                   "duration_months", "cancellation_months", "next_cancellation_date",
                                                   "auto_renew", "cost", "cost_interval", "notes", "notes_encrypted",
                                                   "import_id", "sync_id", "vendor_id", "sla_availability_percent",
                                                   "sla_response_hours", "created_at", "updated_at"}));
  const std::string hex = snap["notes_encrypted"];
  // The note "N" is one byte, plus 28 for sealing, at two hex digits per byte: 58 characters. The
  // letters among them must be capitals.
  EXPECT_EQ(hex.size(), 2u * (28 + 1));
  EXPECT_EQ(hex.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(q("SELECT entity_name FROM audit_log WHERE action = 'deleted' AND entity_id = '" + id + "'")[0][0],
            "Wartung");
  ASSERT_TRUE(call("restore_from_trash", args({{"trashId", q("SELECT id FROM trash")[0][0]}})));
  EXPECT_EQ(row_json("contracts", id), row);

  EXPECT_EQ(err("delete_contract", args({{"id", "missing"}})), "Query returned no rows");
}

TEST_F(Contracts, AHeldContractIsNotDeleted) {
  const std::string id = create_id({});
  // The holds cover this contract, its tenant and the whole vault in turn. They do not set
  // is_active, so the column's default has to make them count.
  const std::vector<std::string> holds = {
      "INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', 'contract', '" +
          id + "')",
      "INSERT INTO legal_holds (id, title, hold_reason, tenant_id) VALUES ('h', 'T', 'R', 't1')",
      "INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h', 'T', 'R')",
  };
  for (const auto& hold : holds) {
    sql(hold);
    EXPECT_EQ(err("delete_contract", args({{"id", id}})),
              "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted")
        << hold;
    // Each hold has to refuse the delete by itself, so the previous one must be gone before the
    // next round.
    sql("DELETE FROM legal_holds");
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM contracts"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(audits("deleted"), 0);
}

}  // namespace
}  // namespace brisel::test
