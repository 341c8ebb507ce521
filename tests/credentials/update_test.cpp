// update_credential: given members only, a version first, all or nothing.
#include "commands/credentials/credentials.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

// Tests change a credential through the update_credential command and then judge it by three
// traces: the returned entry, the rows in entity_versions and the rows in audit_log. Backdated
// timestamps show which updates touched the clock columns.
class Update : public CredentialTest {
 protected:
  Json update(const std::string& id, Json input) {
    return ok("update_credential", obj({{"id", id}, {"input", std::move(input)}}));
  }
  // Returns one text per stored version, oldest first, so comparing the whole vector checks the
  // number of versions as well as their contents. A NULL list appears as "<null>" and cannot be
  // mistaken for an empty one.
  std::vector<std::string> changed_fields(const std::string& id) {
    std::vector<std::string> out;
    auto st = conn().prepare("SELECT changed_fields FROM entity_versions WHERE entity_type = 'credential' AND "
                             "entity_id = ?1 ORDER BY version");
    st->bind(1, id);
    while (*st->step()) out.push_back(st->column_text(0).value_or("<null>"));
    return out;
  }
  // Counts only entries with an empty entity_name, so an audit entry that carried the credential's
  // name would make the count fall short.
  std::int64_t updated_audits(const std::string& id) {
    return count("SELECT COUNT(*) FROM audit_log WHERE action = 'updated' AND entity_type = 'credential' AND "
                 "entity_id = ?1 AND entity_name = ''",
                 id);
  }
  // The timestamps are texts to the second, so a create and an update within the same second could
  // look alike. Moving both back to the year 2000 makes a refreshed one unmistakable.
  void age(const std::string& id) {
    ASSERT_TRUE(conn().execute("UPDATE credentials SET updated_at = '2000-01-01 00:00:00', password_changed_at = "
                               "'2000-01-01 00:00:00' WHERE id = ?1",
                               id));
  }
};

TEST_F(Update, WritesTheGivenMembersAfterAVersion) {
  const std::string id = create_id(obj({{"password", "alt"}, {"port", 22}, {"tags", "a"}}));
  // Copied before the update, because the row's own sealed password is replaced and the snapshot
  // must be compared with the old bytes.
  const auto old_pw = *blob("password_encrypted", id);
  age(id);

  Json e = update(id, obj({{"name", "Neu"}, {"password", "Ganz-Neues-Passwort-2025!"}, {"tags", nullptr}}));
  // The list has password before name although the input gives name first. The null tags are
  // missing from it.
  EXPECT_EQ(changed_fields(id), std::vector<std::string>{"password,name"});
  EXPECT_EQ(e["name"], "Neu");
  EXPECT_EQ(e["tags"], "a");  // null is not given
  EXPECT_NE(e["updated_at"], "2000-01-01 00:00:00");
  EXPECT_NE(e["password_changed_at"], "2000-01-01 00:00:00");
  EXPECT_EQ(opened("password_encrypted", id), "Ganz-Neues-Passwort-2025!");
  EXPECT_GT(e["strength"].get<int>(), 50);
  // The version holds the row as it was, the sealed password as upper-case hex.
  const Json snapshot = Json::parse(*text("SELECT snapshot FROM entity_versions WHERE entity_id = ?1", id));
  EXPECT_EQ(snapshot["name"], "Router");
  std::string hex = core::hex_encode(old_pw);
  // toupper is defined only for unsigned char values and EOF, hence the cast before the call.
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(snapshot["password_encrypted"], hex);

  // The first update refreshed both timestamps, so they are set back again before checking that a
  // change of port alone leaves password_changed_at as it is.
  age(id);
  e = update(id, obj({{"port", 2222}}));
  EXPECT_EQ(changed_fields(id), (std::vector<std::string>{"password,name", "port"}));
  EXPECT_EQ(e["port"], 2222);
  EXPECT_EQ(e["password_changed_at"], "2000-01-01 00:00:00");

  // Every member at once lists them in the fixed order; empty texts are stored.
  update(id, obj({{"rotation_days", 30}, {"tags", ""}, {"username", "u"}, {"port", 1}, {"host", "h"}, {"url", ""},
                  {"type", "t"}, {"name", ""}, {"otp_secret", "JBFHX9CSUMMI2IFV"}, {"notes", "n"}, {"password", "p"}}));
  // The input order is nearly the reverse of this list, so the order cannot come from the caller.
  // The empty url, name and tags appear too: an empty text counts as given, unlike null.
  EXPECT_EQ(changed_fields(id).back(), "password,notes,otp_secret,name,type,url,host,port,username,tags,rotation_days");
  EXPECT_EQ(text("SELECT name FROM credentials WHERE id = ?1", id), "");
  // One audit entry for each of the three updates, however many members each one changed.
  EXPECT_EQ(updated_audits(id), 3);
}

