// The sentence-embedding mapper against the real ONNX Runtime library, on
// tiny stand-in models written at set-up by make_model.py: a table lookup
// whose rows for chosen words point in chosen directions, so every
// similarity below is known exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "brisel/core/unicode.hpp"
#include "commands/import/analyze.hpp"
#include "commands/import/ml_mapper/mapper.hpp"
#include "commands/import/ml_mapper/runtime.hpp"
#include "commands/import/ml_mapper/tokenizer.hpp"
#include "import/import_fixture.hpp"
#include "paths.hpp"
#include "support/build_paths.hpp"
#include "support/invoke.hpp"

namespace brisel::test {
namespace {

namespace ml = imports::ml;
using imports::ColumnMapping;

constexpr int kDim = 8;
using Row = std::array<float, kDim>;

Row axis(int i, float scale) {
  Row r{};
  r[static_cast<std::size_t>(i)] = scale;
  return r;
}

// Rows of the stand-in model. A description of w words is a sequence of
// w + 2 positions, so a row of w + 2 along one axis makes that description's
// embedding exactly the axis' unit vector.
const std::map<std::string, Row>& model_rows() {
  static const std::map<std::string, Row> rows = [] {
    std::map<std::string, Row> m;
    m["name"] = axis(0, 9);      // Title (7 words)
    m["login"] = axis(1, 9);     // Username (7 words)
    m["kennwort"] = axis(2, 8);  // Password (6 words)
    m["quux"] = axis(2, 1);      // a header the synonyms do not know
    Row r{};
    r[0] = 3, r[7] = 4;  // with a second, zero word: (0.75, 1) -> (0.6, 0.8)
    m["drei"] = r;
    r = {};
    r[0] = 0.59f, r[7] = std::sqrt(1.0f - 0.59f * 0.59f);
    m["fast"] = r;
    r = {};
    r[0] = 3, r[1] = 3;  // as close to Title as to Username
    m["gleich"] = r;
    return m;
  }();
  return rows;
}

class TestModels {
 public:
  TestModels() {
    check_ids_are_distinct();
    main = make("main.onnx", "last_hidden_state", 3, "input_ids");
    output_0 = make("output0.onnx", "output_0", 3, "input_ids");
    other_output = make("other.onnx", "embeddings", 3, "input_ids");
    flat = make("flat.onnx", "last_hidden_state", 2, "input_ids");
    other_input = make("input.onnx", "last_hidden_state", 3, "ids");
  }
  TempDir dir;
  std::string main, output_0, other_output, flat, other_input;

 private:
  // The chosen words must not share an id with a word of another
  // description, or the similarities above would not hold.
  static void check_ids_are_distinct() {
    std::map<std::uint32_t, std::string> description_words;
    for (const auto& [field, text] : ml::kFieldDescriptions) {
      const auto ids = ml::token_ids(text);
      std::size_t start = 0;
      const std::string t(text);
      for (std::size_t i = 1; i + 1 < ids.size(); ++i) {
        const auto end = t.find(' ', start);
        description_words.emplace(ids[i], t.substr(start, end - start));
        start = end + 1;
      }
    }
    for (const char* w : {"name", "login", "kennwort", "quux", "drei", "vier", "fast", "gleich", "zzzz"}) {
      const auto it = description_words.find(ml::word_token(w));
      if (it != description_words.end() && core::fold_text(it->second) != w) {
        ADD_FAILURE() << w << " shares its id with " << it->second;
      }
    }
  }

  std::string make(const std::string& name, const std::string& output, int rank, const std::string& input) {
    nlohmann::json rows = nlohmann::json::object();
    for (const auto& [word, row] : model_rows()) rows[std::to_string(ml::word_token(word))] = row;
    const auto path = dir / name;
    const nlohmann::json recipe = {{"path", path.string()}, {"dim", kDim},    {"rows", rows},
                                 {"output", output},      {"rank", rank},   {"input", input}};
    const auto recipe_file = dir / (name + ".json");
    write_file(recipe_file, recipe.dump());
    const std::string cmd = std::string(BRISEL_TEST_PYTHON) + " '" + tests_dir().string() +
                            "/import/ml_mapper/make_model.py' '" + recipe_file.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path.string();
  }
};

const TestModels& models() {
  static const TestModels m;
  return m;
}

std::atomic<int> g_runtime_requests{0};

class MlMapper : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)models();
    g_runtime_requests = 0;
    ml::set_runtime_request_hook_for_tests([] { ++g_runtime_requests; });
  }
  void TearDown() override { ml::set_runtime_request_hook_for_tests({}); }

  static ml::MinilmSession open(const std::string& path) {
    auto s = ml::load_minilm_session(path);
    if (!s) throw std::runtime_error(s.error().text);
    return std::move(*s);
  }
};

