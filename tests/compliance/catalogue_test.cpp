// The self-assessment: its fixed texts, and statuses that follow what the
// build has registered.
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "commands/compliance/compliance.hpp"
#include "support/build_paths.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

using commands::compliance_overview;

// Reads the bytes as they are, since binary mode does no newline translation and the golden is
// compared character by character. A file that cannot be opened gives an empty string, not an
// error, so the caller has to test for that.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string catalogue_golden() { return (test_data_dir() / "compliance_catalogue.json").string(); }

// Stands for a build in which each command asked about is registered, which gives the catalogue
// its highest statuses.
bool every_command(std::string_view) { return true; }

// "fulfilled/partial/planned score" of each standard.
std::map<std::string, std::string> figures(const Json& overview) {
  // Keyed by the standard's name, so a comparison of two results does not depend on the order of
  // the standards; the golden comparison covers that order.
  std::map<std::string, std::string> out;
  for (const auto& f : overview)
    out[f["standard"].get<std::string>()] =
        fmt::format("{}/{}/{} {}", f["fulfilled"].get<int>(), f["partial"].get<int>(), f["planned"].get<int>(),
                    f["score_percent"].get<int>());
  return out;
}

// Finds the first control with exactly this id under a standard whose name starts with the prefix,
// so "ISO 27001" is enough for "ISO 27001:2022". The pointer points into the overview passed in,
// which must therefore outlive it. The tests dereference the result directly, so the prefix and id
// they pass have to exist.
const Json* control(const Json& overview, std::string_view standard_prefix, std::string_view id) {
  for (const auto& f : overview) {
    if (!f["standard"].get<std::string>().starts_with(standard_prefix)) continue;
    for (const auto& c : f["controls"])
      if (c["control_id"] == id) return &c;
  }
  return nullptr;
}

TEST(ComplianceCatalogue, WithEveryCommandBuiltItEqualsTheGoldenOnEveryCall) {
  const std::string golden = read_text(catalogue_golden());
  ASSERT_FALSE(golden.empty()) << catalogue_golden();
  EXPECT_EQ(compliance_overview(every_command).dump(2) + "\n", golden);
  // The second call shows that building the overview leaves nothing behind that changes the next
  // one.
  EXPECT_EQ(compliance_overview(every_command).dump(2) + "\n", golden);

  // The score is the fulfilled share, cut to a whole number: 12 of 18 controls is 1200 / 18 = 66,
  // and 6 of 7 is 600 / 7 = 85. Partial controls add nothing to it.
  EXPECT_EQ(figures(compliance_overview(every_command)),
            (std::map<std::string, std::string>{{"ISO 27001:2022", "12/6/0 66"},
                                                {"ISO 22301:2019", "5/2/0 71"},
                                                {"NIST SP 800-63B (AAL2)", "4/1/0 80"},
                                                {"OWASP ASVS Level 2", "5/1/0 83"},
                                                {"ISO 27005:2022 (Risikomanagement)", "4/2/0 66"},
                                                {"ISO 27040:2015 (Speichersicherheit)", "5/0/0 100"},
                                                {"BSI IT-Grundschutz", "7/1/0 87"},
                                                {"ISO 42001:2023 (KI-Management)", "4/2/0 66"},
                                                {"DSGVO / GDPR", "6/0/1 85"}}));
}

