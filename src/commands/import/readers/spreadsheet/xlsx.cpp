// Office Open XML workbooks: the package's small parts (content types,
// workbook, relationships, styles) read whole with pugixml, the shared
// strings and the sheet parts streamed as they inflate, so their memory is
// their texts and cells, never their XML.
#include <charconv>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "brisel/core/unicode.hpp"
#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"
#include "commands/import/readers/zip/xml_stream.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"

namespace brisel::imports::spreadsheet {

namespace {


constexpr std::string_view kMainContentTypes[] = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
    "application/vnd.ms-excel.addin.macroEnabled.main+xml",
};

// Element and attribute names without their namespace prefix: writers
// differ in the prefixes they choose.
std::string_view local_name(const char* name) {
  std::string_view n(name);
  const std::size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
  }
  return {};
}

template <class F>
void each_child(pugi::xml_node parent, std::string_view name, F&& f) {
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == name) f(c);
  }
}

// The relationship id of a <sheet>: the attribute "id" of the relationships
// namespace, whatever its prefix.
std::string_view relationship_id(pugi::xml_node sheet) {
  for (pugi::xml_attribute a : sheet.attributes()) {
    const std::string_view n(a.name());
    if (n.find(':') != std::string_view::npos && local_name(a.name()) == "id") return a.value();
  }
  return {};
}

bool xml_true(std::string_view v) { return v == "1" || v == "true"; }

std::optional<std::uint32_t> hex4(std::string_view s) {
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + 4, v, 16);
  if (r.ec != std::errc() || r.ptr != s.data() + 4) return std::nullopt;
  return v;
}

}  // namespace

// Text in the workbook's string parts escapes characters XML cannot carry
// as _xHHHH_ (a UTF-16 unit; "_x005F_" is the underscore itself).
std::string decode_ooxml_escapes(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto unit_at = [&](std::size_t at) -> std::optional<std::uint32_t> {
      if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return std::nullopt;
      return hex4(s.substr(at + 2, 4));
    };
    const auto unit = unit_at(i);
    if (!unit) {
      out += s[i++];
      continue;
    }
    std::uint32_t cp = *unit;
    std::size_t used = 7;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const auto low = unit_at(i + 7);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        used = 14;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    core::append_utf8(out, static_cast<char32_t>(cp));
    i += used;
  }
  return out;
}

namespace {

// The shared strings, one after the other in one buffer: ten million short
// strings cost their bytes and an offset each, not a string object each.
class SharedStrings {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view at(std::size_t i) const {
    const std::uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return bytes_.view().substr(start, ends_[i] - start);
  }
  void push(std::string_view s) {
    bytes_.append(s);
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }
  std::uint64_t bytes() const { return bytes_.size(); }

