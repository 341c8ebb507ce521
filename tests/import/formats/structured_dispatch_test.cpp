// The structured exports through the front door: the reader chosen by
// extension and content markers, and the failures of reading the text.
#include <gtest/gtest.h>

#include "commands/import/loader.hpp"
#include "commands/import/readers/formats/structured.hpp"
#include "import/import_fixture.hpp"
#include "sheet_text.hpp"

namespace brisel::imports {
namespace {

using test::ImportFiles;
using test::shown_error;

// Writes small files and loads them to see which reader picks them up, judged by the format, the
// headers or the reader's name in an error. load stores the bytes under a given name and passes
// the path to load_import_file; the name matters, since its extension takes part in the choice.
// The last test skips the loader and calls read_structured_export on paths.
struct StructuredDispatch : ::testing::Test {
  ImportFiles files;
  AppState app;
  // Errors arrive here as finished text and can be compared directly, while results of the readers
  // themselves go through shown_error first.
  Result<std::shared_ptr<const LoadedImport>> load(const std::string& name, const std::string& bytes) {
    return load_import_file(app, files.write(name, bytes).string());
  }
};

TEST_F(StructuredDispatch, JsonMarkersChooseTheReader) {
  struct Case {
    const char* name;
    std::string text;
    const char* format;
    std::vector<std::string> headers;
  };
  const std::vector<std::string> bitwarden = {"Name", "Username", "Password", "URL", "Notes", "Folder", "Type", "TOTP"};
  const std::vector<std::string> onepassword = {"Title", "Username", "Password", "URL", "Notes", "Category", "Tags"};
  // "folders" together with "encrypted" means Bitwarden, in either order and whatever value
  // "encrypted" has. "folders" beside "accounts" goes to 1Password, and "encrypted" alone leaves
  // plain JSON. Plain JSON lists its headers by name and not in file order: user, host becomes
  // host, user.
  const Case cases[] = {
      {"bw.json", R"({"encrypted": false, "folders": [], "items": [{"type": 1, "name": "Mail"}]})", "bitwarden", bitwarden},
      {"BW.JSON", R"({"folders": [], "encrypted": true, "items": [{"name": "Mail"}]})", "bitwarden", bitwarden},
      {"1p.json", R"({"folders": [], "accounts": [{"title": "Mail"}]})", "1password", onepassword},
      {"1p-label.json", R"([{"title": "Mail", "vendor": "1password"}])", "1password", onepassword},
      {"encrypted-only.json", R"([{"encrypted": "yes", "title": "Mail"}])", "json", {"encrypted", "title"}},
      {"plain.json", R"([{"user": "max", "host": "srv"}])", "json", {"host", "user"}},
  };
  for (const auto& c : cases) {
    auto r = load(c.name, c.text);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ((*r)->format, c.format) << c.name;
    EXPECT_EQ((*r)->file_name, c.name);
    ASSERT_EQ((*r)->sheets.size(), 1u);
    EXPECT_EQ((*r)->sheets[0].headers, c.headers) << c.name;
  }
  // The markers are found behind a byte-order mark, which the reader refuses.
  auto bom = load("bom.json", "\xEF\xBB\xBF{\"encrypted\": false, \"folders\": [], \"items\": [{}]}");
  ASSERT_FALSE(bom);
  EXPECT_EQ(bom.error(),
            "Parser-Fehler: Bitwarden JSON: parse error at line 1, column 1: syntax error while parsing value - unexpected byte-order mark");
  // A Bitwarden export saved as .csv is read as delimited text.
  auto csv = load("bw.csv", R"({"encrypted": false, "folders": [], "items": []})");
  // The extension outweighs the content: the same markers in a .json file would choose the
  // Bitwarden reader.
  ASSERT_TRUE(csv) << csv.error();
  EXPECT_EQ((*csv)->format, "csv");
}

TEST_F(StructuredDispatch, ConnectionFilesAndReadFailures) {
  auto ini = load("WinSCP.ini", "[Sessions\\srv]\r\nHostName=srv01\r\n");
  ASSERT_TRUE(ini) << ini.error();
  EXPECT_EQ((*ini)->format, "winscp");
  auto rdp = load("srv01.RDP", "full address:s:srv01\r\n");
  ASSERT_TRUE(rdp) << rdp.error();
  EXPECT_EQ((*rdp)->format, "rdp");
  // The first cell is the host, taken from the value after "full address:s:".
  EXPECT_EQ((*rdp)->sheets.at(0).rows.at(0).at(0), "srv01");

  auto reg = load("sessions.reg",
                  "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Martin Prikryl\\WinSCP 2\\Sessions\\a]\r\n"
                  "\"HostName\"=\"srv01\"\r\n");
  // The message names WinSCP, which shows the reader that .reg content was given to.
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error(), "Parser-Fehler: WinSCP-Datei enthält keine Sessions");

  // regedit writes UTF-16 with a byte-order mark.
  std::string utf16 = "\xFF\xFE";
  // A zero byte after each character gives little-endian UTF-16, matching the FF FE mark; this
  // works because the text is pure ASCII.
  for (char c : std::string("Windows Registry Editor Version 5.00\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  // The byte FF cannot occur in UTF-8, so all four extensions must fail alike while the text is
  // read, before its content matters.
  for (const char* name : {"utf16.reg", "utf16.rdp", "utf16.json", "utf16.ini"}) {
    auto r = load(name, utf16);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Datei konnte nicht gelesen werden: stream did not contain valid UTF-8") << name;
  }
}

TEST_F(StructuredDispatch, ReaderDirectlyOnPaths) {
  // A known extension with an unknown document element and an unknown extension give different
  // texts under the same prefix. The absent .rdp file has a supported extension, so it gets as far
  // as the file system's error.
  EXPECT_EQ(shown_error(read_structured_export(files.write("plain.xml", "<?xml version=\"1.0\"?><Other/>"))),
            "Ungültiges Dateiformat: XML-Format nicht erkannt");
  EXPECT_EQ(shown_error(read_structured_export(files.write("x.yaml", "a: b"))), "Ungültiges Dateiformat: Unbekanntes Format: .yaml");
  EXPECT_EQ(shown_error(read_structured_export(files.dir / "missing.rdp")),
            "Datei konnte nicht gelesen werden: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brisel::imports
