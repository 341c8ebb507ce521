// The FileZilla server-list reader.
#include <gtest/gtest.h>

#include "commands/import/readers/formats/structured.hpp"
#include "xml_readers.hpp"

namespace brisel::imports {
namespace {

using test::answer_of;
using test::Rows;

// The body goes in as raw markup and is not escaped, so a case must write its own entities. Cases
// that need another root or elements outside <Servers> spell out the whole document instead.
std::string servers(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<FileZilla3 version=\"3.66.0\" "
         "platform=\"windows\">\n<Servers>\n" + body + "\n</Servers>\n</FileZilla3>\n";
}
std::string server(const std::string& children) { return "<Server>" + children + "</Server>"; }

TEST(FileZillaXml, ReadsServersWithTheirFolders) {
  struct Case {
    const char* name;
    std::string xml;
    Rows rows = {};
    std::string error = {};
  };
  // A missing port and port 0 both give the default of the protocol, 22 for SFTP and 21 for the
  // others shown. The walk enters unknown elements such as <Other> without adding them to the
  // folder path, so b.example lands in "Kunden/Web". A folder without text adds nothing, and
  // d.example shows that the path is empty again once the folders are closed. Offset 19 in the
  // malformed case is the last of its 20 bytes, counted from zero. The declared element is
  // reported instead of the missing servers, so that check comes first.
  const Case cases[] = {
      {"protocols and default ports",
       servers(server("<Host>sftp.example</Host><Protocol>1</Protocol><User>deploy</User>"
                      "<Pass encoding=\"base64\">c2VjcmV0LWZ0cA==</Pass><Name>Web</Name>") +
               server("<Host>ftps.example</Host><Port>0</Port><Protocol>3</Protocol>") +
               server("<Host>ftp.example</Host><Port>2121</Port><Protocol>2</Protocol>") +
               server("<Host>ftpes.example</Host><Protocol> 4 </Protocol>") +
               server("<Host>plain.example</Host>")),
       {{"Web", "sftp.example", "22", "deploy", "SFTP", ""},
        {"ftps.example", "ftps.example", "21", "", "FTPS", ""},
        {"ftp.example", "ftp.example", "2121", "", "FTP", ""},
        {"ftpes.example", "ftpes.example", "21", "", "FTPES", ""},
        {"plain.example", "plain.example", "21", "", "FTP", ""}}},
      {"host trimmed, name defaults to it, an empty host gives no row",
       servers(server("<Host>\n   files.example \r\n</Host>") + server("<Host>  </Host><Name>leer</Name>") +
               server("<Name>ohne Host</Name>")),
       {{"files.example", "files.example", "21", "", "FTP", ""}}},
      {"folders by their first text, servers at any depth",
       "<FileZilla3><Servers><Folder expanded=\"1\">Kunden\n      " + server("<Host>a.example</Host>") +
           "<Folder>Web<Other><Deep>" + server("<Host>b.example</Host>") + "</Deep></Other></Folder>"
           "</Folder><Folder>" + server("<Host>c.example</Host>") + "</Folder></Servers><Elsewhere>" +
           server("<Host>d.example</Host>") + "</Elsewhere></FileZilla3>",
       {{"a.example", "a.example", "21", "", "FTP", "Kunden"},
        {"b.example", "b.example", "21", "", "FTP", "Kunden/Web"},
        {"c.example", "c.example", "21", "", "FTP", ""},
        {"d.example", "d.example", "21", "", "FTP", ""}}},
      {"a server is not descended into, entities resolved",
       "<Servers>" + server("<Host>o&amp;o</Host><Server><Host>inner</Host></Server>") + "</Servers>",
       {{"o&o", "o&o", "21", "", "FTP", ""}}},
      {"no servers", servers(""), {}, "Parser-Fehler: FileZilla-Datei enthält keine Server"},
      {"malformed", "<FileZilla3><Server>", {}, "Parser-Fehler: FileZilla XML: Start-end tags mismatch at offset 19"},
      {"a declared element", "<!DOCTYPE f [<!ELEMENT f ANY>]><FileZilla3/>", {},
       "Parser-Fehler: FileZilla XML: document type declarations that declare entities or elements are not "
       "supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_filezilla_xml(c.xml, "sitemanager.xml");
    const auto a = answer_of(r);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.rows, c.rows);
    // Refused cases hold no sheet to look at, so these checks run on success only. The text
    // searched for is the start of the <Pass> content in the first case.
    if (r) {
      test::expect_sheet(r, "FileZilla", "filezilla", "sitemanager.xml",
                         {"Name", "Host", "Port", "Username", "Protocol", "Folder"});
      EXPECT_TRUE(r->warnings.empty());
      test::expect_nowhere(a.rows, "c2VjcmV0");
    }
  }
}

TEST(FileZillaXml, AMillionNestedFoldersNeedNoCallStack) {
  // Each level adds "<Folder>f" and "</Folder>", 18 bytes, so the text is about 18 MB. Joined with
  // slashes, n folders named "f" make a path of 2n - 1 bytes: 2,048 folders give 4,095, and the
  // 2,049th gives 4,097 and passes the bound of 4,096. The server sits a million levels down, so
  // no row may come out.
  const std::string xml =
      "<FileZilla3><Servers>" + test::nested(1'000'000, "<Folder>f", "<Server><Host>h</Host></Server>", "</Folder>") +
      "</Servers></FileZilla3>";
  const auto a = answer_of(read_filezilla_xml(xml, "deep.xml"));
  // Parsed and walked without recursion; the folder path passes the path
  // bound long before the server, so the file is refused.
  EXPECT_EQ(a.error, "Parser-Fehler: Datei zu groß: Gruppenpfad länger als 4.096 Bytes");
  EXPECT_TRUE(a.rows.empty());
}

}  // namespace
}  // namespace brisel::imports