 private:
  TextBytes bytes_;
  std::vector<std::uint32_t> ends_;  // the bytes stay below kMaxFileTextBytes
};

// The string items (<si>) of the shared strings part, streamed: each item's
// own <t>, or its rich-text runs' <t> joined, phonetic runs (<rPh>) left out;
// of each <t> its first text (as a document tree's text of the element).
// Their count and bytes are bounded like the cells of a file.
Status read_shared_strings(const zip::Archive& archive, const std::string& part, std::uint64_t bound,
                           SharedStrings& out) {
  auto failed = [&](const std::string& text) { return fail(fmt::format("{}: {}", part, text)); };
  auto entry = archive.open_entry(part, bound);
  if (!entry) return failed(entry.error());
  auto xml = zip::XmlStream::open(std::move(*entry));
  if (!xml) return failed(xml.error());
  using Node = zip::XmlStream::Node;
  int sst_depth = -1, si_depth = -1, r_depth = -1, t_depth = -1;
  bool t_has_text = false, sst_done = false;
  std::string item;
  auto finish_item = [&]() -> Status {
    if (out.size() >= kMaxFileCells) return failed("Datei zu groß: mehr als 10.000.000 gemeinsame Texte");
    const std::string text = decode_ooxml_escapes(item);
    if (out.bytes() + text.size() > kMaxFileTextBytes) return failed(too_much_text_text());
    out.push(text);
    return {};
  };
  for (;;) {
    auto more = xml->next();
    if (!more) return failed(more.error());
    if (!*more) break;
    const Node type = xml->node();
    const int d = xml->depth();
    if (type == Node::Element) {
      const std::string_view name = xml->local_name();
      const bool empty = xml->is_empty_element();
      if (sst_depth < 0) {
        // Only the first root element, and only when it is the table.
        if (sst_done || d != 0 || name != "sst") {
          sst_done = true;
          if (auto st = xml->skip_element(); !st) return failed(st.error());
          continue;
        }
        if (!empty) sst_depth = d;
        sst_done = true;
      } else if (si_depth < 0) {
        if (d == sst_depth + 1 && name == "si") {
          item.clear();
          if (empty) {
            BRISEL_CHECK(finish_item());
          } else {
            si_depth = d;
          }
        } else if (auto st = xml->skip_element(); !st) {
          return failed(st.error());
        }
      } else if (name == "t" && (d == si_depth + 1 || (r_depth >= 0 && d == r_depth + 1))) {
        if (!empty) {
          t_depth = d;
          t_has_text = false;
        }
      } else if (name == "r" && d == si_depth + 1 && !empty) {
        r_depth = d;
      } else if (auto st = xml->skip_element(); !st) {
        return failed(st.error());
      }
    } else if (type == Node::EndElement) {
      if (d == t_depth) {
        t_depth = -1;
      } else if (d == r_depth) {
        r_depth = -1;
      } else if (d == si_depth) {
        si_depth = -1;
        BRISEL_CHECK(finish_item());
      } else if (d == sst_depth) {
        sst_depth = -1;
      }
    } else if ((type == Node::Text || type == Node::CData) && t_depth >= 0 && d == t_depth + 1 && !t_has_text) {
      t_has_text = true;
      const std::string_view v = xml->value();
      if (item.size() + v.size() > kMaxCellTextBytes) return failed("cell text too large");
      item.append(v);
    }
  }
  return {};
}

// A part name resolved against the folder of the part that names it.
std::string resolve_part_target(std::string_view base_part, std::string_view target) {
  std::string joined;
  if (!target.empty() && target.front() == '/') {
    joined = std::string(target.substr(1));
  } else {
    const std::size_t slash = base_part.rfind('/');
    joined = (slash == std::string_view::npos ? std::string() : std::string(base_part.substr(0, slash + 1))) +
             std::string(target);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string piece = joined.substr(start, end - start);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::string rels_part_of(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

struct Parsed {
  std::string bytes;  // the document's text, parsed in place
  pugi::xml_document doc;
};

Result<std::unique_ptr<Parsed>> parse_part(const zip::Archive& archive, std::string_view name, std::uint64_t bound) {
  auto bytes = archive.read_entry(name, bound);
  if (!bytes) return fail(fmt::format("{}: {}", name, bytes.error()));
  auto parsed = std::make_unique<Parsed>();
  parsed->bytes = std::move(*bytes);
  const pugi::xml_parse_result r =
      parsed->doc.load_buffer_inplace(parsed->bytes.data(), parsed->bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r) return fail(fmt::format("{}: XML error: {} at offset {}", name, r.description(), r.offset));
  return parsed;
}

bool has_entry(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// A cell reference: column letters A..XFD, then a row 1..1048576 without a
// leading zero.
bool parse_cell_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
  std::size_t i = 0;
  std::uint32_t c = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    c = c * 26 + static_cast<std::uint32_t>(ref[i] - 'A' + 1);
    if (++i > 3) return false;
  }
  if (i == 0 || c > kMaxBlockCols) return false;
  if (i >= ref.size() || ref[i] == '0') return false;
  std::uint32_t r = 0;
  for (std::size_t j = i; j < ref.size(); ++j) {
    if (ref[j] < '0' || ref[j] > '9' || j - i >= 7) return false;
    r = r * 10 + static_cast<std::uint32_t>(ref[j] - '0');
  }
  if (r == 0 || r > kMaxBlockRows) return false;
  row = r - 1;
  col = c - 1;
  return true;
}

bool parse_row_number(std::string_view s, std::uint32_t& row) {
  if (s.empty() || s.size() > 7 || s[0] == '0') return false;
  std::uint32_t r = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    r = r * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  if (r == 0 || r > kMaxBlockRows) return false;
  row = r - 1;
  return true;
}

std::optional<double> parse_number(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return d;
}

class XlsxWorkbook final : public Workbook {
 public:
  struct Sheet {
    std::string name;
    std::string part;  // empty: the relationship names no part
  };

  XlsxWorkbook(zip::Archive archive, std::uint64_t sheet_bound, std::vector<Sheet> sheets, bool date1904,
               SharedStrings shared, std::vector<NumberFormat> xf_formats)
      : archive_(std::move(archive)),
        sheet_bound_(sheet_bound),
        sheets_(std::move(sheets)),
        date1904_(date1904),
        shared_(std::move(shared)),
        xf_formats_(std::move(xf_formats)) {
    std::unordered_map<std::string_view, std::size_t> first_of;
    same_as_.reserve(sheets_.size());
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      const auto [it, fresh] =
          sheets_[i].part.empty() ? std::pair{first_of.end(), true} : first_of.emplace(sheets_[i].part, i);
      same_as_.push_back(fresh ? std::nullopt : std::optional<std::size_t>(it->second));
    }
  }

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> names;
    names.reserve(sheets_.size());
    for (const auto& s : sheets_) names.push_back(s.name);
    return names;
  }

  Status read_sheet(std::size_t index, CellSink& sink) override;

 protected:
  std::optional<std::size_t> same_source(std::size_t index) const override { return same_as_.at(index); }

 private:
  Status parse_sheet(zip::XmlStream& xml, CellSink& sink);

  zip::Archive archive_;
  std::uint64_t sheet_bound_;
  std::vector<Sheet> sheets_;
  bool date1904_;
  SharedStrings shared_;
  std::vector<NumberFormat> xf_formats_;
  std::vector<std::optional<std::size_t>> same_as_;  // per sheet: the first naming its part
};

Status XlsxWorkbook::read_sheet(std::size_t index, CellSink& sink) {
  const Sheet& sheet = sheets_.at(index);
  if (sheet.part.empty()) return fail("the sheet's relationship names no part");
  BRISEL_TRY(auto stream, archive_.open_entry(sheet.part, sheet_bound_));
  BRISEL_TRY(auto xml, zip::XmlStream::open(std::move(stream)));
  return parse_sheet(xml, sink);
}

enum class CellType { Number, Shared, Str, Inline, Bool, Error, Date };

std::optional<CellType> cell_type(std::string_view t) {
  if (t.empty() || t == "n") return CellType::Number;
  if (t == "s") return CellType::Shared;
  if (t == "str") return CellType::Str;
  if (t == "inlineStr") return CellType::Inline;
  if (t == "b") return CellType::Bool;
  if (t == "e") return CellType::Error;
  if (t == "d") return CellType::Date;
  return std::nullopt;
}

Status XlsxWorkbook::parse_sheet(zip::XmlStream& xml, CellSink& sink) {
  // The cell being read and where text goes while inside <v> or <t>.
  struct Cell {
    bool open = false;
    std::uint32_t row = 0, col = 0;
    CellType type = CellType::Number;
    std::uint32_t style = 0;
    bool has_value = false;
    std::string value;   // <v>
    std::string inline_text;  // <is>'s <t>, phonetic runs left out
  } cell;
  bool in_sheet_data = false;
  bool in_row = false;
  std::uint32_t row = 0;
  bool row_seen = false;
  std::int64_t next_col = 0;  // a cell without a reference continues the row
  std::string* collect = nullptr;
  int collect_depth = -1;
  bool in_inline = false;
  int phonetic_depth = -1;
  using Node = zip::XmlStream::Node;

  auto finish_cell = [&]() -> Status {
    cell.open = false;
    SheetCell out;
    if (cell.type == CellType::Inline) {
      if (!cell.has_value) return {};
      out.kind = SheetCell::Kind::Text;
      out.text = decode_ooxml_escapes(cell.inline_text);
    } else {
      if (!cell.has_value) return {};
      switch (cell.type) {
        case CellType::Number: {
          const auto d = parse_number(cell.value);
          if (!d) return fail(fmt::format("invalid number '{}'", cell.value));
          const NumberFormat f = cell.style < xf_formats_.size() ? xf_formats_[cell.style] : NumberFormat::Number;
          out = numeric_cell(*d, f, date1904_);
          break;
        }
        case CellType::Shared: {
          std::uint32_t idx = 0;
          const std::string_view v = cell.value;
          auto r = std::from_chars(v.data(), v.data() + v.size(), idx);
          if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || idx >= shared_.size()) {
            return fail(fmt::format("invalid shared string index '{}'", cell.value));
          }
          if (!sink.put_text(cell.row, cell.col, shared_.at(idx))) return fail(sink.overflow());
          return {};
        }
        case CellType::Str:
          out.kind = SheetCell::Kind::Text;
          out.text = decode_ooxml_escapes(cell.value);
          break;
        case CellType::Bool:
          out.kind = SheetCell::Kind::Bool;
          if (cell.value == "1" || cell.value == "true") {
            out.boolean = true;
          } else if (cell.value != "0" && cell.value != "false") {
            return fail(fmt::format("invalid boolean '{}'", cell.value));
          }
          break;
        case CellType::Error:
          if (const auto e = error_from_text(cell.value)) {
            out.kind = SheetCell::Kind::Error;
            out.error = *e;
          } else {
            // An error name newer than the eight the import knows: its text.
            out.kind = SheetCell::Kind::Text;
            out.text = cell.value;
          }
          break;
        case CellType::Date:
          out.kind = SheetCell::Kind::IsoDateTime;
          out.text = cell.value;
          break;
        case CellType::Inline: break;
      }
    }
    if (!sink.put(cell.row, cell.col, std::move(out))) return fail(sink.overflow());
    return {};
  };

