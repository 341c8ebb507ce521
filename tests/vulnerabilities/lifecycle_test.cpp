// The lifecycle walk of a vulnerability through the dispatcher: one step
// forward at a time, "reported" again only from the first place.
#include "commands/vulnerabilities/lifecycle.hpp"

#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Puts a vulnerability into a chosen lifecycle state, asks for a move and checks the answer, the
// stored row and the audit log together. The start state is written by SQL, which allows NULL and
// names outside the five allowed ones. A table of single moves covers allowed and refused steps; a
// second test walks one record to the end and shows which refusal comes first. The braces in this
// text mark where the rejected name goes.
constexpr const char* kInvalidStatus =
    "E_VALIDATION: invalid status: {}. Allowed: reported, verified, fixing, fix_deployed, closed";

class Lifecycle : public RecordVault {
 protected:
  // The record is created by command and its state is then overwritten directly, with a JSON null
  // becoming a NULL column. updated_at is set back to the year 2000, so a move that touches the
  // row shows, and so does one that leaves it alone.
  std::string create_with(const Json& state) {
    const std::string id =
        ok("create_vulnerability", args({{"input", {{"tenant_id", "t1"}, {"software_name", "nginx"}}}}))["id"];
    if (state.is_null()) sql("UPDATE vulnerabilities SET lifecycle_status = NULL WHERE id = '" + id + "'");
    else
      sql("UPDATE vulnerabilities SET lifecycle_status = '" + state.get<std::string>() + "' WHERE id = '" + id + "'");
    sql("UPDATE vulnerabilities SET updated_at = '2000-01-01 00:00:00' WHERE id = '" + id + "'");
    return id;
  }
  // Hands back the raw result instead of insisting on success, because the callers check refusals
  // as well as answers.
  Result<Json> move(const std::string& id, const std::string& to) {
    return call("transition_vulnerability_lifecycle", args({{"id", id}, {"newStatus", to}}));
  }
  // Swaps the two characters of the placeholder for the name, so "Verified" gives "invalid status:
  // Verified. Allowed: ...".
  static std::string invalid_status(const std::string& s) {
    std::string text = kInvalidStatus;
    return text.replace(text.find("{}"), 2, s);
  }
};

TEST_F(Lifecycle, OnlyTheNextStepIsAllowed) {
  struct Case {
    Json stored;  // null: a NULL column
    std::string to;
    std::string refusal;  // "": allowed; else the current state the message names
  };
  // NULL counts as "reported", both for the step and in the message. An unknown state such as
  // "in_review" also takes the first place, so it may move to "verified" or "reported", but
  // messages name it as stored. Staying in place is allowed for "reported" and refused for
  // "verified" and "closed".
  const Case cases[] = {
      {"reported", "verified", ""},
      {"verified", "fixing", ""},
      {"fixing", "fix_deployed", ""},
      {"fix_deployed", "closed", ""},
      {"reported", "reported", ""},
      {nullptr, "verified", ""},
      {"in_review", "verified", ""},
      {"in_review", "reported", ""},
      {"verified", "verified", "verified"},
      {"reported", "fixing", "reported"},
      {nullptr, "fixing", "reported"},
      {"fixing", "verified", "fixing"},
      {"in_review", "fix_deployed", "in_review"},
      {"closed", "reported", "closed"},
      {"closed", "closed", "closed"},
      {"closed", "verified", "closed"},
  };
  for (const auto& c : cases) {
    const std::string from = c.stored.is_null() ? "NULL" : c.stored.get<std::string>();
    SCOPED_TRACE(from + " -> " + c.to);
    const std::string id = create_with(c.stored);
    // Creating the record may have left audit entries of its own; with the log emptied, the
    // refusal branch can demand a count of zero.
    sql("DELETE FROM audit_log");
    auto r = move(id, c.to);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, Json(c.to));
      // The audit text names the state as the command reads it, so a NULL column gives "reported
      // -> verified".
      const std::string current = c.stored.is_null() ? "reported" : c.stored.get<std::string>();
      EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE action = 'lifecycle_transition' AND "
                  "entity_type = 'vulnerability'"),
                (std::vector<std::vector<std::string>>{{id, current + " -> " + c.to}}));
      // updated_at becomes the database's time (UTC), nothing else changes.
      EXPECT_EQ(q("SELECT lifecycle_status, updated_at = datetime('now') OR updated_at > datetime('now', '-5 "
                  "seconds'), compliance_level FROM vulnerabilities WHERE id = '" +
                  id + "'")[0],
                (std::vector<std::string>{c.to, "1", "unknown"}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(),
                "E_VALIDATION: invalid transition: " + c.refusal + " -> " + c.to + ". Only the next step is allowed.");
      EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log"), 0);
      // IS matches NULL as well as text. With = the rows holding NULL would not be counted and the
      // case would fail.
      EXPECT_EQ(n("SELECT COUNT(*) FROM vulnerabilities WHERE id = '" + id +
                  "' AND updated_at = '2000-01-01 00:00:00' "
                  "AND lifecycle_status IS " +
                  (c.stored.is_null() ? std::string("NULL") : "'" + from + "'")),
                1);
    }
  }
}

TEST_F(Lifecycle, TheWholeWalkAndTheRefusalsBeforeAnyDatabaseWork) {
  const std::string id = create_with("reported");
  for (const char* to : {"verified", "fixing", "fix_deployed", "closed"}) EXPECT_EQ(*move(id, to), Json(to));
  // rowid follows the order of insertion, so the four entries must read as one unbroken chain.
  EXPECT_EQ(
      q("SELECT entity_name FROM audit_log WHERE action = 'lifecycle_transition' ORDER BY rowid"),
      (std::vector<std::vector<std::string>>{
          {"reported -> verified"}, {"verified -> fixing"}, {"fixing -> fix_deployed"}, {"fix_deployed -> closed"}}));
  // The status name is valid here, so the call gets as far as looking for the record.
  EXPECT_EQ(move("missing", "verified").error(), "Query returned no rows");
  // Names compare exactly and are echoed as sent.
  for (const char* bad : {"Verified", "verified ", "<b>x</b>", ""})
    EXPECT_EQ(move(id, bad).error(), invalid_status(bad)) << bad;
  lock_vault();
  // With the vault locked, a bad name still gets its own message, so the name is checked before
  // the database is needed. A valid name then runs into the locked vault.
  EXPECT_EQ(move(id, "Verified").error(), invalid_status("Verified"));
  EXPECT_EQ(move(id, "verified").error(), "E_AUTH: database not open");
}

}  // namespace
}  // namespace brisel::test