TEST(MlTokens, HashedWordsBetweenTheMarkers) {
  using V = std::vector<std::uint32_t>;
  const std::vector<std::pair<std::string, V>> cases = {
      {"abc", {101, 7354, 102}},
      {"ABC", {101, 7354, 102}},
      {"", {101, 102}},
      {" \t\n\u3000\u00a0 ", {101, 102}},
      {"  abc\u2003ABC ", {101, 7354, 7354, 102}},
  };
  for (const auto& [text, ids] : cases) EXPECT_EQ(ml::token_ids(text), ids) << text;
  // Full lower-casing: a final capital sigma becomes the final form.
  EXPECT_EQ(ml::token_ids("ΟΔΟΣ"), ml::token_ids("οδος"));
  EXPECT_NE(ml::token_ids("ΟΔΟΣ"), ml::token_ids("οδοσ"));
}

TEST_F(MlMapper, MapsHeadersToTheMostSimilarDescription) {
  auto session = open(models().main);
  const std::vector<std::string> headers = {"Kennwort", "drei vier", "fast", "gleich", "zzzz", "Kennwort", ""};
  const auto result = ml::ml_map_columns(session, headers);
  ASSERT_EQ(result.size(), headers.size());
  const std::vector<std::pair<std::string, float>> want = {
      {"Password", 1.0f},   // its description holds "Kennwort" and "Passwort"
      {"Title", 0.6f},      // exactly the threshold: mapped
      {"Unknown", 0.59f},   // below it: Unknown, but with the similarity
      {"Title", 0.70710677f},  // a tie keeps the earlier field
      {"Unknown", 0.0f},    // a zero vector is similar to nothing
      {"Password", 1.0f},   // duplicates are answered each
      {"Unknown", 0.0f},    // the markers alone
  };
  for (std::size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(result[i].source_header, headers[i]);
    EXPECT_EQ(result[i].target_field, want[i].first) << headers[i];
    EXPECT_NEAR(result[i].confidence, want[i].second, 1e-6) << headers[i];
  }
  EXPECT_EQ(result[1].confidence, 0.6f);
  EXPECT_LT(result[2].confidence, 0.6f);

  auto e = ml::ml_embed_text(session, "KENNWORT");
  ASSERT_TRUE(e) << e.error().text;
  EXPECT_EQ(*e, std::vector<float>({0, 0, 1, 0, 0, 0, 0, 0}));
  // The cached description vectors give what fresh ones give.
  ml::set_description_vectors_cached(false);
  const auto fresh = ml::ml_map_columns(session, headers);
  ml::set_description_vectors_cached(true);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(fresh[i].target_field, result[i].target_field);
    EXPECT_EQ(fresh[i].confidence, result[i].confidence);
  }
}

TEST_F(MlMapper, OutputsAndInputsTheModelMustHave) {
  auto output_0 = open(models().output_0);
  EXPECT_EQ(ml::ml_map_columns(output_0, {"Kennwort"})[0].target_field, "Password");

  const auto unknown_everywhere = [](ml::MinilmSession& s) {
    for (const auto& m : ml::ml_map_columns(s, {"Kennwort", "gleich"})) {
      EXPECT_EQ(m.target_field, "Unknown");
      EXPECT_EQ(m.confidence, 0.0f);
    }
  };
  auto other_output = open(models().other_output);
  auto e = ml::ml_embed_text(other_output, "Kennwort");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, imports::ImportError::Kind::MlModel);
  EXPECT_EQ(e.error().text, "Kein Output gefunden");
  unknown_everywhere(other_output);

  auto flat = open(models().flat);
  e = ml::ml_embed_text(flat, "Kennwort");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text, "Unerwartete Output-Shape");

  auto other_input = open(models().other_input);
  for (int run = 0; run < 2; ++run) {
    e = ml::ml_embed_text(other_input, "Kennwort");
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().text.starts_with("Inference: ")) << e.error().text;
  }
  unknown_everywhere(other_input);
}

TEST_F(MlMapper, OpeningFailures) {
  const auto missing = (models().dir / "absent" / "minilm.onnx").string();
  auto s = ml::load_minilm_session(missing);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, imports::ImportError::Kind::MlModel);
  EXPECT_EQ(s.error().text, "Modell nicht gefunden: " + missing + ". Bitte minilm.onnx neben die Anwendung legen.");
  EXPECT_EQ(g_runtime_requests, 0) << "the library must not be touched for a missing file";

  for (const char* bytes : {"", "not a model"}) {
    const auto path = models().dir / "broken.onnx";
    write_file(path, bytes);
    s = ml::load_minilm_session(path.string());
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().text.starts_with("ONNX Modell laden: ")) << s.error().text;
  }
  EXPECT_EQ(g_runtime_requests, 2);
}

