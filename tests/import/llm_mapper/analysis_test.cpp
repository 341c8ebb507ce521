// Step 4.7 of the import analysis: the remote model first, the local server
// per sheet when there is no configuration or the remote path failed, the
// merge that only takes more confident answers, and no child left behind.
#include <gtest/gtest.h>

#include "commands/import/analyze.hpp"
#include "commands/import/llm_mapper/transport.hpp"
#include "import/import_fixture.hpp"
#include "llm_fakes.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

namespace llm = imports::llm;

Json mapping_answer(std::initializer_list<std::tuple<const char*, const char*, double>> list) {
  Json m = Json::array();
  for (const auto& [s, t, c] : list) m.push_back({{"source", s}, {"target", t}, {"confidence", c}});
  return Json{{"mappings", m}};
}

// Both peers stand ready in each test; the settings and their answers decide which one is asked.
// Tests therefore let the two propose different targets, or count requests and starts, to see who
// answered.
class LlmAnalysis : public OpenVaultTest {
 protected:
  void SetUp() override {
    OpenVaultTest::SetUp();
    // Cuts the waits to two seconds or less, so the tests with a hanging or unhealthy server end
    // quickly.
    llm::set_llm_limits_for_tests(short_limits());
  }
  void TearDown() override {
    // The limits are shared by the whole process, so the override has to be lifted for later
    // tests.
    llm::set_llm_limits_for_tests(std::nullopt);
    EXPECT_TRUE(no_child_left());
  }

  void configure_remote(const std::string& provider) {
    // The address points at the loopback service, whatever provider is named. Replacing existing
    // keys lets a test configure a vault that already holds these settings.
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"llm_provider", provider}, {"llm_api_url", remote_.origin() + "/v1"}, {"llm_model", "m-1"}}) {
      ASSERT_TRUE(conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", k, v));
    }
  }
  void remote_answers(int status, const Json& mappings) {
    // The mappings travel as a JSON text inside the JSON body, at choices[0].message.content, so
    // they are dumped twice: once as the content and once with the whole answer.
    const Json body = {{"choices", Json::array({Json{{"message", Json{{"content", mappings.dump()}}}}})}};
    remote_.answer("/v1/chat/completions", status, body.dump());
  }

  // One sheet whose "Farbe" no header rule knows.
  static imports::PreparedSheet credentials_sheet(const std::string& name = "Zugang") {
    // The header rules settle the first two columns and leave Farbe as Unknown, so its target
    // shows whether a model's answer was taken over.
    return sheet(name, {"Benutzername", "Passwort", "Farbe"},
                 {{"anna", "Geheim-1", "blau"}, {"bob", "Geheim-2", "rot"}, {"carl", "Geheim-3", "gelb"}});
  }
  Json analyse(std::vector<imports::PreparedSheet> sheets) {
    imports::LoadedImport loaded;
    loaded.file_name = "zugang.csv";
    loaded.format = "csv";
    loaded.sheets = std::move(sheets);
    auto r = imports::analyze_loaded(app_, loaded);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  static Json mapping_of(const Json& analysis, std::size_t sheet, const std::string& header) {
    // A header that is not found yields null, which equals no target text, so the caller's
    // comparison fails.
    for (const auto& m : analysis["sheets"][sheet]["mappings"]) {
      if (m["source_header"] == header) return m;
    }
    return Json();
  }

  LlmService remote_;
  LocalServerScene local_;
};

TEST_F(LlmAnalysis, RemoteSuccessSkipsTheLocalServer) {
  configure_remote("openai");
  remote_answers(200, mapping_answer({{"Farbe", "Vendor", 0.8}}));
  const Json a = analyse({credentials_sheet()});
  EXPECT_EQ(mapping_of(a, 0, "Farbe")["target_field"], "Vendor");
  // One request covers the sheet, and the local server is not even started after a success.
  EXPECT_EQ(remote_.seen().size(), 1u);
  EXPECT_TRUE(local_.starts().empty());
}

TEST_F(LlmAnalysis, RemoteFailureFallsBackToTheLocalServer) {
  configure_remote("openai");
  remote_answers(500, Json::object());
  LocalServerScene::answer(mapping_answer({{"Farbe", "Technologies", 0.7}}).dump());
  const Json a = analyse({credentials_sheet()});
  EXPECT_EQ(mapping_of(a, 0, "Farbe")["target_field"], "Technologies");
  // The 500 is not tried again: one request, then the fallback.
  EXPECT_EQ(remote_.seen().size(), 1u);
  EXPECT_EQ(local_.starts().size(), 1u);
}