TEST_F(Update, OneTimeSecretIsNormalisedOrRemoved) {
  const std::string id = create_id(obj({{"otp_secret", "JBFHX9CSUMMI2IFV"}}));
  // A blank secret is a change, not an omission: it clears the column and is listed in the
  // version, whereas null would leave the stored secret alone.
  Json e = update(id, obj({{"otp_secret", "   "}}));
  EXPECT_EQ(e["has_otp"], false);
  EXPECT_FALSE(blob("otp_secret_encrypted", id));
  EXPECT_EQ(changed_fields(id), std::vector<std::string>{"otp_secret"});

  // The secret is taken out of the URI, with its plus signs, hyphens and %20 dropped and its
  // letters raised to upper case.
  e = update(id, obj({{"otp_secret", "otpauth://totp/ACME:bob?secret=gezd+gnbv-gy3t%20qojq+gezd+gnbv+gy3t+qojq&"
                                     "issuer=ACME&digits=8&period=60&algorithm=SHA256"}}));
  EXPECT_EQ(e["has_otp"], true);
  EXPECT_EQ(opened("otp_secret_encrypted", id), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  const auto at = [] { return std::chrono::sys_seconds(std::chrono::seconds(59)); };
  // At 59 seconds a 30-second period gives counter 59 / 30 = 1, whose six-digit SHA-1 code for
  // this secret is 287082. The URI's eight digits, 60-second period and SHA256 therefore have no
  // effect on the code.
  EXPECT_EQ((*commands::get_otp_code(app_, id, at))["code"], "287082");
}

TEST_F(Update, EmptyInputAndUnknownIdsAreAuditedOnly) {
  const std::string id = create_id();
  age(id);
  // With no member given there is nothing to version and updated_at stays put, yet the call still
  // leaves an audit entry.
  const Json e = update(id, Json::object());
  EXPECT_EQ(e["updated_at"], "2000-01-01 00:00:00");
  EXPECT_TRUE(changed_fields(id).empty());
  EXPECT_EQ(updated_audits(id), 1);

  EXPECT_EQ(err("update_credential", obj({{"id", "gibt-es-nicht"}, {"input", obj({{"name", "x"}})}})),
            "Query returned no rows");
  // The audit entry for an unknown id survives although the command returns an error, in contrast
  // to the failures in the next test, which leave none.
  EXPECT_EQ(updated_audits("gibt-es-nicht"), 1);
  EXPECT_TRUE(changed_fields("gibt-es-nicht").empty());
}

TEST_F(Update, AFailureWritesNothing) {
  const std::string id = create_id(obj({{"password", "alt"}, {"notes", "alte Notiz"}}));
  update(id, obj({{"name", "Erste Änderung"}}));
  // The state is captured after one successful update, so there is already a version and an audit
  // entry that a faulty rollback could disturb. The comparisons at the end cover all three
  // failures together.
  const auto before = row_of(id);
  const auto versions = changed_fields(id);
  const std::int64_t audits = count("SELECT COUNT(*) FROM audit_log");

  // An invalid one-time secret beside a new password: refused before any write.
  EXPECT_EQ(err("update_credential", obj({{"id", id}, {"input", obj({{"password", "neu"}, {"otp_secret", "ABC"}})}})),
            "E_VALIDATION: otp secret too short");
  // A later statement that fails takes the version and the earlier fields with it.
  ASSERT_TRUE(conn().exec("CREATE TRIGGER no_tags BEFORE UPDATE OF tags ON credentials BEGIN SELECT RAISE(ABORT, "
                          "'tags gesperrt'); END"));
  // The trigger fires only for an UPDATE that names tags, so the failure comes from inside the
  // database after the input has been accepted.
  EXPECT_EQ(err("update_credential", obj({{"id", id}, {"input", obj({{"password", "neu"}, {"tags", "x"}})}})),
            "tags gesperrt");
  // A field key replaced meanwhile is a conflict.
  const core::Key32 replacement = core::random_key();
  // The nulls count as not given, which leaves password as the only change.
  Json in = obj({{"password", "neu"}});
  for (const char* m : {"name", "type", "url", "host", "port", "username", "notes", "tags", "rotation_days",
                        "otp_secret"})
    in[m] = nullptr;
  // Called directly rather than by command name, because the test needs the callback to swap the
  // field key while the update is under way.
  EXPECT_EQ(commands::update_credential(app_, id, in, [&] { **app_.field_key.lock() = replacement; }).error(),
            kKeyChanged);
  **app_.field_key.lock() = key_;

  EXPECT_EQ(row_of(id), before);
  EXPECT_EQ(changed_fields(id), versions);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), audits);
  // Opening the password with the original key shows that it is neither the new text nor sealed
  // under the replacement key.
  EXPECT_EQ(ok("decrypt_password", obj({{"id", id}})), "alt");
}

TEST_F(Update, NoLengthLimitAndStrictArguments) {
  const std::string id = create_id();
  // One character more than a million, to catch a limit set at that round number.
  const std::string big(1'000'001, 'n');
  update(id, obj({{"notes", big}}));
  EXPECT_EQ(opened("notes_encrypted", id)->size(), big.size());
  // 2147483648 is one more than a signed 32-bit integer can hold; it has to be refused, not
  // wrapped to a negative port. The fraction below must likewise be refused, not cut to 1.
  EXPECT_NE(err("update_credential", obj({{"id", id}, {"input", obj({{"port", 2147483648LL}})}})).find("invalid args"),
            std::string::npos);
  EXPECT_NE(err("update_credential", obj({{"id", id}, {"input", obj({{"rotation_days", 1.5}})}})).find("invalid args"),
            std::string::npos);
  // Only the notes update left a version; the two refused calls added none.
  EXPECT_EQ(changed_fields(id), std::vector<std::string>{"notes"});
}

}  // namespace
}  // namespace brisel::test
