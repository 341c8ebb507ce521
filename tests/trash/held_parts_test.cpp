// A hold on a row embedded in a record (an assessment, a disclosure, a
// message or attachment of a ticket) keeps the whole record: its owner's
// delete is refused, and once the owner lies in the trash, its entry is
// neither purged nor emptied while the part is held.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "commands/audit/legal_hold.hpp"
#include "commands/tenants/tenants.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

struct HeldPart {
  const char* what;
  const char* command;  // the owner's delete, called with {"id": owner}
  const char* owner;
  const char* owner_table;
  std::vector<const char*> inserts;  // beside tenant t1
  const char* part_type;             // the hold names ('part_type', 'p')
  const char* part_table;
  // The trash entry the delete leaves with the part embedded in it; "" where
  // the part goes with the owner at once.
  const char* entry = "";
  std::string_view refusal = commands::kLegalHoldRefusal;
};

// gtest names a case by its words, not its bytes.
void PrintTo(const HeldPart& part, std::ostream* os) { *os << part.what; }

const char* const kTicket = "INSERT INTO tickets (id, tenant_id, subject) VALUES ('k1', 't1', 'Ausfall')";
const char* const kMessage = "INSERT INTO ticket_messages (id, ticket_id, body_text) VALUES ('m1', 'k1', 'Hallo')";
const char* const kVulnerability =
    "INSERT INTO vulnerabilities (id, tenant_id, software_name) VALUES ('vu1', 't1', 'exim')";
const char* const kDisclosure =
    "INSERT INTO vulnerability_disclosures (id, vulnerability_id, disclosed_to) VALUES ('p', 'vu1', 'CERT')";
const char* const kAttachment =
    "INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path) VALUES ('p', 'ticket_message', 'm1', "
    "'log.txt', 'attachments/log.txt')";

const HeldPart kParts[] = {
    {"ai system",
     "delete_ai_system",
     "ai1",
     "ai_systems",
     {"INSERT INTO ai_systems (id, name, purpose) VALUES ('ai1', 'Scoring', 'Bonitaet')",
      "INSERT INTO ai_risk_assessments (id, ai_system_id, risk_category) VALUES ('p', 'ai1', 'bias')"},
     "ai_risk_assessment",
     "ai_risk_assessments"},
    {"vendor",
     "delete_vendor",
     "v1",
     "vendors",
     {"INSERT INTO vendors (id, name) VALUES ('v1', 'Hoster')",
      "INSERT INTO vendor_assessments (id, vendor_id, category) VALUES ('p', 'v1', 'Security')"},
     "vendor_assessment",
     "vendor_assessments",
     "v1"},
    {"vulnerability",
     "delete_vulnerability",
     "vu1",
     "vulnerabilities",
     {kVulnerability, kDisclosure},
     "vulnerability_disclosure",
     "vulnerability_disclosures",
     "vu1"},
    {"ticket by its message",
     "delete_ticket",
     "k1",
     "tickets",
     {kTicket, "INSERT INTO ticket_messages (id, ticket_id, body_text) VALUES ('p', 'k1', 'Hallo')"},
     "ticket_message",
     "ticket_messages",
     "k1"},
    {"ticket by an attachment",
     "delete_ticket",
     "k1",
     "tickets",
     {kTicket, kMessage, kAttachment},
     "attachment",
     "attachments",
     "k1"},
    {"tenant by a disclosure",
     "delete_tenant",
     "t1",
     "tenants",
     {kVulnerability, kDisclosure},
     "vulnerability_disclosure",
     "vulnerability_disclosures",
     "vu1",
     commands::kTenantHoldRefusal},
    {"tenant by an attachment",
     "delete_tenant",
     "t1",
     "tenants",
     {kTicket, kMessage, kAttachment},
     "attachment",
     "attachments",
     "k1",
     commands::kTenantHoldRefusal},
};

