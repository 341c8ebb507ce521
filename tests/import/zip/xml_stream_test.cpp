/*
 * Runs XmlStream over small documents, a deflated sheet and inputs it must refuse, and compares
 * the outcome with fixed expectations. The stream is pulled: next() moves to a node, and the
 * accessors then describe that node. Opening succeeds for the refused inputs too, so their errors
 * come only from next(). Two tests drain the stream through walk(), which hands such an error to
 * its caller; the node test has its own lambda, which also records node type and depth.
 */
#include "commands/import/readers/zip/xml_stream.hpp"

#include <gtest/gtest.h>

#include "import/zip/zip_writer.hpp"

namespace brisel::imports::zip {
namespace {

using Node = XmlStream::Node;

// Every element as "name[attr]" and every text, in document order.
Result<std::vector<std::string>> walk(XmlStream& x) {
  std::vector<std::string> seen;
  for (;;) {
    // A failing next() leaves walk() here with its error and drops what was gathered, so a caller
    // gets the full list or the error.
    BRISEL_TRY(const bool more, x.next());
    if (!more) {
      return seen;
    }
    // End tags, comments and CDATA sections match neither branch and leave no trace in the list.
    if (x.node() == Node::Element) {
      seen.push_back(std::string(x.local_name()) + "[" + x.attribute("r").value_or("") + "]");
    } else if (x.node() == Node::Text || x.node() == Node::SignificantWhitespace) {
      seen.emplace_back(x.value());
    }
  }
}

TEST(XmlStream, WalksAPartAsItInflates) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<!-- a comment with <!DOCTYPE inside is no declaration -->
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  for (int i = 1; i <= 2000; ++i) {
    xml += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\"><v>" + std::to_string(i * 7) +
           "</v></c></row>";
  }
  xml += "</sheetData></worksheet>";
  auto a = Archive::open_memory(testing::build_zip({testing::deflated("xl/worksheets/sheet1.xml", xml)}));
  ASSERT_TRUE(a) << a.error();
  auto entry = a->open_entry("xl/worksheets/sheet1.xml", 1u << 20);
  ASSERT_TRUE(entry) << entry.error();
  auto x = XmlStream::open(std::move(*entry));
  ASSERT_TRUE(x) << x.error();
  auto seen = walk(*x);
  ASSERT_TRUE(seen) << seen.error();
  // worksheet and sheetData give two entries, and each row gives four: row, c, v and the text. Row
  // i therefore starts at index 2 + 4 * (i - 1), so row 1 fills 2 to 5, and the last text is 2000
  // * 7 = 14000.
  ASSERT_EQ(seen->size(), 2u + 4u * 2000u);
  EXPECT_EQ((*seen)[0], "worksheet[]");
  EXPECT_EQ((*seen)[2], "row[1]");
  EXPECT_EQ((*seen)[3], "c[A1]");
  EXPECT_EQ((*seen)[5], "7");
  EXPECT_EQ(seen->back(), "14000");
}

TEST(XmlStream, ReadsTextNamespacesAndSkipsElements) {
  auto x = XmlStream::open_memory(
      R"(<t:doc xmlns:t="urn:t" xmlns:o="urn:o"><t:c o:n="3" n="1"><t:s xml:space="preserve"> </t:s><t:s>a&amp;b<x>c</x><![CDATA[<d>]]></t:s></t:c><t:skip><deep><deeper/></deep></t:skip><t:after/></t:doc>)");
  ASSERT_TRUE(x) << x.error();
  // value_or(false) folds an error and an early end into the same failed assertion.
  ASSERT_TRUE(x->next().value_or(false));
  EXPECT_EQ(x->local_name(), "doc");
  EXPECT_EQ(x->namespace_uri(), "urn:t");
  ASSERT_TRUE(x->next().value_or(false));
  // Both attributes have the local name n; the namespace or the written prefix picks 3, the bare
  // name picks 1.
  EXPECT_EQ(x->attribute_ns("n", "urn:o").value_or(""), "3");
  EXPECT_EQ(x->attribute("o:n").value_or(""), "3");
  EXPECT_EQ(x->attribute("n").value_or(""), "1");
  EXPECT_FALSE(x->attribute("missing"));
  ASSERT_TRUE(x->next().value_or(false));
  EXPECT_EQ(x->element_text().value_or("?"), " ");
  ASSERT_TRUE(x->next().value_or(false));
  // The text gathers the resolved reference, the nested element's c and the CDATA content. The
  // stream is left so that the following next() gives the end tag of t:c, not one of t:s.
  EXPECT_EQ(x->element_text().value_or("?"), "a&bc<d>");
  ASSERT_TRUE(x->next().value_or(false));  // </t:c>
  ASSERT_TRUE(x->next().value_or(false));
  EXPECT_EQ(x->local_name(), "skip");
  // Skipping consumes the nested elements and the end tag of t:skip, so next() lands on its
  // sibling.
  ASSERT_TRUE(x->skip_element());
  ASSERT_TRUE(x->next().value_or(false));
  EXPECT_EQ(x->local_name(), "after");
  EXPECT_TRUE(x->is_empty_element());
}

// The nodes as libxml2's reader gives them: texts merged across references
// and across the parser's input steps, adjacent CDATA sections merged,
// blank texts significant, empty elements only as written, references in
// attribute values resolved, an encoding other than UTF-8 read as declared.
TEST(XmlStream, NodesAsTheReaderGivesThem) {
  auto nodes = [](const std::string& xml) {
    auto x = XmlStream::open_memory(xml);
    std::vector<std::string> seen;
    // A document that fails to open gives an empty list, which matches none of the expectations
    // below.
    if (!x) return seen;
    for (;;) {
      auto more = x->next();
      if (!more) {
        seen.push_back("error: " + more.error());
        return seen;
      }
      if (!*more) return seen;
      std::string n = std::to_string(static_cast<int>(x->node())) + "@" + std::to_string(x->depth());
      if (x->node() == Node::Element) {
        n += " " + std::string(x->local_name()) + (x->is_empty_element() ? "/" : "");
        if (auto v = x->attribute("v")) n += " v=" + *v;
      } else if (x->node() == Node::EndElement) {
        n += " /" + std::string(x->local_name());
      } else {
        n += " " + std::string(x->value());
      }
      seen.push_back(n);
    }
  };
  const std::string long_text(1500, 'x');
  // The number before @ is the node type: 1 element, 3 text, 4 CDATA, 14 significant whitespace,
  // 15 end tag. The second space after 14@1 belongs to the document.
  EXPECT_EQ(nodes("<a>" + long_text + "&amp;y&#65;<b></b><c/> \n<![CDATA[p]]><![CDATA[q]]>r</a>"),
            (std::vector<std::string>{"1@0 a", "3@1 " + long_text + "&yA", "1@1 b", "15@1 /b", "1@1 c/", "14@1  \n",
                                      "4@1 pq", "3@1 r", "15@0 /a"}));
  // &#38; becomes an ampersand that is not scanned again, so the #38; behind it stays literal.
  EXPECT_EQ(nodes("<a v='1 &amp; &#38;#38; &lt;&#9;2'><!--c--><?p d?></a>"),
            (std::vector<std::string>{"1@0 a v=1 & &#38; <\t2", "8@1 c", "7@1 d", "15@0 /a"}));
  std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Gr\xfc\xdf"
      "e</a>";
  EXPECT_EQ(nodes(latin1), (std::vector<std::string>{"1@0 a", "3@1 Grüße", "15@0 /a"}));
  // A text node past libxml2's 10 MB ends the stream with its error.
  EXPECT_EQ(nodes("<a>\n<b>" + std::string(10'000'001, 'x') + "</b></a>").back(),
            "error: XML: line 2: xmlSAX2Characters: huge text node");
  // With the resolved reference the text has 9,999,996 characters, just under the limit, and
  // remains one node between the two tags.
  EXPECT_EQ(nodes("<a>" + std::string(9'999'995, 'x') + "&amp;</a>").size(), 3u);
}

TEST(XmlStream, RefusesDeclarationsMalformedTextAndFailingEntries) {
  const std::string doctype = "document type declarations are not allowed";
  const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]>
<lolz>&lol2;</lolz>)";
  const std::string external = R"(<!DOCTYPE x SYSTEM "http://127.0.0.1:9/x.dtd"><x>&e;</x>)";
  // UTF-16 little-endian with a byte-order mark: the declaration is still seen.
  std::string utf16 = "\xff\xfe";
  // Each ASCII character becomes its own byte followed by a zero byte.
  for (char c : std::string("<!DOCTYPE x><x/>")) {
    utf16 += c;
    utf16 += '\0';
  }
  for (const std::string& text : {laughs, external, utf16}) {
    auto x = XmlStream::open_memory(text);
    ASSERT_TRUE(x);
    auto seen = walk(*x);
    ASSERT_FALSE(seen);
    EXPECT_EQ(seen.error(), doctype);
  }

  for (const char* bad : {"<a><b></a>", "<a>", "not xml", "<a x='1' x='2'/>"}) {
    auto x = XmlStream::open_memory(bad);
    ASSERT_TRUE(x);
    auto seen = walk(*x);
    ASSERT_FALSE(seen) << bad;
    // Only the prefix is compared, since the rest of the message differs with each kind of damage.
    EXPECT_EQ(seen.error().rfind("XML", 0), 0u) << seen.error();
  }

  // The entry's own failure reaches the caller unchanged.
  const std::string big = "<a>" + std::string(100000, 'x') + "</a>";
  auto a = Archive::open_memory(testing::build_zip({testing::deflated("a.xml", big)}));
  ASSERT_TRUE(a);
  // The limit is far below the 100,007 bytes of the entry, yet opening succeeds; the failure
  // appears while the stream is read.
  auto entry = a->open_entry("a.xml", 5000);
  ASSERT_TRUE(entry);
  auto x = XmlStream::open(std::move(*entry));
  ASSERT_TRUE(x);
  auto seen = walk(*x);
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error(), "entry exceeds the limit of 5000 bytes");
}

}  // namespace
}  // namespace brisel::imports::zip
