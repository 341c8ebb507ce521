// Credential records through the dispatcher on a real vault: the entry, the
// listing, create and its refusals.
#include "commands/credentials/credentials.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using Records = CredentialTest;

// No name is passed here, yet the audit row further down is found under 'Router', so the create
// helper supplies that name when a test leaves it out. The returned entry is then checked three
// ways: against the listing, against the opened blobs and against the audit log.
TEST_F(Records, EntryCarriesTwentyOneMembersAndNoSecret) {
  const Json e = create(obj({{"type", "ssh"}, {"url", "https://r.example"}, {"host", "r1"}, {"port", 22},
                             {"username", "admin"}, {"password", "S3cret-Passw0rd!"}, {"notes", "Notiz zum Router"},
                             {"tags", "netz"}, {"rotation_days", 90}, {"otp_secret", "jbsw y3dp-ehpk 3pxp"}}));
  // The keys are collected in iteration order and compared as a vector, so a member that is added,
  // dropped, renamed or moved fails the test.
  std::vector<std::string> members;
  for (auto it = e.begin(); it != e.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"id",
                                               "tenant_id",
                                               "name",
                                               "type",
                                               "url",
                                               "host",
                                               "port",
                                               "username",
                                               "has_password",
                                               "has_otp",
                                               "notes_preview",
                                               "tags",
                                               "strength",
                                               "password_changed_at",
                                               "rotation_days",
                                               "last_used",
                                               "encryption_algorithm",
                                               "last_crypto_review",
                                               "created_at",
                                               "updated_at",
                                               "classification"}));
  const std::string id = e["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(e["tenant_id"], kTenant);
  EXPECT_EQ(e["port"], 22);
  EXPECT_EQ(e["has_password"], true);
  EXPECT_EQ(e["has_otp"], true);
  EXPECT_EQ(e["notes_preview"], "Notiz zum Router");
  EXPECT_TRUE(e["strength"].is_number_integer());
  EXPECT_EQ(e["rotation_days"], 90);
  EXPECT_EQ(e["last_used"], nullptr);
  EXPECT_EQ(e["encryption_algorithm"], "AES-256-GCM");
  EXPECT_TRUE(e["password_changed_at"].is_string());
  EXPECT_EQ(e["created_at"], e["updated_at"]);
  EXPECT_EQ(e["classification"], "confidential");

  // The listing answers the same entry; no secret appears in either answer.
  const Json list = ok("get_credentials", obj({{"tenantId", kTenant}}));
  ASSERT_EQ(list.size(), 1u);
  // Whole entries are compared, so create and the listing must agree on each member. It also lets
  // the search for secrets in the list stand for the created entry too.
  EXPECT_EQ(list[0], e);
  // The one-time secret is searched for in its stored spelling. The typed one, with its spaces,
  // hyphen and small letters, would not match a leak of the normalised value.
  for (const char* secret : {"S3cret-Passw0rd!", "JBFHX9CSUMMI2IFV"})
    EXPECT_EQ(list.dump().find(secret), std::string::npos) << secret;

  // Stored: only the sealed secrets, the one-time secret normalised; a sync id.
  EXPECT_EQ(opened("password_encrypted", id), "S3cret-Passw0rd!");
  // The entry above shows only a preview of the notes; here the blob is opened to prove that the
  // full text was sealed for this id.
  EXPECT_EQ(opened("notes_encrypted", id), "Notiz zum Router");
  EXPECT_EQ(opened("otp_secret_encrypted", id), "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(text("SELECT sync_id FROM credentials WHERE id = ?1", id)->size(), 36u);
  EXPECT_EQ(text("SELECT classification FROM credentials WHERE id = ?1", id), "confidential");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'created' AND entity_type = 'credential' AND "
                  "entity_id = ?1 AND entity_name = 'Router'",
                  id),
            1);
}

