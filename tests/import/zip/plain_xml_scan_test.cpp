// The plain scan against libxml2: on every document, hand-made, mutated or
// generated, the scan hands on the nodes the node stream gives (type,
// depth, local name, the attributes the readers ask for, texts). A document
// it scans to its end is one libxml2 reads to a clean end with exactly
// those nodes; one it leaves as an anomaly gave, up to there, what libxml2
// gives (or libxml2 failed first).
#include <gtest/gtest.h>

#include <random>

#include "commands/import/readers/zip/plain_xml_scan.hpp"
#include "commands/import/readers/zip/xml_stream.hpp"
#include "import/zip/xml_mutants.hpp"
#include "import/zip/zip_writer.hpp"

namespace brisel::imports::zip {
namespace {

using Node = XmlStream::Node;

constexpr const char* kAttrs[] = {"r", "t", "s", "v", "x", "n", "count"};

std::string element_line(int depth, std::string_view local, bool empty) {
  return "E@" + std::to_string(depth) + " " + std::string(local) + (empty ? " /" : "");
}

// The nodes as the node stream gives them, then its end or its error.
std::vector<std::string> stream_trace(const std::string& xml) {
  auto x = XmlStream::open_memory(xml);
  if (!x) return {"open: " + x.error()};
  std::vector<std::string> seen;
  for (;;) {
    auto more = x->next();
    if (!more) {
      seen.push_back("error: " + more.error());
      return seen;
    }
    if (!*more) {
      seen.push_back("end");
      return seen;
    }
    const int d = x->depth();
    switch (x->node()) {
      case Node::Element: {
        std::string n = element_line(d, x->local_name(), x->is_empty_element());
        for (const char* a : kAttrs) {
          if (auto v = x->attribute_view(a)) n += std::string(" ") + a + "=" + std::string(*v);
        }
        seen.push_back(n);
        break;
      }
      case Node::EndElement: seen.push_back("/@" + std::to_string(d) + " " + std::string(x->local_name())); break;
      case Node::Text: seen.push_back("T@" + std::to_string(d) + " '" + std::string(x->value()) + "'"); break;
      case Node::SignificantWhitespace:
      case Node::Whitespace: seen.push_back("W@" + std::to_string(d) + " '" + std::string(x->value()) + "'"); break;
      case Node::Comment: break;
      default: seen.push_back("other " + std::to_string(static_cast<int>(x->node()))); break;
    }
  }
}

// The nodes as the scan hands them on.
struct TraceHandler {
  std::vector<std::string> seen;
  bool element(std::string_view local, std::span<const PlainAttr> attrs, bool empty, int depth) {
    std::string n = element_line(depth, local, empty);
    for (const char* a : kAttrs) {
      for (const PlainAttr& at : attrs) {
        if (!at.prefixed && at.local == a) n += std::string(" ") + a + "=" + std::string(at.value);
      }
    }
    seen.push_back(n);
    return true;
  }
  bool end_element(std::string_view local, int depth) {
    seen.push_back("/@" + std::to_string(depth) + " " + std::string(local));
    return true;
  }
  bool text(std::string_view value, bool blank, int depth) {
    seen.push_back((blank ? "W@" : "T@") + std::to_string(depth) + " '" + std::string(value) + "'");
    return true;
  }
  void node_end(std::uint64_t) {}
  bool known_good(std::uint64_t) { return true; }
};

// An entry over bytes in memory, read as an archive's entry is read.
class MemoryEntry final : public EntryStream {
 public:
  explicit MemoryEntry(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(char* out, std::size_t n) override {
    const std::size_t k = std::min(n, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, k, out);
    at_ += k;
    return k;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

struct Scanned {
  PlainXmlScan::End end;
  std::vector<std::string> seen;
};

Scanned scan_trace(const std::string& xml) {
  MemoryEntry entry(xml);
  PlainXmlScan scan;
  TraceHandler h;
  const auto end = scan.run(entry, h);
  return {end, std::move(h.seen)};
}

// Whether the document was scanned whole.
bool expect_agree(const std::string& xml, const std::string& what) {
  const Scanned scanned = scan_trace(xml);
  const auto stream = stream_trace(xml);
  if (scanned.end == PlainXmlScan::End::Complete) {
    std::vector<std::string> whole = scanned.seen;
    whole.push_back("end");
    EXPECT_EQ(whole, stream) << what << ": " << xml.substr(0, 300);
    return true;
  }
  EXPECT_EQ(scanned.end, PlainXmlScan::End::Anomaly) << what;
  const std::size_t common = std::min(scanned.seen.size(), stream.size() - 1);
  const std::vector<std::string> a(scanned.seen.begin(), scanned.seen.begin() + common);
  const std::vector<std::string> b(stream.begin(), stream.begin() + common);
  EXPECT_EQ(a, b) << what << ": " << xml.substr(0, 300);
  return false;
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

TEST(PlainXmlScan, GivesLibxml2sNodesOnATableOfDocuments) {
  // The plain parts are scanned whole, the others are left as anomalies.
  for (const std::string& xml : {seeds()[0], seeds()[1], seeds()[2], seeds()[3], seeds()[4], sheet(3000)}) {
    EXPECT_TRUE(expect_agree(xml, "plain")) << xml.substr(0, 200);
  }
  EXPECT_FALSE(expect_agree(seeds()[5], "CDATA"));
  for (const std::string& xml : seeds()) expect_agree(xml, "seed");
  // The subset left late in a large part, past many steps of input.
  for (const char* tail : {"<![CDATA[late]]>", "<?late pi?>", "&unknown;", "\r", "<bad", "<x>"}) {
    std::string xml = sheet(2000);
    xml.insert(xml.size() - 30, tail);
    EXPECT_FALSE(expect_agree(xml, tail));
  }
}

// Mutants of each seed (bytes dropped, inserted, replaced, ranges copied,
// the end cut off) and of a large sheet.
TEST(PlainXmlScan, GivesLibxml2sNodesOnMutatedDocuments) {
  std::mt19937 rng(20261216);
  const std::string interesting = "<>&\"'/;:=!?-] x#\r\n\t\0\xff\xc3\xa4";
  auto mutate = [&](std::string s) { return testing::mutate_xml(std::move(s), rng, interesting); };
  int runs = 0, whole = 0;
  for (const std::string& seed : seeds()) {
    for (int i = 0; i < 120; ++i, ++runs) whole += expect_agree(mutate(seed), "mutant of a seed") ? 1 : 0;
  }
  const std::string large = sheet(1500);
  for (int i = 0; i < 40; ++i, ++runs) whole += expect_agree(mutate(large), "mutant of a large sheet") ? 1 : 0;
  EXPECT_GT(runs, 4000);
  // Mutants the scan took whole, so that the check above held for some.
  EXPECT_GT(whole, 100);
}

}  // namespace
}  // namespace brisel::imports::zip
