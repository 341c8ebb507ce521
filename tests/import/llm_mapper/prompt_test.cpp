// The language-model prompt, the masking of sample values and the reading of
// the model's answer: pure functions, checked against hand-written texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/import/llm_mapper/llm_mapper.hpp"
#include "db/test_vault.hpp"
#include "support/build_paths.hpp"

namespace brisel::test {
namespace {

namespace llm = imports::llm;
using imports::ColumnMapping;
using imports::PreparedSheet;

// The sheet's irregular parts matter: the PIN column counts as secret, the second row has a fourth
// cell that no header covers, and the last two rows lie beyond the three the prompt samples. A
// changed value in the sampled part needs a matching change in prompt.golden.
PreparedSheet customers() {
  PreparedSheet s;
  s.name = "Kunden";
  s.headers = {"Name", "PIN", "Notiz"};
  s.rows = {{"Alpha GmbH", "1234", ""},
            {"Beta AG", "", "VIP", "extra"},
            {"Gamma", "9999", "x"},
            {"Delta", "1", "y"},
            {"Eps", "2", "z"}};
  return s;
}

// Newlines plus one, so a last line without a line end is counted too; an empty string gives 1.
std::size_t line_count(const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; }

TEST(LlmPrompt, MatchesTheGoldenFileByteForByte) {
  const std::string golden = read_file(tests_dir() / "import/llm_mapper/prompt.golden");
  // Nineteen lines, the sample line 7 here spanning three.
  ASSERT_EQ(line_count(golden), 21u);
  // The golden text must not end in a newline, because the comparison below covers its last byte
  // as well. An empty file has already stopped at the line count, so back() has a character to
  // return.
  ASSERT_NE(golden.back(), '\n');
  // The second argument switches the masking of ordinary columns. With false their raw values are
  // expected, while the PIN column is starred all the same.
  EXPECT_EQ(llm::build_llm_prompt(customers(), false), golden);
}

TEST(LlmPrompt, WithoutRowsTheSampleLineIsEmpty) {
  PreparedSheet s = customers();
  s.rows.clear();
  const std::string prompt = llm::build_llm_prompt(s, true);
  // The three sample lines shrink to one empty line: 21 - 3 + 1 = 19.
  EXPECT_EQ(line_count(prompt), 19u);
  // Three newlines in a row: the end of the heading, the empty sample block, and the blank line
  // before the instructions.
  EXPECT_NE(prompt.find("Beispieldaten (erste 3 Zeilen):\n\n\nAntworte NUR"), std::string::npos);
}

TEST(LlmPrompt, RowWithoutCellsEndsAfterItsNumber) {
  PreparedSheet s = customers();
  // One row holding no cells is not the same as no rows: its number is still printed, and the
  // three headers are not filled up with "(leer)".
  s.rows = {{}};
  EXPECT_NE(llm::build_llm_prompt(s, true).find("Beispieldaten (erste 3 Zeilen):\nZeile 1: \n\n"), std::string::npos);
}

TEST(LlmPrompt, SecretColumnsAreStarsInEveryMode) {
  PreparedSheet s;
  s.name = "S";
  // "Shipping" counts as secret because it contains the letters "pin": the header check finds its
  // words inside longer names and ignores case. Kontakt is the one ordinary column here.
  s.headers = {"PIN", "Api-Key", "Shipping", "Kontakt"};
  s.rows = {{"1234", "sk-abc", "DHL", "max@firma.de"}, {"", "", "", ""}};
  for (const bool mask : {true, false}) {
    const std::string prompt = llm::build_llm_prompt(s, mask);
    // The searched text stops after "Kontakt: " because that value is the part that differs
    // between the two modes; it is checked after the loop.
    EXPECT_NE(prompt.find("Zeile 1: PIN: ******** | Api-Key: ******** | Shipping: ******** | Kontakt: "),
              std::string::npos)
        << prompt;
    // Emptiness is decided before secrecy, so an empty cell in a secret column reads "(leer)" and
    // not stars.
    EXPECT_NE(prompt.find("Zeile 2: PIN: (leer) | Api-Key: (leer) | Shipping: (leer) | Kontakt: (leer)"),
              std::string::npos);
    EXPECT_EQ(prompt.find("1234"), std::string::npos);
    EXPECT_EQ(prompt.find("sk-abc"), std::string::npos);
    EXPECT_EQ(prompt.find("DHL"), std::string::npos);
  }
  EXPECT_EQ(llm::build_llm_prompt(s, true).find("max@firma.de"), std::string::npos);
  EXPECT_NE(llm::build_llm_prompt(s, false).find("Kontakt: max@firma.de"), std::string::npos);
}

TEST(LlmPrompt, SecretHeaderWords) {
  for (const char* h : {"PIN", "Api-Key", "Shipping", "Passwort", "DB_PASSWD", "user pwd", "Kennwort", "Secret",
                        "Geheimzahl", "Token", "API_KEY", "apikey", "Private_Key", "private-key", "KENNWORT"}) {
    EXPECT_TRUE(llm::is_secret_header(h)) << h;
  }
  // Separators decide the near misses: "Api-Key", "API_KEY" and "apikey" match but "Api Key" with
  // a space does not, and "Private_Key" matches while "privatekey" does not.
  for (const char* h : {"Name", "Benutzer", "Api Key", "privatekey", "Pi N", ""}) EXPECT_FALSE(llm::is_secret_header(h)) << h;
}

TEST(LlmPrompt, MaskingTable) {
  const std::string sentence = "Das ist ein ganz normaler Satz mit Text.";
  ASSERT_EQ(sentence.size(), 40u);
  // The raw cell and the text that takes its place in a masked prompt.
  struct Case {
    std::string value;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", "(leer)"},
      {"   ", "<text:0>"},
      {"Sommer#2024xY", "********"},
      {"Sommer #2024xY", "<text:14>"},
      {"S\u00f6mmer\u20ac24x", "********"},  // symbol and letters outside ASCII count too
      {"Abcdefg1", "<text:8>"},            // no symbol
      {"Ab#defg1", "********"},
      {"Ab#dfg1", "<text:7>"},  // 7 bytes are not enough
      {"max.muster@firma.de", "name@example.com"},
      {"max@firma", "<text:9>"},
      {"10.0.0.1", "192.168.x.x"},
      {"\u0661\u0660.\u0660.\u0660.\u0661", "192.168.x.x"},  // Arabic-Indic digits are digits
      {"1000.0.0.1", "<text:10>"},                             // four parts: neither address nor date
      {"fe80::1", "xxxx::xxxx"},
      {"a1:b2:c3:d4:e5:f6", "xxxx::xxxx"},
      {"::1", "<text:3>"},
      {"https://intranet.firma.de/login", "https://example.com/***"},
      {"ftp://files.firma.de", "https://example.com/***"},
      {"a1-b2-c3-d4-e5-f6", "XX:XX:XX:XX:XX:XX"},
      {"2024-01-31", "+XX XXX XXXXX"},
      {"+49 (30) 123456", "+XX XXX XXXXX"},
      {"030\u00a01234567", "+XX XXX XXXXX"},  // a no-break space is white space
      {"1234-5678-9012", "+XX XXX XXXXX"},
      {"ABCD-EF12-3456", "XXXXX-XXXXX-XXXXX"},
      {"ABCD-EF12", "<text:9>"},
      {"42", "123"},
      {"-3.5", "123"},
      {" 42 ", "123"},
      {"1e5", "123"},
      {"inf", "123"},
      {"NaN", "123"},
      {"31.01.2024", "01.01.2024"},
      {"1/2/24", "01.01.2024"},
      {"2024/1/5", "01.01.2024"},
      {"\u0662\u0660\u0662\u0664.\u0661.\u0665", "01.01.2024"},
      {"(030) 1234567", "+XX XXX XXXXX"},
      {"A1:B2:C3:D4:E5:F6:07", "xxxx::xxxx"},
      {sentence, "<text:40...>"},
      {std::string(31, 'x'), "<text:31...>"},
      {std::string(30, 'x'), "<text:30>"},
      {"  Gr\u00fc\u00dfe  ", "<text:7>"},  // bytes of the trimmed text
  };
  for (const auto& c : cases) EXPECT_EQ(llm::anonymize_sample_value(c.value), c.shown) << c.value;
}

TEST(LlmPrompt, UnmaskedEmptyCellIsLeer) {
  PreparedSheet s;
  s.name = "S";
  s.headers = {"Name", "Ort"};
  s.rows = {{"", "Berlin"}};
  // The line end in the searched text shows that nothing follows the last cell. Masking turns
  // "Berlin" into its length of 6 bytes, but "(leer)" is the same in both modes.
  EXPECT_NE(llm::build_llm_prompt(s, false).find("Zeile 1: Name: (leer) | Ort: Berlin\n"), std::string::npos);
  EXPECT_NE(llm::build_llm_prompt(s, true).find("Zeile 1: Name: (leer) | Ort: <text:6>\n"), std::string::npos);
}

// The transport tests compare the sent text with this same constant and would follow an edit of
// it; the byte count here is what notices a change in length.
TEST(LlmPrompt, SystemTextIs121Bytes) { EXPECT_EQ(llm::kLlmSystemText.size(), 121u); }

// --- answer ------------------------------------------------------------------

std::string shown(const std::vector<ColumnMapping>& ms) {
  // One "header=target@confidence;" entry per mapping, in the order given. std::to_string prints
  // six decimals, so 0.8 appears as 0.800000.
  std::string out;
  for (const auto& m : ms) out += m.source_header + "=" + m.target_field + "@" + std::to_string(m.confidence) + ";";
  return out;
}

const std::vector<std::string> kAbc = {"A", "B", "C"};

TEST(LlmAnswer, ProseAroundTheObjectAndMissingHeaders) {
  const std::string answer =
      "Gern! Hier ist das Ergebnis:\n```json\n{\"mappings\": [{\"source\": \"B\", \"target\": \"Email\", "
      "\"confidence\": 0.9}], \"entry_type\": \"client\"}\n```\nViel Erfolg.";
  // The object has to be found between the prose and the code fence. Mappings from the answer come
  // first, then a default for each header the answer left out, in header order: B, then A and C.
  auto r = llm::parse_llm_mappings(answer, kAbc);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].source_header, "B");
  EXPECT_EQ((*r)[0].target_field, "Email");
  EXPECT_FLOAT_EQ((*r)[0].confidence, 0.9f);
  EXPECT_EQ(shown({(*r)[1], (*r)[2]}), "A=Unknown@0.000000;C=Unknown@0.000000;");
}