// Separates three kinds of input: a member given as an empty string, one given as null and one
// left out. Password and notes keep the empty string as a value, while a one-time secret of blanks
// counts as absent.
TEST_F(Records, AbsentAndEmptyMembers) {
  // An empty password is still a password: sealed (28 bytes) and scored.
  const Json empty = create(obj({{"name", "Leer"}, {"password", ""}, {"notes", ""}, {"otp_secret", "   "}}));
  EXPECT_EQ(empty["has_password"], true);
  EXPECT_TRUE(empty["strength"].is_number_integer());
  // AES-GCM ciphertext is as long as its plaintext, so an empty password adds 0 bytes to the usual
  // 12-byte nonce and 16-byte tag: 12 + 0 + 16 = 28. The blob is therefore present and not NULL,
  // which is what has_password depends on.
  EXPECT_EQ(blob("password_encrypted", empty["id"])->size(), 28u);
  EXPECT_EQ(empty["notes_preview"], "");
  EXPECT_EQ(empty["has_otp"], false);
  // Three blanks normalise to nothing, so no blob is stored at all, unlike the empty password, and
  // has_otp stays false.
  EXPECT_FALSE(blob("otp_secret_encrypted", empty["id"]));

  // An explicit null port comes back as null. Of the members left out, rotation_days falls back to
  // 0, while strength and notes_preview stay null. password_changed_at is set even though there is
  // no password.
  const Json none = create(obj({{"name", "Nichts"}, {"port", nullptr}}));
  EXPECT_EQ(none["has_password"], false);
  EXPECT_EQ(none["strength"], nullptr);
  EXPECT_TRUE(none["password_changed_at"].is_string());
  EXPECT_EQ(none["rotation_days"], 0);
  EXPECT_EQ(none["port"], nullptr);
  EXPECT_EQ(none["notes_preview"], nullptr);

  // The input as an array of its twelve members in declaration order.
  const Json arr = ok("create_credential",
                      obj({{"input", Json::array({kTenant, "Als Liste", "web", nullptr, "h", 8080, "u", "pw", nullptr,
                                                  nullptr, 7, nullptr})}}));
  // Positions decide the meaning here: 8080 is sixth and becomes the port, 7 is eleventh and
  // becomes rotation_days. Inserting or reordering a member of the input shifts the ones behind it
  // for callers that send arrays.
  EXPECT_EQ(arr["name"], "Als Liste");
  EXPECT_EQ(arr["port"], 8080);
  EXPECT_EQ(arr["rotation_days"], 7);
  // Two elements instead of twelve are refused with an error that names the input type; the
  // missing ones are not filled with nulls.
  EXPECT_NE(err("create_credential", obj({{"input", Json::array({kTenant, "kurz"})}})).find("CreateCredentialInput"),
            std::string::npos);
  // 2147483648 is one above the largest signed 32-bit value, 2147483647. It must be refused while
  // the arguments are read, not wrapped round to a negative port.
  EXPECT_NE(err("create_credential", obj({{"input", obj({{"tenant_id", kTenant}, {"name", "x"}, {"port", 2147483648LL}})}}))
                .find("invalid args `input`"),
            std::string::npos);
}

