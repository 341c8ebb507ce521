// The local model server: where the program is found, how it is started,
// polled and stopped, the completion request; run against the stand-in
// llama.cpp server that the tests build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/import/llm_mapper/llm_mapper.hpp"
#include "commands/import/llm_mapper/transport.hpp"
#include "import/import_fixture.hpp"
#include "llm_fakes.hpp"

namespace brisel::test {
namespace {

namespace llm = imports::llm;

// Needs no vault: the server's start depends only on the files and environment variables that the
// scene sets up.
class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override { llm::set_llm_limits_for_tests(short_limits()); }
  void TearDown() override {
    llm::set_llm_limits_for_tests(std::nullopt);
    // A test's sidecar is a local variable and is destroyed before this runs. Several tests never
    // call stop, so this check also demands that the destructor ends and reaps the child.
    EXPECT_TRUE(no_child_left());
  }
  LocalServerScene scene_;
};

TEST_F(LocalServer, StartsWithExactlyTheArgumentsAndStops) {
  LocalServerScene::set("FAKE_LLAMA_HEALTH_503", "3");
  auto sidecar = llm::start_llama_sidecar(scene_.model_path());
  ASSERT_TRUE(sidecar) << sidecar.error().text;
  const auto starts = scene_.starts();
  ASSERT_EQ(starts.size(), 1u);
  // The port is picked during the start, so the expected list has to take it from the sidecar.
  // Comparing whole lists also catches an additional or reordered argument.
  const std::vector<std::string> expected = {"-m", scene_.model_path(), "--port", std::to_string(sidecar->port()),
                                             "-c", "2048", "-ngl", "0", "--log-disable"};
  EXPECT_EQ(starts[0], expected);
  EXPECT_TRUE(sidecar->running());
  // Copied before the stop, since the handle need not name the process afterwards.
  const pid_t pid = sidecar->pid();
  llm::stop_llama_sidecar(*sidecar);
  EXPECT_FALSE(sidecar->running());
  // Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
  // the failing call shows that the child was also waited for.
  EXPECT_NE(::kill(pid, 0), 0) << "the process is gone and reaped";
  llm::stop_llama_sidecar(*sidecar);  // a second stop does nothing
}

TEST_F(LocalServer, CompletionCarriesTheUnmaskedPrompt) {
  LocalServerScene::answer(R"({"mappings":[{"source":"Mail","target":"Email","confidence":0.8}]})");
  // One column with an address, one with a secret and one with a network address, to tell apart
  // what the local prompt shows and what it hides.
  const auto s = sheet("Kunden", {"Mail", "PIN", "X"}, {{"anna.berg@kunde-mueller.de", "4711", "10.0.0.7"}});
  auto sidecar = llm::start_llama_sidecar(scene_.model_path());
  ASSERT_TRUE(sidecar) << sidecar.error().text;
  const auto mapped = llm::llm_map_columns_local(*sidecar, s);
  ASSERT_TRUE(mapped) << mapped.error().text;
  // The answer names only Mail, yet the result has one mapping for each of the three columns, with
  // Mail first as in the sheet.
  ASSERT_EQ(mapped->size(), 3u);
  EXPECT_EQ((*mapped)[0].target_field, "Email");
  EXPECT_FLOAT_EQ((*mapped)[0].confidence, 0.8f);

  const Json req = scene_.completion_request();
  ASSERT_TRUE(req.is_object());
  // The flag false asks for the unmasked prompt. Even then the value under PIN is replaced by
  // asterisks, as the checks below show, while the mail and network addresses stay readable.
  const Json expected = {{"prompt", llm::build_llm_prompt(s, false)},
                         {"n_predict", 512},
                         {"temperature", 0.1},
                         {"stop", Json::array({"\n\n", "```"})}};
  // The whole object is compared, so an extra parameter in the request fails the test too.
  EXPECT_EQ(req, expected);
  const auto prompt = req["prompt"].get<std::string>();
  EXPECT_NE(prompt.find("anna.berg@kunde-mueller.de"), std::string::npos);
  EXPECT_NE(prompt.find("10.0.0.7"), std::string::npos);
  EXPECT_NE(prompt.find("********"), std::string::npos);
  EXPECT_EQ(prompt.find("4711"), std::string::npos) << "a secret column stays hidden";
}

TEST_F(LocalServer, AnswerTextFromContentOrCompletion) {
  const auto s = sheet("S", {"A"}, {{"1"}});
  const std::string answer = R"({"mappings":[{"source":"A","target":"Title","confidence":0.7}]})";
  struct Case {
    std::string body;  // the stand-in's whole answer
    std::string expected;  // the mapped target, or the error's beginning
  };
  // The text may stand in either member, and a content that is not a text is passed over in favour
  // of completion. The two failures differ in their stage: valid JSON without an answer text fails
  // when the mappings are parsed, while "nope" fails already as the body.
  const std::vector<Case> cases = {
      {Json{{"content", answer}}.dump(), "Title"},
      {Json{{"completion", answer}}.dump(), "Title"},
      {Json{{"content", 7}, {"completion", answer}}.dump(), "Title"},
      {R"({"tokens": 3})", "LLM JSON ungültig: "},
      {"nope", "LLM-Antwort parsen: Failed to read JSON: "},
  };
  for (const auto& c : cases) {
    // The stand-in takes its answer from the environment it was started with.
    LocalServerScene::set("FAKE_LLAMA_COMPLETION", c.body);
    // A server per case; the sidecar's scope is one pass of the loop, so the previous child is
    // gone before the next one starts.
    auto sidecar = llm::start_llama_sidecar(scene_.model_path());
    ASSERT_TRUE(sidecar) << sidecar.error().text;
    const auto mapped = llm::llm_map_columns_local(*sidecar, s);
    if (c.expected == "Title") {
      ASSERT_TRUE(mapped) << c.body << ": " << mapped.error().text;
      EXPECT_EQ((*mapped)[0].target_field, "Title");
    } else {
      ASSERT_FALSE(mapped) << c.body;
      // Only the beginning is compared, because the parser's own message follows it.
      EXPECT_TRUE(mapped.error().text.starts_with(c.expected)) << mapped.error().text;
    }
  }
}

TEST_F(LocalServer, CompletionThatNeverComesEndsAtTheLimit) {
  // In this mode the health check still succeeds, so the start goes through and only the
  // completion waits, for the 1500 ms of short_limits().
  LocalServerScene::set("FAKE_LLAMA_MODE", "hang");
  auto sidecar = llm::start_llama_sidecar(scene_.model_path());
  ASSERT_TRUE(sidecar) << sidecar.error().text;
  const auto mapped = llm::llm_map_columns_local(*sidecar, sheet("S", {"A"}, {{"1"}}));
  ASSERT_FALSE(mapped);
  EXPECT_TRUE(mapped.error().text.starts_with("LLM-Anfrage: ")) << mapped.error().text;
  // The prefix alone would also fit other failed requests; these words pin the cause to the time
  // limit.
  EXPECT_NE(mapped.error().text.find("timed out"), std::string::npos) << mapped.error().text;
}

TEST_F(LocalServer, NeverHealthyTimesOutAndReapsTheChild) {
  LocalServerScene::set("FAKE_LLAMA_MODE", "never_healthy");
  const auto sidecar = llm::start_llama_sidecar(scene_.model_path());
  ASSERT_FALSE(sidecar);
  EXPECT_EQ(sidecar.error().kind, imports::ImportError::Kind::Llm);
  // The message speaks of 30s although short_limits() sets the bound to 2000 ms, so it does not
  // follow the limit in force.
  EXPECT_EQ(sidecar.error().text, "llama-server Timeout nach 30s");
  EXPECT_EQ(scene_.starts().size(), 1u);
  // Checked while the test still runs: the failed start itself has to clear away its child, as no
  // sidecar is handed out that could do it.
  EXPECT_TRUE(no_child_left());
}

TEST_F(LocalServer, ExitedChildEndsTheStartAtOnce) {
  // A bound no test would wait for: the start must end on the exit itself.
  auto limits = short_limits();
  limits.health_bound = std::chrono::minutes(10);
  // Replaces the limits from SetUp; TearDown lifts this override as well.
  llm::set_llm_limits_for_tests(limits);
  LocalServerScene::set("FAKE_LLAMA_MODE", "exit");
  const auto sidecar = llm::start_llama_sidecar(scene_.model_path());
  ASSERT_FALSE(sidecar);
  EXPECT_EQ(sidecar.error().text, "llama-server vorzeitig beendet");
  EXPECT_TRUE(no_child_left());
}

TEST_F(LocalServer, MissingModelOrProgram) {
  // The server program is in place here, so the error can only concern the model.
  auto missing = llm::start_llama_sidecar(paths::path_text(scene_.models() / "none.gguf"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Phi-3 Modell nicht gefunden: " + paths::path_text(scene_.models() / "none.gguf") +
                                      ". Dies ist optional und kann unter Einstellungen heruntergeladen werden.");

  std::filesystem::remove(scene_.models() / "llama-server");
  // With PATH unset and the link removed, the search has no place left to succeed. The earlier
  // value returns when the test ends, even after a fatal failure.
  ScopedEnv no_path("PATH", std::nullopt);
  missing = llm::start_llama_sidecar(scene_.model_path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "llama-server nicht gefunden. Bitte llama.cpp Binary neben die Anwendung legen.");
  EXPECT_TRUE(scene_.starts().empty());
}

TEST(LlamaServerSearch, FourPlacesInOrder) {
  // The places are filled from the lowest rank to the highest, and earlier finds stay where they
  // are. Each new entry must therefore win over all those before it: PATH, then the models folder,
  // then beside the executable, then the models folder beside the executable.
  TempDir d;
  const auto app = d / "app";
  const auto exe = app / "brisel";
  const auto models = d / "data-models";
  const auto bin1 = d / "bin1";
  const auto bin2 = d / "bin2";
  for (const auto& p : {app, models, bin1, bin2}) std::filesystem::create_directories(p);
  write_file(exe, "");
  const std::string path_env = bin1.string() + ":" + bin2.string();
  // The executable, models folder and PATH come in as arguments, so the result does not depend on
  // the environment of the test run.
  const auto find = [&](const std::filesystem::path& e, const std::optional<std::string>& path) {
    return llm::find_llama_server_for(e, models, path);
  };

  EXPECT_EQ(find(exe, path_env), std::nullopt);
  EXPECT_EQ(find(exe, std::nullopt), std::nullopt);
  // On the PATH only a regular file counts, in the PATH's order.
  std::filesystem::create_directories(bin1 / "llama-server");
  EXPECT_EQ(find(exe, path_env), std::nullopt);
  write_file(bin2 / "llama-server", "");
  // The folder in bin1 is still there: the search steps over it and goes on to the next PATH entry
  // instead of giving up.
  EXPECT_EQ(find(exe, path_env), bin2 / "llama-server");
  write_file(models / "llama-server", "");
  EXPECT_EQ(find(exe, path_env), models / "llama-server");
  // Beside the executable anything of that name counts, a folder included.
  std::filesystem::create_directories(app / "llama-server");
  EXPECT_EQ(find(exe, path_env), app / "llama-server");
  std::filesystem::create_directories(app / "models");
  write_file(app / "models" / "llama-server", "");
  EXPECT_EQ(find(exe, path_env), app / "models" / "llama-server");
  // An unknown executable skips the first two places.
  EXPECT_EQ(find({}, path_env), models / "llama-server");
}

// The search accepts the folder, so the failure comes from launching it and carries a different
// text from the one for a missing program. The system's own reason follows the prefix, hence the
// comparison of the beginning only. TearDown then checks that the failed launch left no child.
TEST_F(LocalServer, ProgramThatCannotBeStarted) {
  // Found (a folder beside the models counts as found) but not executable.
  std::filesystem::remove(scene_.models() / "llama-server");
  std::filesystem::create_directories(scene_.models() / "llama-server");
  const auto sidecar = llm::start_llama_sidecar(scene_.model_path());
  ASSERT_FALSE(sidecar);
  EXPECT_TRUE(sidecar.error().text.starts_with("llama-server starten: ")) << sidecar.error().text;
}

}  // namespace
}  // namespace brisel::test
