// XML files through the front door: the content markers choose the reader.
#include <gtest/gtest.h>

#include "commands/import/loader.hpp"
#include "import/import_fixture.hpp"

namespace brisel::imports {
namespace {

// Each row goes through load_import_file() as a real file, so the choice rests on the content; the
// file names differ only in their number.
TEST(XmlDispatch, ContentMarkersChooseTheReader) {
  struct Case {
    const char* content;
    const char* format;  // or the error text
  };
  // Inside the neutral <List> wrapper the root name cannot decide, so the child does: Node leads
  // to mremoteng, Server to filezilla, and Item to no format at all. In the last row offset 17 is
  // the L of the closing tag: <List> takes 0 to 5, <Server> 6 to 13, h is 14, and </ takes 15 and
  // 16.
  const Case cases[] = {
      {"<KeePassFile><Root><Entry><String><Key>Title</Key><Value>t</Value></String></Entry></Root></KeePassFile>",
       "keepass_xml"},
      // "<Root>" alone takes the KeePass path, ahead of the other markers.
      {"<Connections confCons=\"1\"><Root><Node Type=\"Connection\" Name=\"x\"/></Root></Connections>",
       "Parser-Fehler: KeePass-Datei enthält keine Einträge"},
      {"<Connections Name=\"confCons\"><Node Type=\"Connection\" Name=\"x\"/></Connections>", "mremoteng"},
      {"<List><Node Type=\"Connection\" Name=\"x\"/></List>", "mremoteng"},
      {"<FileZilla3><Servers><Server><Host>h</Host></Server></Servers></FileZilla3>", "filezilla"},
      {"<List><Server><Host>h</Host></Server></List>", "filezilla"},
      {"\xEF\xBB\xBF<FileZilla3><Server><Host>h</Host></Server></FileZilla3>", "filezilla"},
      {"<List><Item/></List>", "Ungültiges Dateiformat: XML-Format nicht erkannt"},
      {"<List><Server>h</List>", "Parser-Fehler: FileZilla XML: Start-end tags mismatch at offset 17"},
  };
  test::ImportFiles files;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // A new state per case, so nothing one load leaves in it can reach the next.
    AppState app;
    // The upper-case extension must be accepted as well, or no row could reach its reader.
    const auto r = load_import_file(app, files.write("export" + std::to_string(n++) + ".XML", c.content).string());
    EXPECT_EQ(r ? (*r)->format : r.error(), c.format);
  }
}

TEST(XmlDispatch, AKeePassExportReachesThePreparedSheet) {
  test::ImportFiles files;
  AppState app;
  const auto r = load_import_file(
      app, files.write("kunden.xml",
                       "<KeePassFile><Root><Group><Name>Kunden</Name><Entry><String><Key>Title</Key><Value>Mail</Value>"
                       "</String><String><Key>Password</Key><Value>geheim</Value></String></Entry></Group></Root>"
                       "</KeePassFile>")
               .string());
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)->file_name, "kunden.xml");
  ASSERT_EQ((*r)->sheets.size(), 1u);
  const auto& s = (*r)->sheets[0];
  EXPECT_EQ(s.name, "KeePass");
  EXPECT_EQ(s.headers, (std::vector<std::string>{"Title", "UserName", "Password", "URL", "Notes", "Group", "Tags"}));
  // The entry has no UserName, URL, Notes or Tags, yet the row keeps all seven columns with empty
  // texts in their place. Kunden comes from the enclosing Group's Name, not from a field of the
  // entry.
  EXPECT_EQ(s.rows, (std::vector<std::vector<std::string>>{{"Mail", "", "geheim", "", "", "Kunden", ""}}));
}

}  // namespace
}  // namespace brisel::imports