// Credentials with a last_used date come first, newest date leading; the others follow by name. An
// unknown tenant gets an empty list, not an error.
TEST_F(Records, ListOrdersUsedFirstThenNamesInByteOrder) {
  EXPECT_EQ(ok("get_credentials", obj({{"tenantId", kTenant}})), Json::array());
  EXPECT_EQ(ok("get_credentials", obj({{"tenantId", "gibt-es-nicht"}})), Json::array());
  const std::string a = create_id(obj({{"name", "alpha"}}));
  const std::string b = create_id(obj({{"name", "Beta"}}));
  const std::string old_use = create_id(obj({{"name", "zeta"}}));
  const std::string new_use = create_id(obj({{"name", "omega"}}));
  // The dates are written by SQL so that they are fixed and well apart. Stamping them through
  // reveals would make the order depend on the clock.
  ASSERT_TRUE(conn().execute("UPDATE credentials SET last_used = '2025-01-01 10:00:00' WHERE id = ?1", old_use));
  ASSERT_TRUE(conn().execute("UPDATE credentials SET last_used = '2025-06-01 10:00:00' WHERE id = ?1", new_use));
  // Another tenant's credential stays out; an unreadable row is left out.
  ASSERT_TRUE(conn().exec("INSERT INTO tenants (id, name) VALUES ('t-2', 'Andere')"));
  ASSERT_TRUE(conn().exec("INSERT INTO credentials (id, tenant_id, name) VALUES ('fremd', 't-2', 'Fremd')"));
  // SQLite keeps a text that it cannot convert in a numeric column, so this row exists but its
  // port cannot be read as a number. The listing must drop this one row and still answer the rest.
  ASSERT_TRUE(conn().exec("INSERT INTO credentials (id, tenant_id, name, port) VALUES ('kaputt', 't-1', 'Kaputt', "
                          "'kein Port')"));
  std::vector<std::string> order;
  for (const auto& e : ok("get_credentials", obj({{"tenantId", kTenant}}))) order.push_back(e["id"]);
  // June comes before January, then the two unused ones: 'B' (0x42) sorts before 'a' (0x61), so
  // Beta precedes alpha. A comparison that ignores case would swap them.
  EXPECT_EQ(order, (std::vector<std::string>{new_use, old_use, b, a}));
}

// The listing sorts after reading; the order is the one the statement's
// ORDER BY gave, over used and never-used rows, shared dates, and names that
// differ in case, umlauts and digits.
TEST_F(Records, ListOrderMatchesTheOrderBySql) {
  // Chosen to tell byte order from other orders: "10" sorts before "9", capitals before small
  // letters, the umlaut (0xC3) after all ASCII letters, and the empty name before everything.
  const char* const kNames[] = {"alpha", "Alpha", "\xC3\x84rger", "zeta", "Zeta", "10", "9", ""};
  // The last value is a bare date. As a prefix of the two June timestamps it sorts below them, so
  // with dates descending its rows come after theirs.
  const char* const kUsed[] = {nullptr, "2025-01-01 10:00:00", "2025-06-01 10:00:00", "2025-06-01 10:00:01",
                               "2025-06-01"};
  // 5 dates and 8 names share no factor, so the first 40 rounds meet each pair once. From 40 on
  // the pairs repeat, and the number appended keeps the names apart: i = 0 gives "alpha" without a
  // date, i = 40 gives "alpha40" without a date.
  for (int i = 0; i < 80; ++i) {
    const char* used = kUsed[i % 5];
    // Names are unique per date, so the SQL order has no ties left to chance.
    const std::string name = std::string(kNames[i % 8]) + (i < 40 ? "" : std::to_string(i));
    // Without a date the column is left out of the insert and stays NULL. These rows exercise the
    // NULLS LAST part of the order.
    if (used) {
      ASSERT_TRUE(conn().execute("INSERT INTO credentials (id, tenant_id, name, last_used) VALUES (?1, ?2, ?3, ?4)",
                                 "c" + std::to_string(i), kTenant, name, std::string(used)));
    } else {
      ASSERT_TRUE(conn().execute("INSERT INTO credentials (id, tenant_id, name) VALUES (?1, ?2, ?3)",
                                 "c" + std::to_string(i), kTenant, name));
    }
  }
  std::vector<std::string> expected;
  // The database itself supplies the expected order, so the test holds no second copy of the
  // sorting rule that could drift.
  auto st =
      conn().prepare("SELECT id FROM credentials WHERE tenant_id = ?1 ORDER BY last_used DESC NULLS LAST, name ASC");
  ASSERT_TRUE(st);
  st->bind(1, std::string_view(kTenant));
  for (;;) {
    // The outer result tells of an SQL error, the inner bool of a further row. Checking the error
    // first keeps a failed step from passing as the end of the rows.
    auto row = st->step();
    ASSERT_TRUE(row);
    if (!*row) break;
    expected.push_back(*st->column_text(0));
  }
  std::vector<std::string> listed;
  for (const auto& e : ok("get_credentials", obj({{"tenantId", kTenant}}))) listed.push_back(e["id"]);
  EXPECT_EQ(listed, expected);
}