TEST(MlRuntime, LoaderAnswers) {
  auto missing = ml::open_ort_library("/nonexistent/libonnxruntime.so.1");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("/nonexistent/libonnxruntime.so.1"), std::string::npos) << missing.error();
  auto not_ort = ml::open_ort_library("libz.so.1");
  ASSERT_FALSE(not_ort);
  EXPECT_NE(not_ort.error().find("OrtGetApiBase"), std::string::npos) << not_ort.error();
  // A runtime older than 1.24 offers no API version 24.
  auto old = ml::open_ort_library(build_path("fake_ort_old"));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), build_path("fake_ort_old") + ": API-Version 24 nicht angeboten (Laufzeit 1.23.0)");
  auto real = ml::open_ort_library(ml::ort_library_name());
  ASSERT_TRUE(real) << real.error();
  EXPECT_FALSE(real->version.empty());
}

// The analysis: opens the model at the first sheet that needs it, once per
// command, and takes a proposal only when it is strictly more confident.
class MlAnalysis : public MlMapper {
 protected:
  void SetUp() override {
    MlMapper::SetUp();
    paths::set_data_dir_override(data_.path());
    std::filesystem::create_directories(data_ / "models");
  }
  void TearDown() override {
    paths::set_data_dir_override(std::nullopt);
    MlMapper::TearDown();
  }
  void install_model(const std::string& from) {
    std::filesystem::copy_file(from, data_ / "models" / "minilm.onnx",
                               std::filesystem::copy_options::overwrite_existing);
  }
  static std::unique_ptr<imports::LoadedImport> file() {
    auto f = std::make_unique<imports::LoadedImport>();
    f->file_name = "kunden.xlsx";
    f->format = "xlsx";
    const std::vector<std::string> h = {"Name", "Quux", "fast"};
    f->sheets = {sheet("A", h, {{"Mail", "x", "y"}}), sheet("B", h, {{"Web", "x", "y"}}),
                sheet("C", {"Name", "Passwort"}, {{"Web", "x"}}), sheet("D", h, {{"FTP", "x", "y"}})};
    return f;
  }
  static std::vector<std::pair<std::string, float>> fields(const Json& sheet) {
    std::vector<std::pair<std::string, float>> out;
    for (const auto& m : sheet["mappings"]) out.emplace_back(m["target_field"], m["confidence"].get<float>());
    return out;
  }

  TempDir data_;
  AppState app_;
};

TEST_F(MlAnalysis, ModelOpenedOnceAndProposalsMerged) {
  install_model(models().main);
  const auto loaded = file();
  ASSERT_EQ(imports::map_sheet_columns(loaded->sheets[0], imports::classify_sheet(loaded->sheets[0]))[1].target_field,
            "Unknown");
  auto r = imports::analyze_loaded(app_, *loaded);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(g_runtime_requests, 1);
  for (const std::size_t i : {0u, 1u, 3u}) {
    const auto f = fields((*r)["sheets"][i]);
    EXPECT_EQ(f[1], std::make_pair(std::string("Password"), 1.0f));
    // An Unknown of 0.59 still beats the synonyms' Unknown of 0.
    EXPECT_EQ(f[2].first, "Unknown");
    EXPECT_NEAR(f[2].second, 0.59f, 1e-6);
  }
  EXPECT_EQ(fields((*r)["sheets"][2])[1].first, "Password");
}

TEST_F(MlAnalysis, AFailedOpenIsDroppedAndNotRetried) {
  write_file(data_ / "models" / "minilm.onnx", "not a model");
  auto r = imports::analyze_loaded(app_, *file());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(g_runtime_requests, 1);
  EXPECT_EQ(fields((*r)["sheets"][0])[1], std::make_pair(std::string("Unknown"), 0.0f));
}

// A runtime that cannot be loaded is remembered for the process and never
// fails the analysis; a process of its own keeps the library of this one out.
TEST_F(MlAnalysis, UnloadableRuntimeLeavesTheAnalysisWhole) {
  install_model(models().main);
  const auto csv = data_ / "k.csv";
  write_file(csv, "Name,Quux\nMail,x\n");
  const std::string lines = request("import_analyze_file", {{"path", csv.string()}}) +
                            request("import_analyze_file", {{"path", csv.string()}});
  const auto run = invoke(data_.path(), lines, {"ORT_DYLIB_PATH=/nonexistent/libonnxruntime.so.1"});
  const auto out = answers(run.out);
  ASSERT_EQ(out.size(), 2u) << run.err;
  for (const auto& a : out) {
    EXPECT_EQ(a["ok"]["sheets"][0]["mappings"][1]["target_field"], "Unknown") << a.dump();
  }
}

}  // namespace
}  // namespace brisel::test