TEST(LlmAnswer, MemberDefaults) {
  // A faulty member costs its own value, not the whole answer. "email" is Unknown because target
  // names are matched with their case, yet its 0.8 stays; "0.9" as a string counts as 0; 7 and
  // -1.5 pass through unclamped. The bare 3 and the entry without a source keep their places with
  // an empty header, and both entries for C survive.
  const std::string answer = R"({"mappings": [
      {"source": "A", "target": "email", "confidence": 0.8},
      {"source": "B", "target": "Url", "confidence": "0.9"},
      {"source": "C", "target": "Port", "confidence": 7},
      {"source": "C", "target": 5, "confidence": -1.5},
      3,
      {"target": "Title"}]})";
  auto r = llm::parse_llm_mappings(answer, kAbc);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(shown(*r),
            "A=Unknown@0.800000;B=Url@0.000000;C=Port@7.000000;C=Unknown@-1.500000;=Unknown@0.000000;"
            "=Title@0.000000;");
}

TEST(LlmAnswer, Errors) {
  // The spaces and the newline at the ends are part of the check: the error quotes the answer
  // untrimmed.
  const std::string prose = "  Ich kann das leider nicht beantworten. \n";
  auto r = llm::parse_llm_mappings(prose, kAbc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, imports::ImportError::Kind::Llm);
  EXPECT_TRUE(r.error().text.starts_with("LLM JSON ung\u00fcltig: ")) << r.error().text;
  EXPECT_TRUE(r.error().text.ends_with(" \u2013 Antwort: " + prose)) << r.error().text;
  // The "LLM-Fehler: " prefix is added when the error is turned into a string; the text member
  // itself does not carry it.
  EXPECT_TRUE(imports::import_error_to_string(r.error()).starts_with("LLM-Fehler: LLM JSON ung\u00fcltig: "));

  // These are readable JSON, so they get past the parser and fail on the missing array. An object
  // or null under "mappings" is treated like an absent member.
  for (const char* answer : {R"({"maps": []})", R"({"mappings": {}})", "[1, 2]", R"({"mappings": null})"}) {
    auto e = llm::parse_llm_mappings(answer, kAbc);
    ASSERT_FALSE(e) << answer;
    EXPECT_EQ(e.error().text, "Kein 'mappings'-Array in LLM-Antwort") << answer;
  }
  // In the first text the closing brace comes before the opening one, so no object can be cut out
  // between them.
  for (const char* answer : {"} nur { verkehrt", "", "{\"mappings\": [}"}) {
    auto e = llm::parse_llm_mappings(answer, kAbc);
    ASSERT_FALSE(e) << answer;
    EXPECT_TRUE(e.error().text.starts_with("LLM JSON ung\u00fcltig: ")) << e.error().text;
  }
}