class HeldParts : public TrashVault, public ::testing::WithParamInterface<HeldPart> {
 protected:
  void hold(bool active) {
    sql(std::string("DELETE FROM legal_holds"));
    if (!active) return;
    ASSERT_TRUE(
        conn().execute("INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES "
                       "('h', 'Streit', 'Klage', ?1, 'p')",
                       std::string(GetParam().part_type)));
  }
  std::string answer(const char* command, const Json& a) {
    auto r = call(command, a);
    return r ? std::string("<done>") : r.error();
  }
  std::int64_t rows_of(const char* table, const char* id) {
    return n(std::string("SELECT COUNT(*) FROM ") + table + " WHERE id = '" + id + "'");
  }
};

TEST_P(HeldParts, TheOwnerIsNotDeletedNorItsTrashEntryDestroyedWhileThePartIsHeld) {
  const HeldPart& c = GetParam();
  tenant("t1", "Acme");
  for (const char* s : c.inserts) sql(s);
  hold(true);

  EXPECT_EQ(answer(c.command, args({{"id", c.owner}})), c.refusal);
  EXPECT_EQ(rows_of(c.owner_table, c.owner), 1);
  EXPECT_EQ(rows_of(c.part_table, "p"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);

  hold(false);
  ASSERT_EQ(answer(c.command, args({{"id", c.owner}})), "<done>");
  EXPECT_EQ(rows_of(c.part_table, "p"), 0);
  if (!*c.entry) return;

  // In the trash, the entry that embeds the part stays while it is held.
  hold(true);
  const std::string entry = trash_id_of(c.entry);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(answer("permanently_delete", args({{"trashId", entry}})),
            "Entity is under legal hold and cannot be deleted");
  ASSERT_EQ(answer("empty_trash", args({})), "<done>");
  EXPECT_EQ(q("SELECT id FROM trash"), (std::vector<std::vector<std::string>>{{entry}}));

  hold(false);
  ASSERT_EQ(answer("permanently_delete", args({{"trashId", entry}})), "<done>");
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryOwnerKind, HeldParts, ::testing::ValuesIn(kParts),
                         [](const ::testing::TestParamInfo<HeldPart>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// An attachment asks its own hold as well as the record's it hangs on; one
// of a ticket's thread is kept by the ticket's hold (and so its tenant's).
class HeldAttachments : public TrashVault {};

TEST_F(HeldAttachments, AreKeptByTheirOwnHoldAndByTheirRecordsHold) {
  tenant("t1", "Acme");
  credential("c1", "t1");
  sql(kTicket);
  sql(kMessage);
  sql("INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path) VALUES ('a1', 'credential', 'c1', "
      "'a.txt', 'attachments/a.txt'), ('a2', 'ticket_message', 'm1', 'b.txt', 'attachments/b.txt')");
  struct Case {
    const char* attachment;
    const char* type;
    const char* id;
    const char* tenant;
  };
  const Case cases[] = {
      {"a1", "attachment", "a1", nullptr}, {"a1", "credential", "c1", nullptr}, {"a2", "attachment", "a2", nullptr},
      {"a2", "ticket", "k1", nullptr},     {"a2", nullptr, nullptr, "t1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.attachment) + " " + (k.type ? k.type : "tenant"));
    sql("DELETE FROM legal_holds");
    ASSERT_TRUE(
        conn().execute("INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id, tenant_id) "
                       "VALUES ('h', 'Streit', 'Klage', ?1, ?2, ?3)",
                       k.type ? std::optional<std::string>(k.type) : std::nullopt,
                       k.id ? std::optional<std::string>(k.id) : std::nullopt,
                       k.tenant ? std::optional<std::string>(k.tenant) : std::nullopt));
    auto r = call("delete_attachment", args({{"id", k.attachment}}));
    EXPECT_EQ(r ? std::string("<deleted>") : r.error(), commands::kLegalHoldRefusal);
    EXPECT_EQ(n(std::string("SELECT COUNT(*) FROM attachments WHERE id = '") + k.attachment + "'"), 1);
  }
  sql("DELETE FROM legal_holds");
  EXPECT_TRUE(call("delete_attachment", args({{"id", "a1"}})));
  EXPECT_TRUE(call("delete_attachment", args({{"id", "a2"}})));
  EXPECT_EQ(n("SELECT COUNT(*) FROM attachments"), 0);
}

}  // namespace
}  // namespace brisel::test
