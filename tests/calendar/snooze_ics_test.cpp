// Snoozes as settings rows, and the calendar file written into the data
// directory.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/calendar/calendar.hpp"
#include "fs/safe_file.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Builds the arguments for snoozing, which are nested under "input" with snake_case names, while
// unsnoozing takes flat camelCase ones. The tests below store snoozes and read them back from the
// settings table as well as through the listing command. The calendar file tests then export a
// vault, read the bytes from the exports directory and check the lines, the escaping and what is
// left after a failed write.
Json snooze_input(const std::string& type, const std::string& id, const std::string& until) {
  return args({{"input", {{"entity_type", type}, {"entity_id", id}, {"snooze_until", until}}}});
}

class Snoozes : public RecordVault {
 protected:
  // Reads the table directly, so that a stored row can be told from what the listing makes of it;
  // nullopt means there is no such row.
  std::optional<std::string> setting(const std::string& key) {
    auto r = q("SELECT value FROM settings WHERE key = '" + key + "'");
    if (r.empty()) return std::nullopt;
    return r[0][0];
  }
};

// The key is "snooze_", the type, an underscore and the id, so there is one row for each entry,
// and snoozing again overwrites its value.
TEST_F(Snoozes, StoredUnderItsKeyAndReplacedBySnoozingAgain) {
  EXPECT_EQ(ok("snooze_calendar_entry", snooze_input("license", "a1b2", "2026-03-01")), Json(nullptr));
  EXPECT_EQ(setting("snooze_license_a1b2"), "2026-03-01");
  EXPECT_EQ(ok("get_snoozed_entries"),
            Json::parse(R"([{"entity_type":"license","entity_id":"a1b2","snooze_until":"2026-03-01"}])"));

  ok("snooze_calendar_entry", snooze_input("license", "a1b2", "permanent"));
  EXPECT_EQ(n("SELECT COUNT(*) FROM settings WHERE key LIKE 'snooze%'"), 1);
  EXPECT_EQ(setting("snooze_license_a1b2"), "permanent");

  EXPECT_EQ(ok("unsnooze_calendar_entry", args({{"entityType", "license"}, {"entityId", "a1b2"}})), Json(nullptr));
  EXPECT_EQ(setting("snooze_license_a1b2"), std::nullopt);
  // Unsnoozing what was never snoozed changes nothing.
  EXPECT_EQ(ok("unsnooze_calendar_entry", args({{"entityType", "contract"}, {"entityId", "x"}})), Json(nullptr));
  // Nothing is validated: a word is kept as the front end sent it.
  ok("snooze_calendar_entry", snooze_input("contract", "c_1", "irgendwann"));
  // The licence snooze was removed above, so the contract is the only entry and index 0 is
  // certain.
  EXPECT_EQ(ok("get_snoozed_entries")[0]["snooze_until"], "irgendwann");
}

// The type ends at the first underscore, so the id may contain more of them: snooze_contract_c_1
// gives contract and c_1. For the same reason snooze_time_entry_a1b2 gives time and entry_a1b2.
TEST_F(Snoozes, ListingSplitsTheKeyAtTheFirstUnderscoreAfterThePrefix) {
  // snooze_license_ is listed with an empty id, while snooze_x has no second underscore and is
  // left out. The last two keys would match a LIKE pattern such as 'snooze_%', where SQLite
  // ignores ASCII case and takes the underscore for any character, so the prefix must be compared
  // exactly.
  sql("INSERT INTO settings (key, value) VALUES ('snooze_time_entry_a1b2', '2027-01-01'),"
      "('snooze_contract_c_1', 'permanent'), ('snooze_license_', '2027-02-01'), ('snooze_x', '2027-01-01'),"
      "('SNOOZE_license_a1b2', '2027-01-01'), ('snoozeXlicense_a1b2', '2027-01-01')");
  std::map<std::string, std::pair<std::string, std::string>> listed;
  const Json list = ok("get_snoozed_entries");
  for (const auto& e : list)
    listed[e["entity_type"].get<std::string>() + "|" + e["entity_id"].get<std::string>()] = {
        e["entity_id"], e["snooze_until"]};
  ASSERT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(listed.count("time|entry_a1b2"), 1u);
  EXPECT_EQ(listed.count("contract|c_1"), 1u);
  EXPECT_EQ(listed.count("license|"), 1u);
  EXPECT_EQ(keys(list[0]), (std::vector<std::string>{"entity_type", "entity_id", "snooze_until"}));
}

