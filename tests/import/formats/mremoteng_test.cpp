// The mRemoteNG connection-file reader.
#include <gtest/gtest.h>

#include "commands/import/readers/formats/structured.hpp"
#include "xml_readers.hpp"

namespace brisel::imports {
namespace {

using test::answer_of;
using test::Rows;

// Assembles mRemoteNG connection files as text, runs them through read_mremoteng_xml and compares
// rows, warnings and error text. Nodes and nested results of container go into conf, which
// supplies the prefixed Connections element; the malformed, declared-entity and deep-nesting
// inputs write their own plain one. Expected rows hold Name, Hostname, Port, Username, Protocol,
// Description and Folder in that order.
std::string conf(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mrng:Connections xmlns:mrng=\"http://mremoteng.org\" "
         "Name=\"Connections\" Export=\"false\" EncryptionEngine=\"AES\" Protected=\"QmFzZTY0\" "
         "ConfVersion=\"2.6\">\n" + body + "\n</mrng:Connections>\n";
}
// The name lands unescaped in an attribute, so it must not hold a quote or a bare ampersand. An
// empty name is allowed: it gives no folder at the top, but "X/" below X.
std::string container(const std::string& name, const std::string& body) {
  return "<Node Name=\"" + name + "\" Type=\"Container\" Expanded=\"true\">" + body + "</Node>";
}

TEST(MRemoteNgXml, ReadsConnectionsWithTheirFolders) {
  struct Case {
    const char* name;
    std::string xml;
    Rows rows = {};
    // Warnings stand before error, so a case that expects a failure has to write {} for both rows
    // and warnings.
    std::vector<std::string> warnings = {};
    std::string error = {};
  };
  // An absent attribute and an empty one differ. Without Protocol the row gets RDP, with
  // Protocol="" it stays empty; an empty Descr still hides Description. A name or a hostname alone
  // keeps a connection, so of the four nodes in the counting case three are skipped. If all are
  // skipped, the file is an error and the count is not reported. The offset in the malformed case
  // is 13 bytes of Connections tag plus 24 of Node tag plus 2 for "</", which is 39.
  const Case cases[] = {
      {"containers give the folder, a top-level connection none",
       conf(container("Kunden", container("Server", "<Node Name=\"DC01\" Type=\"Connection\" Hostname=\"10.0.0.1\" "
                                                    "Port=\"3389\" Username=\"admin\" Protocol=\"RDP\" "
                                                    "Password=\"c2ZlegL2CCRccM==\" Descr=\"Domain controller\"/>")) +
            "<Node Name=\"jump\" Type=\"Connection\" Hostname=\"jump.example\" Port=\"22\" Protocol=\"SSH2\"/>"),
       {{"DC01", "10.0.0.1", "3389", "admin", "RDP", "Domain controller", "Kunden/Server"},
        {"jump", "jump.example", "22", "", "SSH2", "", ""}}},
      {"a node without Type keeps its parent's path",
       conf(container("K", "<Node Name=\"x\">" + std::string("<Node Name=\"c\" Type=\"Connection\" Hostname=\"h\"/>") +
                               "</Node>") +
            "<Node Type=\"Other\"><Node Name=\"d\" Type=\"Connection\" Hostname=\"h2\"/></Node>"),
       {{"c", "h", "", "", "RDP", "", "K"}, {"d", "h2", "", "", "RDP", "", ""}}},
      {"Protocol absent, empty; Descr before Description",
       conf("<Node Name=\"a\" Type=\"Connection\" Descr=\"kurz\" Description=\"lang\"/>"
            "<Node Name=\"b\" Type=\"Connection\" Protocol=\"\" Description=\"lang\"/>"
            "<Node Name=\"c\" Type=\"Connection\" Descr=\"\" Description=\"lang\"/>"),
       {{"a", "", "", "", "RDP", "kurz", ""}, {"b", "", "", "", "", "lang", ""}, {"c", "", "", "", "RDP", "", ""}}},
      {"nameless and hostless connections are counted",
       conf("<Node Type=\"Connection\" Port=\"1\"/><Node Type=\"Connection\" Name=\"\" Hostname=\"\"/>"
            "<Node Type=\"Connection\"/><Node Type=\"Connection\" Hostname=\"only-host\"/>"),
       {{"", "only-host", "", "", "RDP", "", ""}},
       {"E_PARSE: mRemoteNG: 3 connection node(s) skipped (missing name and hostname)"}},
      {"values are taken unchanged, a connection is not descended into",
       conf(container("", "<Node Name=\" a &amp; b \" Type=\"Connection\" Hostname=\" h \">"
                          "<Node Name=\"inner\" Type=\"Connection\" Hostname=\"i\"/></Node>") +
            container("X", container("", "<Node Name=\"y\" Type=\"Connection\"/>"))),
       {{" a & b ", " h ", "", "", "RDP", "", ""}, {"y", "", "", "", "RDP", "", "X/"}}},
      {"other elements are not descended into",
       conf("<Wrapper><Node Name=\"hidden\" Type=\"Connection\" Hostname=\"h\"/></Wrapper>"), {}, {},
       "Parser-Fehler: E_PARSE: mRemoteNG file contains no connections"},
      {"no Node at all", conf(""), {}, {}, "Parser-Fehler: E_PARSE: mRemoteNG file contains no connections"},
      {"only skipped nodes", conf("<Node Type=\"Connection\"/>"), {}, {},
       "Parser-Fehler: E_PARSE: mRemoteNG file contains no connections"},
      {"malformed", "<Connections><Node Type=\"Connection\"></Connections>", {}, {},
       "Parser-Fehler: mRemoteNG XML: Start-end tags mismatch at offset 39"},
      {"a declared entity", "<!DOCTYPE c [<!ENTITY e \"x\">]><Connections confCons=\"1\"/>", {}, {},
       "Parser-Fehler: mRemoteNG XML: document type declarations that declare entities or elements are not "
       "supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_mremoteng_xml(c.xml, "confCons.xml");
    const auto a = answer_of(r);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.rows, c.rows);
    EXPECT_EQ(a.warnings, c.warnings);
    // Sheet name, format and headers exist only after a successful read, so failing cases end with
    // the three comparisons above.
    if (r) {
      test::expect_sheet(r, "mRemoteNG", "mremoteng", "confCons.xml",
                         {"Name", "Hostname", "Port", "Username", "Protocol", "Description", "Folder"});
      // The text is the start of the Password attribute in the first case. The sheet has no column
      // for passwords, and the stored value must not turn up in another one.
      test::expect_nowhere(a.rows, "c2VjcmV0");
    }
  }
}

TEST(MRemoteNgXml, AMillionNestedContainersNeedNoCallStack) {
  // With one-letter names a path of n containers takes 2n - 1 bytes, so the 2,049th container, at
  // 4,097 bytes, is the first past the bound. The innermost connection has a name and would
  // otherwise be kept.
  const std::string xml = "<Connections>" +
                          test::nested(1'000'000, "<Node Type=\"Container\" Name=\"c\">",
                                       "<Node Type=\"Connection\" Name=\"deep\"/>", "</Node>") +
                          "</Connections>";
  const auto a = answer_of(read_mremoteng_xml(xml, "deep.xml"));
  // Parsed and walked without recursion; the container path passes the
  // path bound long before the connection, so the file is refused.
  EXPECT_EQ(a.error, "Parser-Fehler: Datei zu groß: Gruppenpfad länger als 4.096 Bytes");
  // The file is refused as a whole, without partial rows.
  EXPECT_TRUE(a.rows.empty());
}

}  // namespace
}  // namespace brisel::imports
