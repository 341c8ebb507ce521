// The HTML sanitiser: hostile markup of many spellings, what it keeps, and
// depth that must not exhaust the stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "commands/mail/mail.hpp"
#include "support/peak_memory.hpp"

namespace brisel::test {
namespace {

using commands::sanitize_html;

// Nothing in `out` can run: no script-bearing element, no event handler, no
// script or data URL. The output quotes every attribute value, so a handler
// is an unquoted name after the tag's name and its quoted attributes.
void expect_inert(const std::string& in, const std::string& out) {
  SCOPED_TRACE(in + "  =>  " + out);
  std::string lower = out;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* tag : {"<script", "<iframe", "<svg", "<math", "<object", "<embed", "<meta", "<base", "<link",
                          "<style", "<form", "<noscript", "<template", "<frame", "<!--"})
    EXPECT_EQ(lower.find(tag), std::string::npos) << tag;
  EXPECT_FALSE(std::regex_search(lower, std::regex(R"(<[a-z0-9]+(\s+[a-z-]+="[^"]*")*\s+on[a-z]+)")));
  EXPECT_FALSE(std::regex_search(lower, std::regex(R"((href|src)="\s*(javascript|data|vbscript):)")));
  EXPECT_EQ(lower.find("srcdoc"), std::string::npos);
  EXPECT_EQ(lower.find("formaction"), std::string::npos);
  EXPECT_EQ(lower.find("style="), std::string::npos);
}

TEST(HtmlSanitiser, HostileInputsComeOutInert) {
  const char* hostile[] = {
      "<script>alert(1)</script>",
      "<SCRIPT SRC=//evil/x.js></SCRIPT>",
      "<img src=x onerror=alert(1)>",
      "<img src=\"https://ok/x.png\" ONERROR=\"alert(1)\" srcset=\"javascript:alert(1)\">",
      "<a href=\"jAvAsCrIpT:alert(1)\">x</a>",
      "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
      "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>",
      "<a href=\" \x01 javascript:alert(1)\">x</a>",
      "<a href=\"java\nscript:alert(1)\">x</a>",
      "<svg onload=alert(1)><circle/></svg>",
      "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
      "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
      "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
      "<base href=\"javascript:alert(1)//\"><a href=\"/x\">x</a>",
      "<form action=\"javascript:alert(1)\"><button formaction=\"javascript:alert(1)\">x</button></form>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<!--<img src=x onerror=alert(1)>-->",
      "<!-- --!><img src=x onerror=alert(1)> -->",
      "<![CDATA[<script>alert(1)</script>]]>",
      "<?xml version=\"1.0\"?><p>x</p>",
      "<img src=\"data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+\">",
      "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>",
      "<div style=\"background:url(javascript:alert(1))\" class=x id=y>x</div>",
      "<object data=\"javascript:alert(1)\"></object><embed src=\"javascript:alert(1)\">",
      "<template><script>alert(1)</script></template>",
      "<frameset onload=alert(1)><frame src=\"javascript:alert(1)\"></frameset>",
      "<p><textarea></p><img src=x onerror=alert(1)></textarea>",
      "<xmp><img src=x onerror=alert(1)></xmp>",
      "<a href=\"vbscript:msgbox(1)\">x</a>",
      "<img src=x:alert(1) onerror=eval(src)>",
  };
  for (const char* in : hostile) expect_inert(in, sanitize_html(in));
}

TEST(HtmlSanitiser, WhatItKeepsAndHowItWritesIt) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"<p>A &amp; B &lt;c&gt;</p>", "<p>A &amp; B &lt;c&gt;</p>"},
      {"<a href=\"https://x.de/?a=1&b=&quot;2&quot;\" rel=\"opener\" target=\"_self\" title=\"<T>\">l</a>",
       "<a href=\"https://x.de/?a=1&amp;b=&quot;2&quot;\" title=\"&lt;T&gt;\" rel=\"noopener noreferrer\" "
       "target=\"_blank\">l</a>"},
      {"<a href=\"MAILTO:a@b.de\">m</a>", "<a href=\"MAILTO:a@b.de\" rel=\"noopener noreferrer\" target=\"_blank\">m</a>"},
      {"<a href=\"/relativ\">r</a>", "<a rel=\"noopener noreferrer\" target=\"_blank\">r</a>"},
      {"<img src=\"mailto:a@b\" alt=\"A\" width=\"10\" height=\"5\">", "<img alt=\"A\" width=\"10\" height=\"5\">"},
      {"<img src=\" HTTPS://x.de/a.png\">", "<img src=\"HTTPS://x.de/a.png\">"},
      {"<table><tr><td colspan=\"2\" rowspan=\"3\" width=\"9\">x</td></tr></table>",
       "<table><tbody><tr><td colspan=\"2\" rowspan=\"3\">x</td></tr></tbody></table>"},
      {"<ol start=\"3\" type=\"a\" reversed><li>x</li></ol>", "<ol start=\"3\" type=\"a\"><li>x</li></ol>"},
      {"<font color=red><center>x</center></font>", "x"},
      {"<p lang=\"de\" dir=\"ltr\" class=\"c\">x<br/>y<hr></p>", "<p lang=\"de\" dir=\"ltr\">x<br>y</p><hr><p></p>"},
      {"<html><head><title>T</title></head><body>Hallo</body></html>", "Hallo"},
      {"<!DOCTYPE html><p>x<!-- c --></p>", "<p>x</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_html(c.in), c.out) << c.in;
}

// The deepest nesting of elements in sanitised output (which writes every
// kept element with its end tag and no others).
std::size_t output_depth(const std::string& out) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t i = 0; (i = out.find('<', i)) != std::string::npos; ++i) {
    if (out.compare(i, 2, "</") == 0) {
      if (depth > 0) --depth;
    } else if (out.compare(i, 3, "<br") && out.compare(i, 4, "<img") && out.compare(i, 3, "<hr") &&
               out.compare(i, 4, "<col>") && out.compare(i, 5, "<col ")) {
      deepest = std::max(deepest, ++depth);
    }
  }
  return deepest;
}

TEST(HtmlSanitiser, DeepNestingIsFlattenedInBoundedMemory) {
  // Before the bound, 20,000 nested <div> took gigabytes and 60,000 aborted
  // the process inside the parser.
  struct Case {
    const char* what;
    std::string html;
    bool text_arrives = true;  // false where the text ends inside dropped content
  };
  std::vector<Case> cases;
  {
    std::string divs;
    for (int i = 0; i < 60000; ++i) divs += "<div>";
    cases.push_back({"60,000 divs", divs + "tief" + "</div>"});
  }
  {
    // Formatting elements closed by another element's end tag are reopened
    // by the parser: nesting that no start tag count shows.
    std::string reopened;
    for (int i = 0; i < 20000; ++i) reopened += "<p><b class=x" + std::to_string(i) + "></p>t";
    cases.push_back({"reopened formatting", reopened + "tief"});
  }
  {
    std::string tables;
    for (int i = 0; i < 20000; ++i) tables += "<table><td>";
    cases.push_back({"tables", tables + "tief"});
  }
  {
    // Broken markup: an end tag that matches nothing, after every start tag.
    std::string broken;
    for (int i = 0; i < 40000; ++i) broken += "<div></b>";
    cases.push_back({"unmatched end tags", broken + "tief"});
  }
  {
    std::string svg = "<svg>";
    for (int i = 0; i < 20000; ++i) svg += "<style><g></style>";
    cases.push_back({"foreign style", svg + "</svg>tief"});
  }
  {
    // End tags that the parser ignores or that close less than their name
    // suggests.
    std::string span_div, body, form, divs;
    for (int i = 0; i < 20000; ++i) span_div += "<span><div></span>";
    for (int i = 0; i < 200; ++i) divs += "<div>";
    for (int i = 0; i < 100; ++i) {
      body += "<body>" + divs + "</body>";
      form += "<form>" + divs + "</form>";
    }
    cases.push_back({"span around div", span_div + "tief"});
    cases.push_back({"second body", body + "tief"});
    cases.push_back({"form end", form + "tief"});
  }
  {
    // Stretches whose end the tokenizer finds elsewhere than a plain search
    // would, each hiding 60,000 nested elements behind it.
    std::string divs;
    for (int i = 0; i < 60000; ++i) divs += "<div>";
    struct Hiding {
      const char *before, *after;
      bool text_arrives;
    };
    const Hiding hiding[] = {
        {"<div =\"x>", "\">", true},                                    // a quote inside a name opens no value
        {"<!-->", "-->", true},                                         // a comment closed at once
        {"<!-- --!>", "-->", true},                                     // a comment closed by --!>
        {"<!x <!-- >", "-->", true},                                    // a bogus comment ends at its ">"
        {"<select><style></select>", "", true},                         // a select ignores the style
        {"<template><col><style></template>", "", false},               // so does a template's column group
        {"<svg><style>", "", false},                                    // inside SVG it holds elements
        {"<svg><plaintext>", "", true},                                 // and plaintext is an element there
        {"<script><!--<script></script> <!-- </script>", "-->", true},  // a script's escapes
        {"<svg><![CDATA[ > <!-- ]]>", "-->", false},                    // CDATA or a bogus comment
    };
    for (const auto& h : hiding) cases.push_back({h.before, h.before + divs + "tief" + h.after, h.text_arrives});
    // End tags that a select ignores close nothing.
    std::string select_div, select_b;
    for (int i = 0; i < 20000; ++i) {
      select_div += "<div><select></div></select>";
      select_b += "<b x=" + std::to_string(i) + "><select></b></select>";
    }
    cases.push_back({"select and div", select_div + "tief"});
    cases.push_back({"select and b", select_b + "tief"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto peak = peak_in_child([&] {
      const std::string out = sanitize_html(c.html);
      return output_depth(out) <= 300 && (out.find("tief") != std::string::npos || !c.text_arrives);
    });
    EXPECT_TRUE(peak.completed);
    EXPECT_LT(peak.grown_kib, 32 * 1024);
  }
}

TEST(HtmlSanitiser, FormattingReopenedByTheParserNestsNoDeeperThanTheBound) {
  // The parser reopens formatting elements inside each new block: 5 KB of
  // these came out nested 600 to 720 deep, past any count of the input's
  // start tags.
  const char* patterns[] = {
      "<h1><tr><b class=x#><div><h1><pre><div>",
      "<ul><tr><li><blockquote><u class=#><span>",
      "<div><i class=y#></a><span><tr><pre><div>",
  };
  for (std::string_view pattern : patterns) {
    SCOPED_TRACE(pattern);
    std::string html;
    for (int i = 0; i < 120; ++i) {
      std::string one(pattern);
      for (std::size_t at; (at = one.find('#')) != std::string::npos;) one.replace(at, 1, std::to_string(i));
      html += one;
    }
    html += "<script>alert(1)</script>tief";
    const std::string out = sanitize_html(html);
    EXPECT_LE(output_depth(out), 256u);
    EXPECT_NE(out.find("tief"), std::string::npos);
    EXPECT_EQ(out.find("alert"), std::string::npos);
    expect_inert(html, out);
  }
}

TEST(HtmlSanitiser, ATagOfManyAttributesKeepsWhatTheOutputKeeps) {
  // The parser compares each attribute with all earlier ones of its tag:
  // 100,000 distinct names took minutes before such tags were shortened.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += " x" + std::to_string(i) + "=1";
  const struct {
    std::string in, out;
  } cases[] = {
      {"<a" + many + " href=\"https://ok.example/\" title=a title=b>x</a>",
       "<a href=\"https://ok.example/\" title=\"a\" rel=\"noopener noreferrer\" target=\"_blank\">x</a>"},
      {"<img" + many.substr(0, 400) + " alt='sagt \"hallo\"' onerror=x src=https://ok.example/p.png/>",
       "<img alt=\"sagt &quot;hallo&quot;\" src=\"https://ok.example/p.png/\">"},
      {"<a" + many.substr(0, 400) + " href=\"javascript:alert(1)\">x</a>",
       "<a rel=\"noopener noreferrer\" target=\"_blank\">x</a>"},
  };
  for (const auto& c : cases) {
    const auto peak = peak_in_child([&] { return sanitize_html(c.in) == c.out; });
    EXPECT_TRUE(peak.completed) << c.out;
    EXPECT_LT(peak.grown_kib, 32 * 1024);
  }
}

TEST(HtmlSanitiser, NestingBelowTheBoundIsKeptAndDeeperTextArrives) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<div><span>";
  deep += "x";
  const std::string out = sanitize_html(deep);
  EXPECT_NE(out.find("<span>x</span></div>"), std::string::npos);
  EXPECT_EQ(out.size(), 100u * (11 + 13) + 1);

  std::string deeper;
  for (int i = 0; i < 1000; ++i) deeper += "<div>";
  deeper += "<script>alert(1)</script><a href=\"javascript:x\" onclick=\"y\">Ende</a>";
  for (int i = 0; i < 1000; ++i) deeper += "</div>";
  deeper += "<p>danach</p>";
  const std::string flat = sanitize_html(deeper);
  EXPECT_EQ(flat.find("alert"), std::string::npos);
  expect_inert(deeper, flat);
  EXPECT_LE(output_depth(flat), 300u);
  EXPECT_NE(flat.find("Ende"), std::string::npos);
  EXPECT_NE(flat.find("<p>danach</p>"), std::string::npos);

  // Elements that the parser closes by themselves never count as nested.
  std::string paragraphs, items = "<ul>", cells;
  for (int i = 0; i < 2000; ++i) {
    paragraphs += "<p>Absatz";
    items += "<li>Punkt";
    cells += "<table><tr><td>a<td>b<tr><td>c</table>";
  }
  auto count = [](const std::string& out, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t i = 0; (i = out.find(what, i)) != std::string::npos; ++i) ++n;
    return n;
  };
  EXPECT_EQ(count(sanitize_html(paragraphs), "<p>"), 2000u);
  EXPECT_EQ(count(sanitize_html(items + "</ul>"), "<li>"), 2000u);
  EXPECT_EQ(count(sanitize_html(cells), "<td>"), 6000u);
}

}  // namespace
}  // namespace brisel::test