TEST_F(Snoozes, MalformedArgumentsChangeNothing) {
  // The argument is missing, lacks a member, has a number as the id, or is no object at all. Each
  // case is reported against `input` as a whole.
  const std::vector<Json> bad_inputs = {
      args({}),
      args({{"input", {{"entity_type", "license"}, {"entity_id", "a1b2"}}}}),
      args({{"input", {{"entity_type", "license"}, {"entity_id", 7}, {"snooze_until", "2026-03-01"}}}}),
      args({{"input", "license_a1b2"}}),
  };
  for (const auto& a : bad_inputs) {
    const std::string e = err("snooze_calendar_entry", a);
    EXPECT_NE(e.find("invalid args `input`"), std::string::npos) << a.dump() << ": " << e;
  }
  EXPECT_NE(err("unsnooze_calendar_entry", args({{"entityType", "license"}})).find("entityId"), std::string::npos);
  EXPECT_NE(err("unsnooze_calendar_entry", args({{"entityId", "a1b2"}})).find("entityType"), std::string::npos);
  EXPECT_EQ(n("SELECT COUNT(*) FROM settings WHERE key LIKE 'snooze%'"), 0);
}

class CalendarFile : public RecordVault {
 protected:
  fs::path file() const { return dir_ / "exports" / "brisel-ablauf-kalender.ics"; }
  std::string read_file() const {
    // Binary mode keeps the CR LF pairs as they are in the file on platforms that translate line
    // ends.
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Splits at CR LF only, so a bare line feed would stay inside a line.
  std::vector<std::string> lines_starting(const std::string& text, const std::string& head) const {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = text.find("\r\n", at);
      const std::string l = text.substr(at, end - at);
      if (l.rfind(head, 0) == 0) out.push_back(l);
      // The last piece has no line end. Without this break, npos + 2 would wrap round to 1 and the
      // loop would start over.
      if (end == std::string::npos) break;
      at = end + 2;
    }
    return out;
  }
};

TEST_F(CalendarFile, EmptyVaultWritesTheHeadAndFootOnly) {
  const Json path = ok("export_calendar_ics");
  EXPECT_EQ(path, paths::path_text(file()));
  EXPECT_EQ(read_file(),
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//BRISEL//Expiry Calendar//DE\r\nCALSCALE:GREGORIAN\r\n"
            "END:VCALENDAR\r\n");
  // With their line ends the five lines take 17 + 13 + 39 + 20 + 15 bytes.
  EXPECT_EQ(read_file().size(), 104u);
}