TEST(ComplianceCatalogue, AControlWhoseFeatureIsNotBuiltIsPlanned) {
  // Taking away one command moves one control: Art.20 goes from fulfilled to planned, so 6/0/1
  // becomes 5/0/2 and the score falls to 500 / 7 = 71. ISO 27001 keeps its figures.
  const Json without_export = compliance_overview([](std::string_view c) { return c != "export_data"; });
  EXPECT_EQ((*control(without_export, "DSGVO", "Art.20"))["status"], "planned");
  EXPECT_EQ(figures(without_export)["DSGVO / GDPR"], "5/0/2 71");
  EXPECT_EQ(figures(without_export)["ISO 27001:2022"], "12/6/0 66");

  // With nothing registered every control that names a command is planned,
  // the others keep their status.
  const Json none = compliance_overview([](std::string_view) { return false; });
  const Json all = compliance_overview(every_command);
  const Json marked = compliance_overview([](std::string_view c) { return c != "get_backup_solutions"; });
  // The overviews are walked by index, which relies on the predicate changing statuses but not the
  // number or order of standards and controls.
  for (std::size_t s = 0; s < all.size(); ++s) {
    for (std::size_t i = 0; i < all[s]["controls"].size(); ++i) {
      const auto& full = all[s]["controls"][i];
      const auto& bare = none[s]["controls"][i];
      SCOPED_TRACE(full["control_id"].get<std::string>());
      // A control either drops to planned or keeps the status of the full build; a fulfilled
      // control that turned partial would fail here.
      if (bare["status"] != "planned") {
        EXPECT_EQ(bare["status"], full["status"]);
      }
    }
  }
  // One sample for each outcome: A.8.13 depends on a command and drops, while A.5.33 and A.8.12
  // keep fulfilled and partial with no command registered.
  EXPECT_EQ((*control(none, "ISO 27001", "A.8.13"))["status"], "planned");
  EXPECT_EQ((*control(none, "ISO 27001", "A.5.33"))["status"], "fulfilled");
  EXPECT_EQ((*control(none, "ISO 27001", "A.8.12"))["status"], "partial");
  // Without get_backup_solutions, 9.1 drops while 6.1 of the same standard stays, so the effect is
  // per control and not per standard.
  EXPECT_EQ((*control(marked, "ISO 22301", "9.1"))["status"], "planned");
  EXPECT_EQ((*control(marked, "ISO 22301", "6.1"))["status"], "fulfilled");
}

TEST(ComplianceCatalogue, EveryEvidenceNameIsACommandOfTheProduct) {
  std::set<std::string> names;
  std::ifstream tsv(project_dir() / "src/dispatch/command_names.tsv");
  // The name is the text before the first tab. On a line without a tab, find gives npos and the
  // whole line is taken.
  for (std::string line; std::getline(tsv, line);) names.insert(line.substr(0, line.find('\t')));
  // Stops with one clear failure when the list could not be read, instead of one failure for each
  // evidence name below.
  ASSERT_GT(names.size(), 100u);
  for (auto command : commands::compliance_evidence_commands())
    EXPECT_TRUE(names.contains(std::string(command))) << command;
}

class ComplianceOverview : public OpenVaultTest {};

TEST_F(ComplianceOverview, AnswersWithoutAVaultAndCountsTheStatusesItShows) {
  // Locked first, so the answer cannot depend on an open vault.
  lock_vault();
  const Json overview = ok("get_compliance_overview");
  ASSERT_EQ(overview.size(), 9u);
  std::size_t controls = 0;
  for (const auto& f : overview) {
    // A status that does not occur reads as 0 from the map, so the comparisons below also hold for
    // a standard without planned controls.
    std::map<std::string, int> seen;
    for (const auto& c : f["controls"]) ++seen[c["status"].get<std::string>()];
    controls += f["controls"].size();
    SCOPED_TRACE(f["standard"].get<std::string>());
    EXPECT_EQ(f["total_controls"], f["controls"].size());
    EXPECT_EQ(f["fulfilled"], seen["fulfilled"]);
    EXPECT_EQ(f["partial"], seen["partial"]);
    EXPECT_EQ(f["planned"], seen["planned"]);
    EXPECT_EQ(f["score_percent"], seen["fulfilled"] * 100 / static_cast<int>(f["controls"].size()));
  }
  // The sum of the nine standards in the figures above: 18 + 7 + 5 + 6 + 6 + 5 + 8 + 6 + 7.
  EXPECT_EQ(controls, 68u);
  const auto& iso = overview[0]["controls"];
  // The controls come in catalogue order, not sorted by id: A.8.24 stands before A.5.17. Index 17
  // is the last of the 18.
  EXPECT_EQ(iso[12]["control_id"], "A.8.24");
  EXPECT_EQ(iso[13]["control_id"], "A.5.17");
  EXPECT_EQ(iso[17]["control_id"], "A.5.9");
  // The members keep the order in which they were added; sorted by name, "controls" would come
  // first.
  EXPECT_EQ(overview[0].begin().key(), "standard");
}

}  // namespace
}  // namespace brisel::test