TEST(LlmAnswer, DeepNestingIsRefused) {
  // The outer object and its array add two levels, so this text is 202 deep and the shallow one
  // below 102. The accepted depth ends somewhere between the two.
  const std::string deep = "{\"mappings\": [" + std::string(200, '[') + std::string(200, ']') + "]}";
  auto r = llm::parse_llm_mappings(deep, kAbc);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("LLM JSON ung\u00fcltig: ")) << r.error().text;
  const std::string shallow = "{\"mappings\": [" + std::string(100, '[') + std::string(100, ']') + "]}";
  EXPECT_TRUE(llm::parse_llm_mappings(shallow, kAbc));
}

TEST(LlmAnswer, DuplicateHeadersGetOneDefault) {
  // Defaults are given once per distinct header, so the repeated "A" yields a single entry.
  auto r = llm::parse_llm_mappings(R"({"mappings": []})", {"A", "A", "B"});
  ASSERT_TRUE(r);
  EXPECT_EQ(shown(*r), "A=Unknown@0.000000;B=Unknown@0.000000;");
}

TEST(LlmUrlRule, AcceptedAndRefused) {
  for (const char* url : {"http://127.0.0.1:8080/v1", "http://localhost", "http://127.0.0.1", "https://x",
                          "http://localhost:11434/v1", "http://localhost/v1", "https://api.example.com/v1"}) {
    EXPECT_TRUE(llm::llm_url_allowed(url)) << url;
  }
  for (const char* url : {"http://192.168.1.5", "HTTPS://x", "ftp://x", "http://localhostx", "http://localhost.evil",
                          "http://127.0.0.1.evil", "http://127.0.0.10", "", "https:/x", " https://x"}) {
    EXPECT_FALSE(llm::llm_url_allowed(url)) << url;
  }
}

}  // namespace
}  // namespace brisel::test