TEST_F(CalendarFile, EventsCarryEscapedTextsAndOneStamp) {
  sql("INSERT INTO tenants (id, name) VALUES ('t3', 'Müller GmbH')");
  // The names hold what needs escaping: a comma and a semicolon, a CR LF pair with a backslash,
  // and 200 letters to show that a long line is not folded.
  sql("INSERT INTO licenses (id, tenant_id, software_name, expires_at) VALUES "
      "('l1', 't3', 'Office, Standard; 2024', '2030-12-31'), ('l2', 't3', 'Dotted', '31.12.2030'),"
      "('l3', 't1', 'Zeile' || char(13) || char(10) || 'zwei\\Pfad', '2031-01-05'),"
      "('l4', 't1', '" + std::string(200, 'A') + "', '2031-02-01')");
  sql("INSERT INTO tickets (id, tenant_id, subject, status, updated_at) VALUES "
      "('k1', NULL, 'Drucker', 'open', '" + day_text(-10) + " 08:00:00')");
  ASSERT_TRUE(conn().execute(
      "INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES ('tr1', 'credential', 'c9', "
      "'{\"name\":\"Weg\"}', '2027-01-01 00:00:00')"));
  ok("export_calendar_ics");
  const std::string text = read_file();

  const auto summaries = lines_starting(text, "SUMMARY:");
  ASSERT_EQ(summaries.size(), 5u) << text;  // the trash row is never written
  // Events follow the calendar's date order, so the ticket last changed ten days ago comes first.
  // Without a tenant the brackets stay empty.
  EXPECT_EQ(summaries[0], "SUMMARY:[BRISEL] ticket laeuft ab: Ticket: Drucker ()");
  EXPECT_EQ(summaries[1], "SUMMARY:[BRISEL] Lizenz laeuft ab: Office\\, Standard\\; 2024 (Müller GmbH)");
  EXPECT_EQ(summaries[2], "SUMMARY:[BRISEL] Lizenz laeuft ab: Dotted (Müller GmbH)");
  // The CR LF pair becomes one \n escape, and the backslash is doubled.
  EXPECT_EQ(summaries[3], "SUMMARY:[BRISEL] Lizenz laeuft ab: Zeile\\nzwei\\\\Pfad (Kunde)");
  EXPECT_EQ(summaries[4], "SUMMARY:[BRISEL] Lizenz laeuft ab: " + std::string(200, 'A') + " (Kunde)");
  EXPECT_EQ(lines_starting(text, "DESCRIPTION:")[0], "DESCRIPTION:Mandant: ");
  EXPECT_EQ(lines_starting(text, "DESCRIPTION:")[1], "DESCRIPTION:Mandant: Müller GmbH");
  EXPECT_EQ(lines_starting(text, "UID:")[1], "UID:brisel-license-l1@brisel-app");
  const auto starts = lines_starting(text, "DTSTART");
  const auto ends = lines_starting(text, "DTEND");
  EXPECT_EQ(starts[1], "DTSTART;VALUE=DATE:20301231");
  // The end date of an all-day event is exclusive, so it is the following day, here in the next
  // year.
  EXPECT_EQ(ends[1], "DTEND;VALUE=DATE:20310101");
  EXPECT_EQ(starts[2], starts[1]);
  EXPECT_EQ(ends[2], ends[1]);
  // The clock stands at 2026-12-13 23:30 UTC; every event has that stamp.
  for (const auto& s : lines_starting(text, "DTSTAMP:")) EXPECT_EQ(s, "DTSTAMP:20261213T233000Z");
  EXPECT_EQ(lines_starting(text, "DTSTAMP:").size(), 5u);
  // Every line ends in CR LF: no bare line feed is left.
  std::size_t bare = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++bare;
  EXPECT_EQ(bare, 0u);
  EXPECT_EQ(text.compare(text.size() - 15, 15, "END:VCALENDAR\r\n"), 0);
}

TEST_F(CalendarFile, ASecondExportReplacesTheFileAndAFailedOneKeepsIt) {
  ok("export_calendar_ics");
  sql("INSERT INTO licenses (id, tenant_id, software_name, expires_at) VALUES ('l1', 't1', 'Office', '2030-12-31')");
  ok("export_calendar_ics");
  const std::string second = read_file();
  EXPECT_EQ(lines_starting(second, "SUMMARY:").size(), 1u);

  // The vault now differs from the exported file, so a failed export that still wrote something
  // would show up in the comparison below.
  sql("DELETE FROM licenses");
  // Only the rename step fails, after the new content has gone to a temporary file.
  files::set_write_fault_for_tests([](std::string_view step) { return step == "rename" ? EACCES : 0; });
  const std::string e = err("export_calendar_ics");
  // The fault is cleared before the checks, so it cannot reach later writes.
  files::set_write_fault_for_tests({});
  EXPECT_EQ(e.rfind("E_IO: ", 0), 0u) << e;
  EXPECT_EQ(read_file(), second);
  std::size_t others = 0;
  for (const auto& f : fs::directory_iterator(dir_ / "exports")) others += f.path() != file();
  EXPECT_EQ(others, 0u) << "temporary file left behind";
}

TEST_F(CalendarFile, EscapingOrder) {
  // The backslash is escaped before the comma, giving two backslashes and then \, for the input's
  // \, pair. In the other order the backslash added for the comma would itself be doubled. A lone
  // CR is dropped.
  EXPECT_EQ(commands::escape_ics_text("a\\,b;c\nd\re"), "a\\\\\\,b\\;c\\nde");
}

}  // namespace
}  // namespace brisel::test
