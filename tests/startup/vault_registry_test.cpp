/*
 * Checks the vault registry's exact bytes on disk, what its reader accepts and how it words
 * errors, and the reset of the active flags. sample() supplies the data for the round trip, the
 * answer form and the tolerant read. The tests above ResetTest call the save and load functions
 * directly, while ResetTest gives a test its own data directory with logging into it, so both the
 * registry and the log can be examined afterwards. The data directory override and the logging
 * state live outside the test objects, so tests that change them put them back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/auth/vault_registry.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "support.hpp"

namespace {

using namespace brisel::testing;
using brisel::commands::VaultInfo;
namespace commands = brisel::commands;
namespace logging = brisel::logging;
namespace paths = brisel::paths;

// The second entry holds the harder values: a name with a two-byte UTF-8 letter, a time with
// fraction and offset, and 2^64-1 as size, which neither a signed 64-bit integer nor a double can
// represent exactly. Other tests rely on entry 0 being "default".
std::vector<VaultInfo> sample() {
  return {{"default", "Standard-Tresor", "/data/brisel.db", false, "", 0},
          {"0b4c6a4e-3f1d-4a57-9a0e-2f7d7c1e9b10", "Kunde \xC3\x84", "/data/vault-x/brisel.db", true,
           "2026-03-01T08:15:02.123+00:00", 18446744073709551615ull}};
}

TEST(VaultRegistry, SavedFileIsSortedAndReadsBack) {
  TempDir dir;
  // The registry is a file of the data directory.
  paths::set_data_dir_override(dir.path());
  const auto file = dir / "vaults.json";
  ASSERT_TRUE(commands::save_vault_registry(file, sample()));
  // Members come out alphabetically while the entries keep their vector order. Non-ASCII text
  // stays raw UTF-8, and no newline follows the closing bracket.
  EXPECT_EQ(read_file(file),
            "[\n"
            "  {\n"
            "    \"created_at\": \"\",\n"
            "    \"id\": \"default\",\n"
            "    \"is_active\": false,\n"
            "    \"name\": \"Standard-Tresor\",\n"
            "    \"path\": \"/data/brisel.db\",\n"
            "    \"size_bytes\": 0\n"
            "  },\n"
            "  {\n"
            "    \"created_at\": \"2026-03-01T08:15:02.123+00:00\",\n"
            "    \"id\": \"0b4c6a4e-3f1d-4a57-9a0e-2f7d7c1e9b10\",\n"
            "    \"is_active\": true,\n"
            "    \"name\": \"Kunde \xC3\x84\",\n"
            "    \"path\": \"/data/vault-x/brisel.db\",\n"
            "    \"size_bytes\": 18446744073709551615\n"
            "  }\n"
            "]");
  const auto loaded = commands::load_vault_registry(read_file(file));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, sample());

  // Saving an empty list replaces the longer content, and leaves a known state for the failing
  // save below.
  ASSERT_TRUE(commands::save_vault_registry(file, {}));
  EXPECT_EQ(read_file(file), "[]");

  auto broken = sample();
  // The byte 0xFF cannot occur in UTF-8, so serialization fails; the file must still hold the "[]"
  // saved before.
  broken[1].name = "kaputt \xFF";
  const auto r = commands::save_vault_registry(file, broken);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("E_IO: vaults serialization failed: "));
  EXPECT_EQ(read_file(file), "[]");
  paths::set_data_dir_override(std::nullopt);
}

TEST(VaultRegistry, AnswerFormKeepsDeclarationOrder) {
  // The same entry has two JSON forms: indented and alphabetical in the file, compact with id
  // first here.
  EXPECT_EQ(commands::vault_info_json(sample()[0]).dump(),
            R"({"id":"default","name":"Standard-Tresor","path":"/data/brisel.db","is_active":false,)"
            R"("created_at":"","size_bytes":0})");
}

TEST(VaultRegistry, ReaderTakesAnyOrderAndSkipsUnknownMembers) {
  // The unknown members contain nested objects, arrays and null, so the reader has to skip whole
  // values, both between known members and after the last one.
  const auto loaded = commands::load_vault_registry(R"([
    {"size_bytes": 0, "extra": {"deep": [1, {"x": null}], "more": "y"}, "path": "/data/brisel.db",
     "is_active": false, "name": "Standard-Tresor", "created_at": "", "id": "default", "later": [[]]}
  ])");
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0], sample()[0]);
}

TEST(VaultRegistry, ReaderErrors) {
  // Five of the six members, without size_bytes, so a case can append its own variant. The text is
  // 63 characters long, which the expected columns below depend on.
  const std::string good = R"("id":"a","name":"n","path":"p","is_active":true,"created_at":"")";
  // Columns count from 1 and point at the last character of a wrong scalar: in [{"id":null}] the
  // null fills columns 8 to 11, hence 11. A wrong object or array is reported at its opening
  // bracket, a duplicate at the end of the second key. A missing field is reported at the closing
  // brace: 2 + 63 + 1 = 66.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected a sequence at line 1 column 1"},
      {"[1]", "invalid type: integer `1`, expected struct VaultInfo at line 1 column 2"},
      {"[\"x\"]", "invalid type: string \"x\", expected struct VaultInfo at line 1 column 4"},
      {"[[]]", "invalid type: sequence, expected struct VaultInfo at line 1 column 2"},
      {"[{" + good + "}]", "missing field `size_bytes` at line 1 column 66"},
      {"[{\"size_bytes\":1}]", "missing field `id` at line 1 column 17"},
      {"[{" + good + ",\"size_bytes\":-1}]", "invalid value: integer `-1`, expected u64 at line 1 column 81"},
      {"[{" + good + ",\"size_bytes\":1.5}]", "invalid type: floating point `1.5`, expected u64 at line 1 column 82"},
      {"[{" + good + ",\"size_bytes\":\"1\"}]", "invalid type: string \"1\", expected u64 at line 1 column 82"},
      {"[{\"is_active\":\"yes\"}]", "invalid type: string \"yes\", expected a boolean at line 1 column 19"},
      {"[{\"is_active\":1}]", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      {"[{\"id\":null}]", "invalid type: null, expected a string at line 1 column 11"},
      {"[{\"name\":{}}]", "invalid type: map, expected a string at line 1 column 10"},
      {"[{\"id\":\"a\",\"id\":\"b\"}]", "duplicate field `id` at line 1 column 15"},
      {"[\n  {\"id\": 7}]", "invalid type: integer `7`, expected a string at line 2 column 10"},
  };
  for (const auto& [text, message] : cases) {
    const auto r = commands::load_vault_registry(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  // Syntax errors carry the parser's description and a position.
  for (const std::string text : {"", "[", "[{\"id\":\"a\"", "[] x", "nicht json"}) {
    const auto r = commands::load_vault_registry(text);
    ASSERT_FALSE(r) << text;
    // The pattern must match the whole message, so the position has to come last.
    EXPECT_THAT(r.error(), ::testing::MatchesRegex(".+ at line 1 column [0-9]+")) << text;
    // The JSON library's own exception prefix must not show through in the message.
    EXPECT_THAT(r.error(), ::testing::Not(::testing::HasSubstr("json.exception")));
  }
}

class ResetTest : public ::testing::Test {
 protected:
  // Logging is reset first so that nothing set up by an earlier test carries over, and BRISEL_LOG
  // is cleared before setup_logging so that a value from the caller's environment is gone by then.
  void SetUp() override {
    logging::reset_for_tests();
    unsetenv("BRISEL_LOG");
    paths::set_data_dir_override(dir.path());
    logging::setup_logging(dir.path());
  }
  // Runs before the dir member is destroyed, so the override and logging are reset while the
  // folder still exists.
  void TearDown() override {
    paths::set_data_dir_override(std::nullopt);
    logging::reset_for_tests();
  }
  std::string log() const { return read_file(dir / "logs/brisel.log"); }
  TempDir dir;
};

TEST_F(ResetTest, WithoutRegistryNothingHappens) {
  commands::reset_active_vault_flags();
  // The logs folder comes from the fixture's setup; a missing registry is neither created nor
  // worth a log line.
  EXPECT_THAT(list_dir(dir.path()), ::testing::ElementsAre("logs"));
  EXPECT_EQ(log(), "");
}

TEST_F(ResetTest, DefaultBecomesActive) {
  using Flags = std::vector<std::pair<std::string, bool>>;
  // With "default" present it ends as the active one, and without it no vault stays active. The
  // third pair is already correct and must come back unchanged, in the same order.
  const std::pair<Flags, Flags> cases[] = {
      {{{"default", false}, {"b", true}}, {{"default", true}, {"b", false}}},
      {{{"a", true}, {"b", true}}, {{"a", false}, {"b", false}}},
      {{{"b", false}, {"default", true}}, {{"b", false}, {"default", true}}},
  };
  for (const auto& [before, after] : cases) {
    std::vector<VaultInfo> vaults;
    for (const auto& [id, active] : before) vaults.push_back({id, "n", "/p/" + id, active, "", 1});
    ASSERT_TRUE(commands::save_vault_registry(dir / "vaults.json", vaults));
    commands::reset_active_vault_flags();
    const auto loaded = commands::load_vault_registry(read_file(dir / "vaults.json"));
    ASSERT_TRUE(loaded) << loaded.error();
    Flags got;
    for (const auto& v : *loaded) got.emplace_back(v.id, v.is_active);
    EXPECT_EQ(got, after);
  }
  EXPECT_EQ(log(), "");
}

TEST_F(ResetTest, UnreadableRegistryIsOnlyAWarning) {
  // The text is both truncated and wrongly typed. The number at column 9 is reported before the
  // missing end is noticed, and the file must keep its bytes.
  write_file(dir / "vaults.json", "[{\"id\": 1");
  commands::reset_active_vault_flags();
  EXPECT_EQ(read_file(dir / "vaults.json"), "[{\"id\": 1");
  EXPECT_EQ(count_of(log(), " WARN  brisel_lib::commands::vaults] vaults.json is_active-Reset beim Start "
                            "fehlgeschlagen: invalid type: integer `1`, expected a string at line 1 column 9\n"),
            1)
      << log();

  fs::remove(dir / "vaults.json");
  // A folder under the registry's name makes reading fail with the system's error 21 instead of a
  // parse error. The log still holds the first warning, so a substring is checked.
  fs::create_directory(dir / "vaults.json");
  commands::reset_active_vault_flags();
  EXPECT_THAT(log(), ::testing::HasSubstr("fehlgeschlagen: Is a directory (os error 21)\n"));
}

}  // namespace
