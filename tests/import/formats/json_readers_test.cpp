// The Bitwarden, 1Password and generic JSON readers, and the checking JSON
// parse they share.
#include <gtest/gtest.h>

#include <functional>

#include "commands/import/readers/formats/structured.hpp"
#include "sheet_text.hpp"

namespace brisel::imports {
namespace {

using test::shown_error;
using test::sheet_text;
using test::TextRows;

using Reader = std::function<ReadResult<ParsedImportFile>(std::string_view, std::string)>;

// Pairs a reader with the German text it puts before a parser message. The message itself must be
// the same for all three readers, so the tests below join this prefix with one shared detail.
struct NamedReader {
  Reader read;
  std::string parse_prefix;
};

const NamedReader kJsonReaders[] = {
    {read_bitwarden_json, "Parser-Fehler: Bitwarden JSON: "},
    {read_1password_json, "Parser-Fehler: 1Password JSON: "},
    {read_generic_json, "Parser-Fehler: JSON-Fehler: "},
};

// Gives a balanced document of empty arrays, exactly as deep as the argument says, so a refusal
// can only come from the depth and not from a missing bracket.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonDocument, EveryReaderRefusesWhatIsNotOneDocument) {
  struct Case {
    std::string text;
    std::string detail;  // after the reader's prefix
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"items\":[{}]}", "parse error at line 1, column 1: syntax error while parsing value - unexpected byte-order mark"},
      {"{\"items\":[{}]} x", "parse error at line 1, column 16: syntax error while parsing value - invalid literal; expected end of input"},
      {"{\"items\":[{}]}\n{}", "parse error at line 2, column 1: syntax error while parsing value - unexpected '{'; expected end of input"},
      {"{\"items\":", "parse error at line 1, column 10: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"[1e400]", "parse error at line 1, column 6: number overflow parsing '1e400'"},
      {nested(128), "parse error at line 1, column 128: syntax error while parsing value - nested 128 or more levels deep"},
      {"{\"a\":\"[[[\",\n \"b\":" + nested(130), "parse error at line 2, column 132: syntax error while parsing value - nested 128 or more levels deep"},
  };
  for (const auto& reader : kJsonReaders) {
    // What was read before a fault (here a password) stays out of the text.
    const std::string cut_off = shown_error(reader.read(R"({"items": [{"password": "hunter2)", "x.json"));
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // The column is left open, since the point here is what the message must not contain.
    EXPECT_EQ(cut_off.rfind(reader.parse_prefix + "parse error at line 1, column ", 0), 0u) << cut_off;
    EXPECT_EQ(cut_off.find("hunter2"), std::string::npos) << cut_off;
    for (const auto& c : cases) {
      // The cut to 40 characters keeps the deeply nested texts short in a failure message.
      EXPECT_EQ(shown_error(reader.read(c.text, "x.json")), reader.parse_prefix + c.detail) << c.text.substr(0, 40);
    }
  }
}

TEST(JsonDocument, DepthBoundHoldsAtOneHundredTwentySevenAndAMillion) {
  // 127 levels pass: a root array of non-objects gives the header-only sheet.
  auto ok = read_generic_json(nested(127), "deep.json");
  ASSERT_TRUE(ok) << shown_error(ok);
  // The inner braces stand for one empty row, the header without columns, and not for a sheet
  // without rows.
  EXPECT_EQ(sheet_text(*ok), (TextRows{{}}));
  std::string objects;
  // 126 objects around one array make 127 levels, so the bound is shown to hold for mixed nesting
  // as well as for arrays alone.
  for (int i = 0; i < 126; ++i) objects += "{\"a\":";
  objects += "[1]" + std::string(126, '}');
  EXPECT_TRUE(read_generic_json(objects, "deep.json"));
  // A million open brackets are refused at the 128th, without recursion.
  const std::string million(1000000, '[');
  for (const auto& reader : kJsonReaders) {
    EXPECT_EQ(shown_error(reader.read(million, "x.json")),
              reader.parse_prefix + "parse error at line 1, column 128: syntax error while parsing value - nested 128 or more levels deep");
  }
  std::string million_objects;
  // Each level is the five characters {"k": so the 128th opening brace stands at column 127 * 5 +
  // 1 = 636, the column expected below.
  for (int i = 0; i < 1000000; ++i) million_objects += "{\"k\":";
  EXPECT_EQ(shown_error(read_generic_json(million_objects, "x.json")),
            "Parser-Fehler: JSON-Fehler: parse error at line 1, column 636: syntax error while parsing value - nested 128 or more levels deep");
}

const char* const kBitwardenHeader[] = {"Name", "Username", "Password", "URL", "Notes", "Folder", "Type", "TOTP"};

TEST(BitwardenReader, MapsEveryItemToOneRow) {
  // Of two folders with the id "f1" the later name, "B", counts. Ids match as strings only, so the
  // folder with the number 2 is not found even by the number 2. The type must be an integer: "1"
  // and 1.0 both give "unknown". Only the first entry of uris is looked at, so "seven" has no URL
  // although its second entry holds one. Values of the wrong kind, such as the username 5, become
  // empty, and names are not trimmed.
  const std::string text = R"({"encrypted": false,
    "folders": [{"id": "f1", "name": "A"}, {"id": "f1", "name": "B"}, {"id": 2, "name": "X"}, "junk",
                {"id": "f2", "name": "Server"}],
    "items": [
      {"type": 1, "name": "Mail", "notes": "n", "folderId": "f1",
       "login": {"username": "max", "password": "pw", "uris": [{"uri": "a"}, {"uri": "b"}], "totp": "otpauth://totp/x?secret=ABC"}},
      {"type": 2, "name": "Note", "notes": "text", "folderId": "f2"},
      {"type": 7, "name": "seven", "login": {"uris": [{"match": null}, {"uri": "b"}], "totp": "JBSWY3DP"}},
      {"type": "1", "name": "string type", "folderId": 2},
      {"type": 1.0, "name": "float type", "login": {"uris": []}},
      42,
      {"type": 3, "name": "card", "login": "not an object", "folderId": "missing"},
      {"type": 4, "name": "  padded  ", "login": {"username": 5, "password": null}}
    ]})";
  auto r = read_bitwarden_json(text, "bw.json");
  ASSERT_TRUE(r) << shown_error(r);
  EXPECT_EQ(r->format, "bitwarden");
  EXPECT_EQ(r->file_name, "bw.json");
  EXPECT_TRUE(r->warnings.empty());
  EXPECT_EQ(r->sheets.at(0).name, "Bitwarden");
  // The header is built from a pair of pointers into the array. They do not convert to strings, so
  // the braces pick the iterator constructor and not a list of two texts. The item 42 still takes
  // a row of its own, which keeps one row per item.
  const TextRows expected = {
      {std::begin(kBitwardenHeader), std::end(kBitwardenHeader)},
      {"Mail", "max", "pw", "a", "n", "B", "login", "otpauth://totp/x?secret=ABC"},
      {"Note", "", "", "", "text", "Server", "secure_note", ""},
      {"seven", "", "", "", "", "", "unknown", "JBSWY3DP"},
      {"string type", "", "", "", "", "", "unknown", ""},
      {"float type", "", "", "", "", "", "unknown", ""},
      {"", "", "", "", "", "", "unknown", ""},
      {"card", "", "", "", "", "", "card", ""},
      {"  padded  ", "", "", "", "", "", "identity", ""},
  };
  EXPECT_EQ(sheet_text(*r), expected);
  // A missing value is an empty Text cell, never an Empty one.
  for (const auto& row : r->sheets[0].rows) {
    // sheet_text shows an Empty cell and an empty Text cell both as "", so the comparison above
    // cannot tell them apart and the cells are asked directly.
    for (const auto& cell : row) EXPECT_TRUE(cell.as_text());
  }
}

