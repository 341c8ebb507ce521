// The KeePass XML reader.
#include <gtest/gtest.h>

#include "commands/import/readers/formats/structured.hpp"
#include "xml_readers.hpp"

namespace brisel::imports {
namespace {

using test::answer_of;
using test::Rows;

// Assembles KeePass XML from string helpers, runs it through read_keepass_xml and compares the
// rows or the error text. Pairs from str go into entry, entries and sub-groups into group, and
// file adds the outer elements. The helpers paste their arguments unescaped, so a case can pass
// entities, CDATA or whole elements through them. A result reaches the comparisons through
// answer_of, and expected rows hold Title, UserName, Password, URL, Notes, Group and Tags in that
// order.
std::string str(const std::string& key, const std::string& value) {
  return "<String><Key>" + key + "</Key><Value>" + value + "</Value></String>";
}
std::string entry(const std::string& body) { return "<Entry><UUID>AAAA</UUID>" + body + "</Entry>"; }
// Writes a Name in all cases, even an empty one; the cases for groups without a Name spell out the
// Group element themselves.
std::string group(const std::string& name, const std::string& body) {
  return "<Group><UUID>BBBB</UUID><Name>" + name + "</Name>" + body + "</Group>";
}
// The body goes directly under Root, so an entry passed without a group is expected with an empty
// group path.
std::string file(const std::string& root_body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<KeePassFile>\n<Meta><Generator>KeePass</Generator>"
         "</Meta>\n<Root>" + root_body + "</Root>\n</KeePassFile>\n";
}

TEST(KeePassXml, ReadsEntriesWithTheirGroupPaths) {
  struct Case {
    const char* name;
    std::string xml;
    // A refused document gives {} here and its message in error; a readable one leaves error out,
    // and the empty default then also catches an unexpected refusal.
    Rows rows = {};
    std::string error = {};
  };
  const std::string login = str("Title", "Mail") + str("UserName", "max") + str("Password", "geheim") +
                            str("URL", "https://mail.example") + str("Notes", "Zeile 1\nZeile 2");
  // Group names are joined with a slash: Server inside Datenbank gives "Datenbank/Server". A
  // nameless group below A still adds its separator, giving "A/", while one at the top adds
  // nothing, so B inside it is "B" and not "/B". A Title or a URL alone is enough to keep an
  // entry; a password or notes alone are not, and a file left with no entry is an error rather
  // than an empty sheet.
  const Case cases[] = {
      {"top group and a sub-group",
       file(group("Datenbank", entry(login) + group("Server", entry(str("Title", "srv01") + str("UserName", "root")))) +
            "<DeletedObjects/>"),
       {{"Mail", "max", "geheim", "https://mail.example", "Zeile 1\nZeile 2", "Datenbank", ""},
        {"srv01", "root", "", "", "", "Datenbank/Server", ""}}},
      {"a password alone is dropped, a URL alone kept",
       file(group("G", entry(str("Password", "x")) + entry(str("URL", "https://u.example")))),
       {{"", "", "", "https://u.example", "", "G", ""}}},
      {"only password entries", file(group("G", entry(str("Password", "x")) + entry(str("Notes", "n")))), {},
       "Parser-Fehler: KeePass-Datei enthält keine Einträge"},
      {"no entries at all", "<KeePassFile><Root/></KeePassFile>", {},
       "Parser-Fehler: KeePass-Datei enthält keine Einträge"},
      {"nameless groups", file(group("A", "<Group>" + entry(str("Title", "a")) + "</Group>") + "<Group>" +
                               entry(str("Title", "top")) + group("B", entry(str("Title", "b"))) + "</Group>"),
       {{"a", "", "", "", "", "A/", ""}, {"top", "", "", "", "", "", ""}, {"b", "", "", "", "", "B", ""}}},
      {"keys are case-sensitive and the later one wins",
       file(group("G", entry(str("username", "lower") + str("Title", "first") + str("Title", "second")))),
       {{"second", "", "", "", "", "G", ""}}},
      {"entries nested in another child are not read",
       file(group("G", entry(str("Title", "own") + "<History>" + entry(str("Title", "h1")) +
                                entry(str("Title", "h2")) + entry(str("Title", "h3")) + "</History>"))),
       {{"own", "", "", "", "", "G", ""}}},
      {"blanks kept, entities resolved",
       file(group("R&amp;D", entry(str("Title", "  A &amp; B &#x263A;") + str("Password", "&lt;p&gt;")))),
       {{"  A & B \u263A", "", "<p>", "", "", "R&D", ""}}},
      {"blank and CDATA values", file(group("G", entry(str("Title", "   ") + str("Notes", "<![CDATA[<b>x</b>]]>")))),
       {{"   ", "", "", "", "<b>x</b>", "G", ""}}},
      {"Root as the document element", "<Root>" + group("Datenbank", entry(str("Title", "t"))) + "</Root>",
       {{"t", "", "", "", "", "Datenbank", ""}}},
      {"without Root the document element is the start",
       "<Export><Meta>" + entry(str("Title", "meta")) + "</Meta>" + entry(str("Title", "direct")) + "</Export>",
       {{"direct", "", "", "", "", "", ""}}},
      {"tags: the last text wins, an empty element changes nothing",
       file(entry(str("Title", "t") + "<Tags>a;b</Tags><Tags/>") + entry(str("Title", "u") + "<Tags><x/>c</Tags>")),
       {{"t", "", "", "", "", "", "a;b"}, {"u", "", "", "", "", "", ""}}},
      {"names are matched without their namespace prefix",
       "<k:KeePassFile xmlns:k=\"urn:k\"><k:Root><k:Group><k:Name>N</k:Name><k:Entry><k:String><k:Key>Title</k:Key>"
       "<k:Value>ns</k:Value></k:String></k:Entry></k:Group></k:Root></k:KeePassFile>",
       {{"ns", "", "", "", "", "N", ""}}},
      {"a value whose first child is no text is empty",
       file(entry(str("Title", "t") + str("UserName", "<b>u</b>") + str("URL", "<!--c-->https://x"))),
       {{"t", "", "", "", "", "", ""}}},
      {"a document type declaration without declarations is read",
       "<?xml version=\"1.0\"?><!DOCTYPE KeePassFile SYSTEM \"a[<!b\"><KeePassFile><Root>" + entry(str("Title", "t")) +
           "</Root></KeePassFile>",
       {{"t", "", "", "", "", "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_keepass_xml(c.xml, "export.xml");
    const auto a = answer_of(r);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.rows, c.rows);
    // A refused document has no sheet to look at, and r must not be dereferenced then.
    if (r) {
      test::expect_sheet(r, "KeePass", "keepass_xml", "export.xml",
                         {"Title", "UserName", "Password", "URL", "Notes", "Group", "Tags"});
      EXPECT_TRUE(r->warnings.empty());
    }
  }
}

TEST(KeePassXml, RefusesMalformedTextAndDeclaredEntities) {
  // The second text declares an element and no entity, yet must be refused as well. In the last
  // one c stands for four b, b for four a and a for four letters, so an expanded title would have
  // 4 * 4 * 4 = 64 letters.
  const std::string declared[] = {
      "<!DOCTYPE KeePassFile [<!ENTITY x \"EXPANDED\">]>" + file(entry(str("Title", "&x;"))),
      "<!DOCTYPE KeePassFile [<!ELEMENT KeePassFile ANY>]>" + file(entry(str("Title", "t"))),
      "<!DOCTYPE KeePassFile [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + file(entry(str("Title", "&x;"))),
      "<!DOCTYPE a [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;\">]>"
      "<Root>" + entry(str("Title", "&c;")) + "</Root>",
  };
  for (const auto& xml : declared) {
    SCOPED_TRACE(xml);
    const auto a = answer_of(read_keepass_xml(xml, "f.xml"));
    // With start position 0, rfind can match only at the front, so this is a prefix test; the
    // parser's own wording after the prefix stays open.
    EXPECT_EQ(a.error.rfind("Parser-Fehler: KeePass XML: ", 0), 0u) << a.error;
    // EXPANDED is the replacement text of the first declaration; finding it in the message would
    // mean the entity had been resolved.
    EXPECT_EQ(a.error.find("EXPANDED"), std::string::npos);
    EXPECT_TRUE(a.rows.empty());
  }
  // In order: unclosed elements, crossed tags, no text, no markup, and two document elements where
  // XML allows one.
  for (const std::string xml : {"<KeePassFile><Root>", "<Root><Entry></Root>", "", "plain text", "<Root/><Root/>"}) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(answer_of(read_keepass_xml(xml, "f.xml")).error.rfind("Parser-Fehler: KeePass XML: ", 0), 0u);
  }
}

TEST(KeePassXml, AMillionNestedGroupsNeedNoCallStack) {
  const std::size_t levels = 1'000'000;
  // A path of n groups named g takes 2n - 1 bytes with its slashes: 2,048 groups give 4,095 bytes,
  // and the 2,049th gives 4,097 and passes the bound of 4,096.
  const std::string xml = "<KeePassFile><Root>" +
                          test::nested(levels, "<Group><Name>g</Name>", entry(str("Title", "deep")), "</Group>") +
                          "</Root></KeePassFile>";
  const auto a = answer_of(read_keepass_xml(xml, "deep.xml"));
  // The document is parsed and walked without recursion; its group path
  // passes the path bound long before the entry, so the file is refused.
  EXPECT_EQ(a.error, "Parser-Fehler: Datei zu groß: Gruppenpfad länger als 4.096 Bytes");
  // Refusal is complete: no rows come back beside the error.
  EXPECT_TRUE(a.rows.empty());
}

}  // namespace
}  // namespace brisel::imports