  for (;;) {
    BRISEL_TRY(const bool more, xml.next());
    if (!more) break;
    const Node type = xml.node();
    const int depth = xml.depth();
    if (type == Node::Element) {
      const std::string_view name = xml.local_name();
      const bool empty = xml.is_empty_element();
      if (!in_sheet_data) {
        if (name == "sheetData" && !empty) in_sheet_data = true;
        continue;
      }
      if (name == "row" && !cell.open) {
        const std::string_view row_ref = xml.attribute_view("r").value_or(std::string_view());
        if (row_ref.empty()) {
          if (row_seen) {
            if (row + 1 >= kMaxBlockRows) return fail("row beyond the last row of a sheet");
            ++row;
          }
        } else if (!parse_row_number(row_ref, row)) {
          return fail(fmt::format("invalid row number '{}'", row_ref));
        }
        row_seen = true;
        next_col = 0;
        in_row = !empty;
      } else if (name == "c" && in_row && !cell.open) {
        cell.open = false;
        cell.type = CellType::Number;
        cell.style = 0;
        cell.has_value = false;
        cell.value.clear();
        cell.inline_text.clear();
        const std::string_view ref = xml.attribute_view("r").value_or(std::string_view());
        if (ref.empty()) {
          if (next_col >= kMaxBlockCols) return fail("column beyond the last column of a sheet");
          cell.row = row;
          cell.col = static_cast<std::uint32_t>(next_col);
        } else if (!parse_cell_ref(ref, cell.row, cell.col)) {
          return fail(fmt::format("invalid cell reference '{}'", ref));
        }
        next_col = std::int64_t{cell.col} + 1;
        const std::string_view type_attr = xml.attribute_view("t").value_or(std::string_view());
        const auto ct = cell_type(type_attr);
        if (!ct) return fail(fmt::format("unknown cell type '{}'", type_attr));
        cell.type = *ct;
        if (const std::string_view sv = xml.attribute_view("s").value_or(std::string_view()); !sv.empty()) {
          auto r = std::from_chars(sv.data(), sv.data() + sv.size(), cell.style);
          if (r.ec != std::errc() || r.ptr != sv.data() + sv.size()) return fail(fmt::format("invalid style '{}'", sv));
        }
        cell.open = !empty;
      } else if (cell.open) {
        if (name == "v" && !in_inline) {
          cell.has_value = true;
          cell.value.clear();
          if (!empty) {
            collect = &cell.value;
            collect_depth = depth;
          }
        } else if (name == "is") {
          cell.has_value = true;
          in_inline = !empty;
        } else if (in_inline && name == "rPh") {
          if (!empty) phonetic_depth = depth;
        } else if (in_inline && name == "t" && phonetic_depth < 0 && !empty) {
          collect = &cell.inline_text;
          collect_depth = depth;
        }
      }
    } else if (type == Node::EndElement) {
      const std::string_view name = xml.local_name();
      if (collect && depth == collect_depth) {
        collect = nullptr;
        collect_depth = -1;
      } else if (phonetic_depth >= 0 && depth == phonetic_depth) {
        phonetic_depth = -1;
      } else if (in_inline && name == "is") {
        in_inline = false;
      } else if (cell.open && name == "c") {
        BRISEL_CHECK(finish_cell());
      } else if (in_row && name == "row") {
        in_row = false;
      } else if (in_sheet_data && name == "sheetData") {
        in_sheet_data = false;
      }
    } else if (collect && (type == Node::Text || type == Node::CData || type == Node::Whitespace ||
                           type == Node::SignificantWhitespace)) {
      const std::string_view v = xml.value();
      if (collect->size() + v.size() > kMaxCellTextBytes) return fail("cell text too large");
      collect->append(v);
    }
  }
  return {};
}