TEST(BitwardenReader, ImportsEncryptedStringsAsTheyStand) {
  // The encrypted flag is no reason to refuse the file, and the strings reach the sheet unchanged.
  auto r = read_bitwarden_json(R"({"encrypted": true, "folders": [],
      "items": [{"type": 1, "name": "2.aGVsbG8=|d29ybGQ=", "login": {"password": "2.cGFzcw==|c2FsdA=="}}]})",
                               "enc.json");
  ASSERT_TRUE(r) << shown_error(r);
  EXPECT_EQ(sheet_text(*r).at(1), (std::vector<std::string>{"2.aGVsbG8=|d29ybGQ=", "", "2.cGFzcw==|c2FsdA==", "", "",
                                                            "", "login", ""}));
}

TEST(BitwardenReader, RefusesDocumentsWithoutItems) {
  // Two messages are kept apart: an items array that is there but empty, and no such array at all.
  // The key is case-sensitive, and it is looked up in a root object only, not inside a root array.
  // A folders value of the wrong kind is passed over.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"items": []})", "Parser-Fehler: Bitwarden-Export enthält keine Einträge"},
      {R"({"folders": "x", "items": []})", "Parser-Fehler: Bitwarden-Export enthält keine Einträge"},
      {R"({"items": {}})", "Parser-Fehler: Kein 'items'-Array in Bitwarden-Export"},
      {R"({"Items": [{}]})", "Parser-Fehler: Kein 'items'-Array in Bitwarden-Export"},
      {R"([{"items": [{}]}])", "Parser-Fehler: Kein 'items'-Array in Bitwarden-Export"},
      {R"("items")", "Parser-Fehler: Kein 'items'-Array in Bitwarden-Export"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(shown_error(read_bitwarden_json(text, "bw.json")), error) << text;
}

const std::vector<std::string> kOnePasswordHeader = {"Title", "Username", "Password", "URL", "Notes", "Category", "Tags"};

TEST(OnePasswordReader, ReadsEntriesFieldsAndFallbacks) {
  // The last matching field wins, and a field named "email" counts as the username, so "b"
  // replaces "a". In "empty field wins" the later empty value replaces "first", and because the
  // result is empty the entry's own username is used. A key that is present but null still blocks
  // its substitute: the title null hides the name "x", and the category null hides "002" and gives
  // "login". Within a urls entry, url comes before href. Tags that are not strings are dropped.
  const std::string text = R"([
    {"title": "T", "notesPlain": "np", "notes": "no", "category": 5, "tags": ["a", 1, "b"],
     "fields": [{"designation": "username", "value": "a"}, {"name": "email", "value": "b"},
                {"designation": "password", "value": "p"}, {"name": "pin", "value": "1234"}],
     "urls": [{"href": "h"}, {"url": "u2"}]},
    {"title": null, "name": "x", "username": "fallback-user", "category": ""},
    {"name": "n", "url": "fallback-url", "password": "fallback-pw", "categoryUuid": "001",
     "urls": [{"url": "U", "href": "H"}], "notes": "plain notes", "tags": "not an array"},
    {"title": "empty field wins", "username": "fallback",
     "fields": [{"designation": "username", "value": "first"}, {"designation": "username", "value": ""}]},
    {"title": "c", "category": null, "categoryUuid": "002"},
    {"password": "only a password", "notes": "n", "category": "login", "tags": ["t"]},
    {"fields": [{"designation": "password", "value": "p"}]},
    "not an object", 7, null
  ])";
  auto r = read_1password_json(text, "1p.json");
  ASSERT_TRUE(r) << shown_error(r);
  EXPECT_EQ(r->format, "1password");
  EXPECT_EQ(r->file_name, "1p.json");
  EXPECT_EQ(r->sheets.at(0).name, "1Password");
  // Five of the ten elements give a row. An entry needs a title, a username or a URL; a password,
  // notes or tags alone are not enough, and elements that are not objects are skipped.
  const TextRows expected = {
      kOnePasswordHeader,
      {"T", "b", "p", "h", "np", "login", "a, b"},
      {"", "fallback-user", "", "", "", "", ""},
      {"n", "", "fallback-pw", "U", "plain notes", "001", ""},
      {"empty field wins", "fallback", "", "", "", "login", ""},
      {"c", "", "", "", "", "login", ""},
  };
  EXPECT_EQ(sheet_text(*r), expected);
}

