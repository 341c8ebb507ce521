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
    BRISEL_TRY(const bool more, x.next());
    if (!more) {
      return seen;
    }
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
  ASSERT_TRUE(x->next().value_or(false));
  EXPECT_EQ(x->local_name(), "doc");
  EXPECT_EQ(x->namespace_uri(), "urn:t");
  ASSERT_TRUE(x->next().value_or(false));
  EXPECT_EQ(x->attribute_ns("n", "urn:o").value_or(""), "3");
  EXPECT_EQ(x->attribute("o:n").value_or(""), "3");
  EXPECT_EQ(x->attribute("n").value_or(""), "1");
  EXPECT_FALSE(x->attribute("missing"));
  ASSERT_TRUE(x->next().value_or(false));
  EXPECT_EQ(x->element_text().value_or("?"), " ");
  ASSERT_TRUE(x->next().value_or(false));
  EXPECT_EQ(x->element_text().value_or("?"), "a&bc<d>");
  ASSERT_TRUE(x->next().value_or(false));  // </t:c>
  ASSERT_TRUE(x->next().value_or(false));
  EXPECT_EQ(x->local_name(), "skip");
  ASSERT_TRUE(x->skip_element());
  ASSERT_TRUE(x->next().value_or(false));
  EXPECT_EQ(x->local_name(), "after");
  EXPECT_TRUE(x->is_empty_element());
}

TEST(XmlStream, RefusesDeclarationsMalformedTextAndFailingEntries) {
  const std::string doctype = "document type declarations are not allowed";
  const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]>
<lolz>&lol2;</lolz>)";
  const std::string external = R"(<!DOCTYPE x SYSTEM "http://127.0.0.1:9/x.dtd"><x>&e;</x>)";
  // UTF-16 little-endian with a byte-order mark: the declaration is still seen.
  std::string utf16 = "\xff\xfe";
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
    EXPECT_EQ(seen.error().rfind("XML", 0), 0u) << seen.error();
  }

  // The entry's own failure reaches the caller unchanged.
  const std::string big = "<a>" + std::string(100000, 'x') + "</a>";
  auto a = Archive::open_memory(testing::build_zip({testing::deflated("a.xml", big)}));
  ASSERT_TRUE(a);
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
