// The own tokenizer against libxml2: on every document, hand-made, mutated
// or generated, the stream gives the same nodes (type, depth, names,
// namespace, values, the attributes the readers ask for) and ends the same
// way (the same error text after the same nodes, or the same clean end).
#include <gtest/gtest.h>

#include <random>

#include "commands/import/readers/zip/xml_stream.hpp"
#include "import/zip/xml_mutants.hpp"
#include "import/zip/zip_writer.hpp"

namespace brisel::imports::zip {
namespace {

using Node = XmlStream::Node;
using Tokenizer = XmlStream::Tokenizer;

std::vector<std::string> trace(XmlStream& x) {
  std::vector<std::string> seen;
  for (;;) {
    auto more = x.next();
    if (!more) {
      seen.push_back("error: " + more.error());
      return seen;
    }
    if (!*more) {
      seen.push_back("end");
      return seen;
    }
    std::string n = std::to_string(static_cast<int>(x.node())) + "@" + std::to_string(x.depth()) + " " +
                    std::string(x.local_name()) + " {" + std::string(x.namespace_uri()) + "} " +
                    (x.is_empty_element() ? "/ " : "") + "'" + std::string(x.value()) + "'";
    for (const char* a : {"r", "t", "s", "v", "x", "n", "o:n", "xml:space", "table:number-columns-repeated"}) {
      if (auto v = x.attribute(a)) n += std::string(" ") + a + "=" + *v;
    }
    if (auto v = x.attribute_ns("n", "urn:o")) n += " {urn:o}n=" + *v;
    std::string into;
    if (x.attribute_into("t", into)) n += " t:" + into;
    seen.push_back(n);
  }
}

std::vector<std::string> trace_memory(const std::string& xml, Tokenizer tokenizer) {
  auto x = XmlStream::open_memory(xml, tokenizer);
  if (!x) return {"open: " + x.error()};
  return trace(*x);
}

std::string sheet(int rows) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:o=\"urn:o\"><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    x += "<row r=\"" + n + "\" o:n='" + n + "'><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r * 3) +
         "</v></c><c r=\"B" + n + "\" s=\"1\"><v>" + n + ".5</v></c><c r=\"C" + n +
         "\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> K&amp;G &#x4E2D;&#65; \xc3\xa4 </t></is></c></row>\n";
  }
  return x + "</sheetData></worksheet>";
}

// Documents inside and outside the tokenizer's subset, well-formed and not.
std::vector<std::string> seeds() {
  return {
      sheet(3),
      "<sst xmlns=\"urn:s\" count=\"2\"><si><t>eins</t></si><si><r><t>zw</t></r><r><rPh><t>x</t></rPh></r><r><t "
      "xml:space=\"preserve\">ei </t></r></si><si/></sst>",
      "<office:document-content xmlns:office=\"urn:office\" xmlns:table=\"urn:table\" xmlns:text=\"urn:text\">"
      "<office:body><table:table table:name=\"T\"><table:table-row><table:table-cell "
      "table:number-columns-repeated=\"3\"><text:p>a<text:s/>b</text:p></table:table-cell></table:table-row>"
      "</table:table></office:body></office:document-content>",
      "\xEF\xBB\xBF<?xml version='1.0'?><a x='&lt;&gt;&quot;&apos;&amp;' v=\"&#38;#38;\"><!-- c -->t<b/> \n\t</a>\n",
      "<a xmlns=\"urn:d\"><b xmlns=\"\"><c/></b><p:d xmlns:p=\"urn:p\" p:n=\"1\" n=\"2\"/></a>",
      "<a><![CDATA[x<y]]>z</a>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Gr\xfc\xdf"
      "e</a>",
      "<!DOCTYPE a><a/>",
      "<a>&nbsp;</a>",
      "<a>line\r\nbreak</a>",
      "<a v='1\t2'/>",
      "<?pi data?><a/>",
      "<a><?pi data?></a>",
      "<a>\xff</a>",
      "<a>\xed\xa0\x80</a>",
      "<a>&#0;</a>",
      "<a>]]></a>",
      "<a><b></a>",
      "<a x='1' x='2'/>",
      "<a xmlns:p='urn:x' xmlns:q='urn:x' p:x='1' q:x='2'/>",
      "<p:a/>",
      "<a p:x='1'/>",
      "<a/><b/>",
      "<a/>trailing",
      "",
      "   ",
      "<a>",
      "<a xmlns:p=''/>",
      "<a:b:c/>",
      "<\xc3\xa4/>",
      "<a>\xe4\xb8\xad\xf0\x9f\x98\x80</a>",
      "<a><!-- a -- b --></a>",
      "<a\nb = \"1\"\r\n/>",
      "<a>&#xD;&#x20;</a>",
      "<a>&#x110000;</a>",
      "<a>x</a >",
      "<?xml version=\"1.1\"?><a/>",
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"maybe\"?><a/>",
  };
}