Result<std::unique_ptr<Workbook>> open_archive(zip::Archive archive, const XlsxBounds& bounds) {
  const std::vector<std::string> entries = archive.names();
  // The workbook part, by its content type; the usual name otherwise.
  std::string workbook_part;
  if (has_entry(entries, "[Content_Types].xml")) {
    BRISEL_TRY(auto types, parse_part(archive, "[Content_Types].xml", bounds.whole_part));
    each_child(child(types->doc, "Types"), "Override", [&](pugi::xml_node o) {
      const std::string_view ct = o.attribute("ContentType").value();
      for (auto main : kMainContentTypes) {
        if (ct == main && workbook_part.empty())
          workbook_part = resolve_part_target("", o.attribute("PartName").value());
      }
    });
  }
  if (workbook_part.empty() && has_entry(entries, "xl/workbook.xml")) workbook_part = "xl/workbook.xml";
  if (workbook_part.empty() || !has_entry(entries, workbook_part)) {
    return fail("not an Office Open XML workbook: no workbook part");
  }

  BRISEL_TRY(auto workbook, parse_part(archive, workbook_part, bounds.whole_part));
  const pugi::xml_node root = child(workbook->doc, "workbook");
  if (!root) return fail(fmt::format("{}: no workbook element", workbook_part));
  const bool date1904 = xml_true(child(root, "workbookPr").attribute("date1904").value());

  // Relationships of the workbook part: sheet parts by id, styles, strings.
  std::unordered_map<std::string, std::string> targets;
  std::string styles_part, strings_part;
  const std::string rels = rels_part_of(workbook_part);
  if (has_entry(entries, rels)) {
    BRISEL_TRY(auto doc, parse_part(archive, rels, bounds.whole_part));
    each_child(child(doc->doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
      if (std::string_view(r.attribute("TargetMode").value()) == "External") return;
      const std::string target = resolve_part_target(workbook_part, r.attribute("Target").value());
      const std::string_view type = r.attribute("Type").value();
      targets.emplace(r.attribute("Id").value(), target);
      auto ends = [&](std::string_view suffix) {
        return type.size() >= suffix.size() && type.substr(type.size() - suffix.size()) == suffix;
      };
      if (ends("/styles") && styles_part.empty()) styles_part = target;
      if (ends("/sharedStrings") && strings_part.empty()) strings_part = target;
    });
  }
  const std::string folder = workbook_part.substr(0, workbook_part.rfind('/') + 1);
  if (styles_part.empty() && has_entry(entries, folder + "styles.xml")) styles_part = folder + "styles.xml";
  if (strings_part.empty() && has_entry(entries, folder + "sharedStrings.xml")) {
    strings_part = folder + "sharedStrings.xml";
  }

  std::vector<XlsxWorkbook::Sheet> sheets;
  each_child(child(root, "sheets"), "sheet", [&](pugi::xml_node s) {
    XlsxWorkbook::Sheet sheet{s.attribute("name").value(), {}};
    const auto it = targets.find(std::string(relationship_id(s)));
    if (it != targets.end() && has_entry(entries, it->second)) sheet.part = it->second;
    sheets.push_back(std::move(sheet));
  });

  std::vector<NumberFormat> xf_formats;
  if (!styles_part.empty() && has_entry(entries, styles_part)) {
    BRISEL_TRY(auto styles, parse_part(archive, styles_part, bounds.whole_part));
    const pugi::xml_node ss = child(styles->doc, "styleSheet");
    std::unordered_map<std::uint32_t, NumberFormat> custom;
    each_child(child(ss, "numFmts"), "numFmt", [&](pugi::xml_node f) {
      custom[f.attribute("numFmtId").as_uint()] = custom_number_format(f.attribute("formatCode").value());
    });
    each_child(child(ss, "cellXfs"), "xf", [&](pugi::xml_node xf) {
      const std::uint32_t id = xf.attribute("numFmtId").as_uint();
      const auto it = custom.find(id);
      xf_formats.push_back(it != custom.end() ? it->second : builtin_number_format(id));
    });
  }

  SharedStrings shared;
  if (!strings_part.empty() && has_entry(entries, strings_part)) {
    BRISEL_CHECK(read_shared_strings(archive, strings_part, bounds.whole_part, shared));
  }

  return std::unique_ptr<Workbook>(std::make_unique<XlsxWorkbook>(std::move(archive), bounds.sheet_part, std::move(sheets), date1904,
                                                                  std::move(shared), std::move(xf_formats)));
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path) { return open_xlsx(path, XlsxBounds{}); }

Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path, const XlsxBounds& bounds) {
  BRISEL_TRY(auto archive, zip::Archive::open(path));
  return open_archive(std::move(archive), bounds);
}

Result<std::unique_ptr<Workbook>> open_xlsx_memory(std::string bytes) {
  BRISEL_TRY(auto archive, zip::Archive::open_memory(std::move(bytes)));
  return open_archive(std::move(archive), XlsxBounds{});
}

}  // namespace brisel::imports::spreadsheet