// The preview is cut after 100 characters, not bytes, and "..." is added only when something was
// cut off.
TEST_F(Records, NotesPreview) {
  const core::Key32 other = core::random_key();
  const std::string two_byte(200, '\0');
  std::string umlauts;
  // Each turn adds two bytes, so 100 characters make 200 bytes. A limit counted in bytes would cut
  // this text after 50 characters, and an odd cut would split one.
  for (int i = 0; i < 100; ++i) umlauts += "\xC3\xA4";  // ä
  struct Case {
    const char* what;
    // An empty optional leaves the key out of the input altogether. That is a different case from
    // the empty string: the first gives a null preview, the second "".
    std::optional<std::string> notes;
    Json preview;
  } cases[] = {
      {"100 characters", std::string(100, 'x'), std::string(100, 'x')},
      {"101 characters", std::string(101, 'x'), std::string(100, 'x') + "..."},
      {"100 two-byte characters", umlauts, umlauts},
      {"101 two-byte characters", umlauts + "\xC3\xB6", umlauts + "..."},
      {"empty", std::string(), ""},
      {"none", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    Json in = obj({{"name", c.what}});
    if (c.notes) in["notes"] = *c.notes;
    EXPECT_EQ(create(in)["notes_preview"], c.preview) << c.what;
  }
  // Notes sealed under another vault's key, or not UTF-8: no preview, no error.
  const std::string foreign = create_id(obj({{"name", "fremd"}, {"notes", "x"}}));
  // The row is first created with readable notes and then overwritten, since create seals under
  // the vault's own key only.
  ASSERT_TRUE(conn().execute("UPDATE credentials SET notes_encrypted = ?1 WHERE id = ?2", seal("geheim", other), foreign));
  const std::string latin1 = create_id(obj({{"name", "latin1"}, {"notes", "x"}}));
  // 0xE4 is ä in Latin-1, but in UTF-8 it opens a three-byte sequence that never follows. The blob
  // opens correctly and the text is still unusable, a different failure from the wrong key above.
  ASSERT_TRUE(conn().execute("UPDATE credentials SET notes_encrypted = ?1 WHERE id = ?2", seal("\xE4", key_), latin1));
  for (const auto& e : ok("get_credentials", obj({{"tenantId", kTenant}})))
    if (e["id"] == foreign || e["id"] == latin1) {
      EXPECT_EQ(e["notes_preview"], nullptr) << e["name"];
    }
}

TEST_F(Records, CreateRefusalsWriteNothing) {
  const std::string mb(1'000'000, 'n');
  // Exactly 1,000,000 bytes are still accepted: the limit is a decimal megabyte and inclusive. The
  // refusals below add a single byte to it.
  EXPECT_EQ(create(obj({{"name", mb}}))["name"].get<std::string>().size(), 1'000'000u);
  // Both counts are taken after the successful create, so they include its rows, and the refusals
  // must leave them unchanged.
  const std::int64_t rows = count("SELECT COUNT(*) FROM credentials");
  const std::int64_t audits = count("SELECT COUNT(*) FROM audit_log");
  // Lays the given members over an input that is otherwise valid, so the refusal can only come
  // from what the caller changed.
  auto refused = [&](Json in) {
    Json full = obj({{"tenant_id", kTenant}, {"name", "Router"}});
    for (auto it = in.begin(); it != in.end(); ++it) full[it.key()] = it.value();
    return err("create_credential", obj({{"input", full}}));
  };
  EXPECT_EQ(refused(obj({{"name", mb + "n"}})), "Feld 'name' ist zu lang (max. 1 MB)");
  // With several members too long, one error is answered, by a fixed order of checks: name before
  // notes, and in the next case notes before url, although url stands earlier in the input.
  EXPECT_EQ(refused(obj({{"name", mb + "n"}, {"notes", mb + "n"}})), "Feld 'name' ist zu lang (max. 1 MB)");
  EXPECT_EQ(refused(obj({{"notes", mb + "n"}, {"url", mb + "n"}})), "Feld 'notes' ist zu lang (max. 1 MB)");
  EXPECT_EQ(refused(obj({{"url", mb + "n"}})), "Feld 'url' ist zu lang (max. 1 MB)");
  // An unknown tenant is caught by the database's foreign key, and its message reaches the caller
  // unchanged.
  EXPECT_EQ(refused(obj({{"tenant_id", "gibt-es-nicht"}})), "FOREIGN KEY constraint failed");
  // Twelve letters, all of them in the Base32 alphabet, so the length alone is at fault. The next
  // one has 16 signs and fails over its content instead.
  EXPECT_EQ(refused(obj({{"otp_secret", "ABCDEFGHIJKL"}})), "E_VALIDATION: otp secret too short");
  EXPECT_EQ(refused(obj({{"otp_secret", "JBSWY3DPEHPK3PX="}})), "E_VALIDATION: otp secret is not valid Base32");
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials"), rows);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), audits);
}

TEST_F(Records, LockedVaultAnswersBeforeTouchingTheDatabase) {
  const std::string id = create_id(obj({{"password", "pw"}, {"notes", "n"}}));
  // The database stays open and only the key goes, so every command below could still reach the
  // rows if it did not ask for the key first.
  drop_field_key();
  const std::int64_t audits = count("SELECT COUNT(*) FROM audit_log");
  const std::pair<const char*, Json> calls[] = {
      {"get_credentials", obj({{"tenantId", kTenant}})},
      {"create_credential", obj({{"input", obj({{"tenant_id", kTenant}, {"name", "x"}})}})},
      {"delete_credential", obj({{"id", id}})},
      {"decrypt_password", obj({{"id", id}})},
      {"decrypt_notes", obj({{"id", id}})},
      {"update_credential", obj({{"id", id}, {"input", obj({{"name", "neu"}})}})},
      {"get_otp_code", obj({{"id", id}})},
  };
  // The commands that write are in the list too: had they run, the row count, the name or the
  // audit count checked below would differ.
  for (const auto& [cmd, payload] : calls) EXPECT_EQ(err(cmd, payload), "E_AUTH: vault locked") << cmd;
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), audits);
  EXPECT_EQ(count("SELECT COUNT(*) FROM field_access_log"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials"), 1);
  EXPECT_EQ(text("SELECT name FROM credentials WHERE id = ?1", id), "Router");

  // With no database at all, the same commands answer that first.
  **app_.field_key.lock() = key_;
  // The key is back in place here, so the refusal can only come from the closed database.
  close_vault();
  EXPECT_EQ(err("get_credentials", obj({{"tenantId", kTenant}})), "E_AUTH: database not open");
}

// Calls the command directly, past the dispatcher, because only there can the test pass a callback
// that swaps the key while the create is under way.
TEST_F(Records, KeyReplacedBeforeTheWriteIsAConflict) {
  const std::int64_t audits = count("SELECT COUNT(*) FROM audit_log");
  const core::Key32 replacement = core::random_key();
  auto replace = [&] { **app_.field_key.lock() = replacement; };
  Json in = obj({{"tenant_id", kTenant}, {"name", "x"}, {"type", nullptr}, {"url", nullptr}, {"host", nullptr},
                 {"port", nullptr}, {"username", nullptr}, {"password", "pw"}, {"notes", nullptr}, {"tags", nullptr},
                 {"rotation_days", nullptr}, {"otp_secret", nullptr}});
  // A password sealed under the old key could not be opened with the new one. The command must
  // therefore notice the change and give up, leaving neither a credential nor an audit row.
  EXPECT_EQ(commands::create_credential(app_, in, replace).error(), kKeyChanged);
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), audits);
}

}  // namespace
}  // namespace brisel::test