TEST_F(LlmAnalysis, WithoutConfigurationEachSheetStartsItsOwnServer) {
  // The address and model are still stored; the provider "off" alone is enough to count as no
  // configuration.
  configure_remote("off");
  LocalServerScene::answer(mapping_answer({{"Farbe", "Vendor", 0.9}}).dump());
  const Json a = analyse({credentials_sheet("Eins"), credentials_sheet("Zwei")});
  ASSERT_EQ(a["sheets"].size(), 2u);
  EXPECT_EQ(mapping_of(a, 0, "Farbe")["target_field"], "Vendor");
  EXPECT_EQ(mapping_of(a, 1, "Farbe")["target_field"], "Vendor");
  const auto starts = local_.starts();
  ASSERT_EQ(starts.size(), 2u);
  // Index 3 is the port number, because the arguments begin with -m, the model path and --port.
  EXPECT_NE(starts[0][3], starts[1][3]) << "each on its own probed port";
  EXPECT_TRUE(remote_.seen().empty());
}

TEST_F(LlmAnalysis, OnlyStrictlyMoreConfidentAnswersReplaceAMapping) {
  // Without the model file the local server cannot start, and no provider is set yet, so this
  // first analysis shows the header rules alone. The file stays away for the second analysis too,
  // leaving the remote answer as the only difference.
  std::filesystem::remove(local_.models() / "phi-3-mini-q4.gguf");
  const Json before = analyse({credentials_sheet()});
  const Json user = mapping_of(before, 0, "Benutzername");
  const Json pass = mapping_of(before, 0, "Passwort");
  // The cases below depend on these starting points: one column without a target and one with a
  // target worth keeping.
  ASSERT_EQ(mapping_of(before, 0, "Farbe")["target_field"], "Unknown");
  ASSERT_NE(user["target_field"], "Unknown");
  const double user_c = user["confidence"].get<double>();
  const double pass_c = pass["confidence"].get<double>();

  configure_remote("openai");
  // Four cases in one answer: an equal confidence loses, 0.01 more wins, 0.0 is too little even
  // against Unknown, and Niemand is not a header of the sheet. The last must not add an entry, so
  // three mappings remain for three columns.
  remote_answers(200, mapping_answer({{"Benutzername", "Email", user_c},
                                      {"Passwort", "LicenseKey", pass_c + 0.01},
                                      {"Farbe", "Vendor", 0.0},
                                      {"Niemand", "Title", 0.9}}));
  const Json after = analyse({credentials_sheet()});
  EXPECT_EQ(mapping_of(after, 0, "Benutzername"), user) << "an equal confidence keeps the synonym mapping";
  EXPECT_EQ(mapping_of(after, 0, "Passwort")["target_field"], "LicenseKey");
  EXPECT_EQ(mapping_of(after, 0, "Farbe")["target_field"], "Unknown");
  EXPECT_EQ(after["sheets"][0]["mappings"].size(), 3u);
}

TEST_F(LlmAnalysis, FailingPathsAreDroppedAndLeaveNoChild) {
  configure_remote("anthropic");
  // For this provider the request goes to another path than for openai. The 401 stays in force for
  // all three analyses, so each of them moves on to the local server.
  remote_.answer("/v1/messages", 401, "{}");
  // The local server starts, then its completion never comes back.
  LocalServerScene::set("FAKE_LLAMA_MODE", "hang");
  Json a = analyse({credentials_sheet()});
  EXPECT_EQ(mapping_of(a, 0, "Farbe")["target_field"], "Unknown");
  EXPECT_EQ(local_.starts().size(), 1u);
  EXPECT_TRUE(no_child_left());

  // A server that never gets healthy, and one that exits at once.
  for (const char* mode : {"never_healthy", "exit"}) {
    // The child inherits the environment when it starts, so the mode has to be set before the
    // analysis.
    LocalServerScene::set("FAKE_LLAMA_MODE", mode);
    a = analyse({credentials_sheet()});
    EXPECT_EQ(mapping_of(a, 0, "Farbe")["target_field"], "Unknown") << mode;
    EXPECT_TRUE(no_child_left()) << mode;
  }
  // One start for the hanging server and one for each mode of the loop: a start that fails is
  // counted as well.
  EXPECT_EQ(local_.starts().size(), 3u);
}

TEST_F(LlmAnalysis, ALockedVaultUsesNoConfiguration) {
  configure_remote("openai");
  remote_answers(200, mapping_answer({{"Farbe", "Vendor", 0.8}}));
  // The stored settings still name the remote service, and it would answer Vendor. Technologies
  // together with no request seen proves that they were not used once the key was gone.
  drop_field_key();
  LocalServerScene::answer(mapping_answer({{"Farbe", "Technologies", 0.7}}).dump());
  const Json a = analyse({credentials_sheet()});
  EXPECT_EQ(mapping_of(a, 0, "Farbe")["target_field"], "Technologies");
  EXPECT_TRUE(remote_.seen().empty());
}

}  // namespace
}  // namespace brisel::test