TEST(OnePasswordReader, ChoosesTheEntryList) {
  auto accounts = read_1password_json(R"({"accounts": [{"title": "A"}, {"url": "https://b"}]})", "a.json");
  ASSERT_TRUE(accounts) << shown_error(accounts);
  // The header and two rows: a URL alone is enough to keep the second account.
  EXPECT_EQ(sheet_text(*accounts).size(), 3u);
  auto items_first = read_1password_json(R"({"accounts": [{"title": "A"}], "items": [{"title": "I"}]})", "a.json");
  ASSERT_TRUE(items_first) << shown_error(items_first);
  EXPECT_EQ(sheet_text(*items_first).at(1).at(0), "I");

  // The items key decides as soon as it is present, even with a value that is not an array, so the
  // first case does not go on to accounts. The last case shows that entries are read from the top
  // list only: vaults inside an account are not searched, and the account itself has no title,
  // username or URL.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"items": {}, "accounts": [{"title": "A"}]})", "Parser-Fehler: Kein Eintrags-Array in 1Password-Export"},
      {R"({"accounts": {"title": "A"}})", "Parser-Fehler: Kein Eintrags-Array in 1Password-Export"},
      {R"({"vaults": []})", "Parser-Fehler: Kein Eintrags-Array in 1Password-Export"},
      {R"({})", "Parser-Fehler: Kein Eintrags-Array in 1Password-Export"},
      {R"("1password")", "Parser-Fehler: Kein Eintrags-Array in 1Password-Export"},
      {R"(null)", "Parser-Fehler: Kein Eintrags-Array in 1Password-Export"},
      {R"([])", "Parser-Fehler: 1Password-Export enthält keine Einträge"},
      {R"({"items": [{"password": "p"}, {"fields": [{"name": "password", "value": "q"}]}]})",
       "Parser-Fehler: 1Password-Export enthält keine Einträge"},
      {R"({"accounts": [{"attrs": {"name": "Max"}, "vaults": [{"items": [{"title": "deep"}]}]}]})",
       "Parser-Fehler: 1Password-Export enthält keine Einträge"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(shown_error(read_1password_json(text, "1p.json")), error) << text;
}

TEST(GenericJsonReader, HeaderInKeyOrderAndCellsByKind) {
  auto r = read_generic_json(R"([{"b": 1, "a": "x"}, {"c": true, "a": null}])", "g.json");
  ASSERT_TRUE(r) << shown_error(r);
  EXPECT_EQ(r->format, "json");
  EXPECT_EQ(r->file_name, "g.json");
  const auto& rows = r->sheets.at(0).rows;
  EXPECT_EQ(r->sheets[0].name, "Data");
  // The header is the sorted union of the keys of all entries. A key that an entry lacks and a key
  // with the value null look the same here, and the checks below show that both are Empty cells.
  EXPECT_EQ(sheet_text(*r), (TextRows{{"a", "b", "c"}, {"x", "1", ""}, {"", "", "true"}}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[1][0].as_text());
  EXPECT_TRUE(rows[1][1].as_number());
  EXPECT_TRUE(rows[1][2].is_empty());
  EXPECT_TRUE(rows[2][0].is_empty());
  EXPECT_TRUE(rows[2][1].is_empty());
  // as_bool only tells whether the cell holds a bool, so the value itself has to be read through
  // it on the next line.
  ASSERT_TRUE(rows[2][2].as_bool());
  EXPECT_TRUE(*rows[2][2].as_bool());
}

TEST(GenericJsonReader, EntryListsAndValueForms) {
  struct Case {
    const char* text;
    TextRows rows;
  };
  // The first list key present decides, with items and entries before data and data before
  // passwords. If its value is not an array, the whole root object becomes the single entry, as
  // with "items": 5. Nested values become compact JSON with sorted keys. Sorting goes by bytes, so
  // "B" comes before "a" and "Ä" comes last. Numbers are held as doubles: 18446744073709551615 is
  // 2^64 - 1 and rounds to 2^64, which ends in 616. An empty object still gives a row, while the 3
  // beside it gives none.
  const Case cases[] = {
      {R"({"data": "x", "passwords": [1, {"b": 2, "a": "é"}]})", {{"data", "passwords"}, {"x", R"([1,{"a":"é","b":2}])"}}},
      {R"({"items": [{"z": {"b": [1, {"d": 2.5, "c": "\"q\""}], "a": null}}], "data": "ignored"})",
       {{"z"}, {R"({"a":null,"b":[1,{"c":"\"q\"","d":2.5}]})"}}},
      {R"({"entries": {"k": "v"}, "data": [{"never": 1}]})", {{"data", "entries"}, {R"([{"never":1}])", R"({"k":"v"})"}}},
      {R"({"passwords": [{"Ä": 1, "a": 2, "B": 3}], "items": 5})", {{"items", "passwords"}, {"5", R"([{"B":3,"a":2,"Ä":1}])"}}},
      {R"([{"Ä": 1, "a": 2, "B": 3}])", {{"B", "a", "Ä"}, {"3", "2", "1"}}},
      {R"([{"a": 1, "a": 2}])", {{"a"}, {"2"}}},
      {R"([{"n": -5, "u": 18446744073709551615, "f": 1.5, "e": 1e3, "s": ""}])",
       {{"e", "f", "n", "s", "u"}, {"1000", "1.5", "-5", "", "18446744073709551616"}}},
      {R"({"title": "solo"})", {{"title"}, {"solo"}}},
      {R"([1, 2])", {{}}},
      {R"("x")", {{}}},
      {R"([{}, 3, {"a": "b"}])", {{"a"}, {""}, {"b"}}},
  };
  for (const auto& c : cases) {
    auto r = read_generic_json(c.text, "g.json");
    ASSERT_TRUE(r) << c.text << ": " << shown_error(r);
    EXPECT_EQ(sheet_text(*r), c.rows) << c.text;
  }
  // Only an empty list is an error. A list without objects, such as [1, 2] above, passes and gives
  // a sheet with an empty header.
  EXPECT_EQ(shown_error(read_generic_json("[]", "g.json")), "Parser-Fehler: JSON enthält keine Einträge");
  EXPECT_EQ(shown_error(read_generic_json(R"({"passwords": []})", "g.json")), "Parser-Fehler: JSON enthält keine Einträge");
}

}  // namespace
}  // namespace brisel::imports