void expect_same(const std::string& xml, const std::string& what) {
  const auto own = trace_memory(xml, Tokenizer::Own);
  const auto lib = trace_memory(xml, Tokenizer::Libxml2);
  ASSERT_EQ(own, lib) << what << ": " << xml.substr(0, 300);
}

TEST(XmlTokenizer, GivesLibxml2sNodesOnATableOfDocuments) {
  // The plain parts stay with the own tokenizer; the others leave it.
  const std::uint64_t before = XmlStream::libxml2_departures();
  for (const std::string& xml : {seeds()[0], seeds()[1], seeds()[2], seeds()[3], seeds()[4], sheet(3000)}) {
    ASSERT_EQ(trace_memory(xml, Tokenizer::Own).back(), "end");
  }
  EXPECT_EQ(XmlStream::libxml2_departures(), before);
  trace_memory(seeds()[5], Tokenizer::Own);
  EXPECT_EQ(XmlStream::libxml2_departures(), before + 1);

  for (const std::string& xml : seeds()) expect_same(xml, "seed");
  // A part larger than the input chunks, so the window slides.
  expect_same(sheet(3000), "large sheet");
  // The subset left late in a large part: the nodes before are given once.
  for (const char* tail : {"<![CDATA[late]]>", "<?late pi?>", "&unknown;", "\r", "<bad", "<x>"}) {
    std::string xml = sheet(2000);
    xml.insert(xml.size() - 30, tail);
    expect_same(xml, tail);
  }
}

// Mutants of each seed (bytes dropped, inserted, replaced, ranges copied,
// the end cut off) and of a large sheet: the same nodes and the same end.
TEST(XmlTokenizer, GivesLibxml2sNodesOnMutatedDocuments) {
  std::mt19937 rng(20261216);
  const std::string interesting = "<>&\"'/;:=!?-] x#\r\n\t\0\xff\xc3\xa4";
  auto mutate = [&](std::string s) { return testing::mutate_xml(std::move(s), rng, interesting); };
  int runs = 0;
  for (const std::string& seed : seeds()) {
    for (int i = 0; i < 120; ++i, ++runs) expect_same(mutate(seed), "mutant of a seed");
  }
  const std::string large = sheet(1500);
  for (int i = 0; i < 40; ++i, ++runs) expect_same(mutate(large), "mutant of a large sheet");
  EXPECT_GT(runs, 4000);
}

// Through a deflated entry: a late departure from the subset reads the
// entry again from its start; a failing entry ends with its own text.
TEST(XmlTokenizer, ReadsEntriesAgainForLibxml2) {
  std::string late = sheet(2000);
  late.insert(late.size() - 30, "<![CDATA[late]]>");
  const std::string big = sheet(2000);
  auto a = Archive::open_memory(
      testing::build_zip({testing::deflated("late.xml", late), testing::deflated("big.xml", big)}));
  ASSERT_TRUE(a) << a.error();
  auto entry = a->open_entry("late.xml", 1u << 30);
  ASSERT_TRUE(entry) << entry.error();
  auto x = XmlStream::open(std::move(*entry));
  ASSERT_TRUE(x) << x.error();
  EXPECT_EQ(trace(*x), trace_memory(late, Tokenizer::Libxml2));

  auto bounded = a->open_entry("big.xml", 100000);
  ASSERT_TRUE(bounded);
  auto y = XmlStream::open(std::move(*bounded));
  ASSERT_TRUE(y);
  const auto seen = trace(*y);
  EXPECT_EQ(seen.back(), "error: entry exceeds the limit of 100000 bytes");
  EXPECT_GT(seen.size(), 100u);
}

}  // namespace
}  // namespace brisel::imports::zip
