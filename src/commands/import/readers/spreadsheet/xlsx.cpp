// Office Open XML workbooks: the package's small parts (content types,
// workbook, relationships, styles) read whole with pugixml, the shared
// strings and the sheet parts streamed as they inflate, so their memory is
// their texts and cells, never their XML. A streamed part is read by the
// plain scan (PlainXmlScan) on the caller's thread; a part outside the plain
// subset is read again through libxml2 (XmlStream), the cells already put
// passed over.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <span>
#include <unordered_map>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "brisel/core/unicode.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"
#include "commands/import/readers/zip/plain_xml_scan.hpp"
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

// A string item's text with its escapes decoded: the text itself when it
// holds none, else a decoded copy, wiped when this is dropped.
class DecodedText {
 public:
  explicit DecodedText(std::string_view raw) : view_(raw) {
    if (raw.find("_x") == std::string_view::npos) return;
    copy_ = decode_ooxml_escapes(raw);
    view_ = copy_;
  }
  DecodedText(const DecodedText&) = delete;
  DecodedText& operator=(const DecodedText&) = delete;
  ~DecodedText() {
    if (!copy_.empty()) core::wipe_string(copy_);
  }
  std::string_view view() const { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

// How many streamed parts the scan left to the node stream.
std::atomic<std::uint64_t> g_rereads{0};

// A name against a literal, compared without a call.
template <std::size_t N>
bool named(std::string_view name, const char (&literal)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

// The attribute of a scanned tag by its name, outside any namespace; empty
// when absent.
auto attribute_of(std::span<const zip::PlainAttr> attrs) {
  return [attrs](const auto& n) {
    for (const zip::PlainAttr& a : attrs) {
      if (!a.prefixed && named(a.local, n)) return a.value;
    }
    return std::string_view();
  };
}

// The attribute of the node stream's element by its name, outside any
// namespace; empty when absent.
auto attribute_of(const zip::XmlStream& xml) {
  return [&xml](const char* n) { return xml.attribute_view(n).value_or(std::string_view()); };
}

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

// The string items (<si>) of the shared strings part, node by node: each
// item's own <t>, or its rich-text runs' <t> joined, phonetic runs (<rPh>)
// left out; of each <t> its first text (as a document tree's text of the
// element). Their count and bytes are bounded like the cells of a file; a
// table that declares more items than the bound (its uniqueCount) is
// refused at its start tag, before its items are read. An error ends the
// reading; its text does not name the part yet.
class SharedStringsLoop {
 public:
  explicit SharedStringsLoop(SharedStrings& out) : out_(out) {}

  // `attribute(name)`: the element's attribute of that name without a
  // namespace, empty when absent.
  template <class Attribute>
  Status element(std::string_view name, bool empty, int d, Attribute&& attribute) {
    if (skip_depth_ >= 0) return {};
    if (sst_depth_ < 0) {
      // Only the first root element, and only when it is the table.
      if (sst_done_ || d != 0 || name != "sst") {
        sst_done_ = true;
        skip(d, empty);
        return {};
      }
      if (declares_too_many(attribute("uniqueCount"))) return fail(std::string(kTooManyStrings));
      if (!empty) sst_depth_ = d;
      sst_done_ = true;
    } else if (si_depth_ < 0) {
      if (d == sst_depth_ + 1 && name == "si") {
        item_.clear();
        if (empty) return finish_item();
        si_depth_ = d;
      } else {
        skip(d, empty);
      }
    } else if (name == "t" && (d == si_depth_ + 1 || (r_depth_ >= 0 && d == r_depth_ + 1))) {
      if (!empty) {
        t_depth_ = d;
        t_has_text_ = false;
      }
    } else if (name == "r" && d == si_depth_ + 1 && !empty) {
      r_depth_ = d;
    } else {
      skip(d, empty);
    }
    return {};
  }

  Status end_element(int d) {
    if (skip_depth_ >= 0) {
      if (d == skip_depth_) skip_depth_ = -1;
    } else if (d == t_depth_) {
      t_depth_ = -1;
    } else if (d == r_depth_) {
      r_depth_ = -1;
    } else if (d == si_depth_) {
      si_depth_ = -1;
      return finish_item();
    } else if (d == sst_depth_) {
      sst_depth_ = -1;
    }
    return {};
  }

  // `is_text`: a text or CDATA node, not a blank one.
  Status text(std::string_view v, bool is_text, int d) {
    if (skip_depth_ >= 0 || !is_text || t_depth_ < 0 || d != t_depth_ + 1 || t_has_text_) return {};
    t_has_text_ = true;
    if (item_.size() + v.size() > kMaxCellTextBytes) return fail("cell text too large");
    item_.append(v);
    return {};
  }

 private:
  static constexpr std::string_view kTooManyStrings = "Datei zu groß: mehr als 10.000.000 gemeinsame Texte";

  // A declared count past the bound; a count that is no number declares
  // nothing (the items are counted as they are read in any case).
  static bool declares_too_many(std::string_view count) {
    std::uint64_t n = 0;
    const auto r = std::from_chars(count.data(), count.data() + count.size(), n);
    if (count.empty() || r.ptr != count.data() + count.size()) return false;
    return r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && n > kMaxFileCells);
  }
  // An element passed over with all it holds.
  void skip(int d, bool empty) {
    if (!empty) skip_depth_ = d;
  }
  Status finish_item() { return put(DecodedText(item_).view()); }
  // An item's text, decoded, put within the bounds of a file.
  Status put(std::string_view text) {
    if (out_.size() >= kMaxFileCells) return fail(std::string(kTooManyStrings));
    if (out_.bytes() + text.size() > kMaxFileTextBytes) return fail(too_much_text_text());
    out_.push(text);
    return {};
  }

  SharedStrings& out_;
  int sst_depth_ = -1, si_depth_ = -1, r_depth_ = -1, t_depth_ = -1, skip_depth_ = -1;
  bool t_has_text_ = false, sst_done_ = false;
  std::string item_;
};

// The shared strings loop as a scan's handler: its error held until the
// node stream would meet it too.
class SharedStringsScan {
 public:
  explicit SharedStringsScan(SharedStrings& out) : loop_(out) {}
  bool element(std::string_view name, std::span<const zip::PlainAttr> attrs, bool empty, int depth) {
    if (!ended_) keep(loop_.element(name, empty, depth, attribute_of(attrs)));
    return true;
  }
  bool end_element(std::string_view, int depth) {
    if (!ended_) keep(loop_.end_element(depth));
    return true;
  }
  bool text(std::string_view v, bool blank, int depth) {
    if (!ended_) keep(loop_.text(v, !blank, depth));
    return true;
  }
  void node_end(std::uint64_t end) {
    if (!ended_ || error_at_ != 0) return;
    error_at_ = end + zip::PlainXmlScan::kMargin;
  }
  bool known_good(std::uint64_t upto) {
    return !ended_ || (upto != UINT64_MAX && (error_at_ == 0 || upto < error_at_));
  }
  const std::string& error() const { return error_; }

 private:
  void keep(const Status& st) {
    if (st) return;
    ended_ = true;
    error_ = st.error();
  }
  SharedStringsLoop loop_;
  bool ended_ = false;
  std::string error_;
  std::uint64_t error_at_ = 0;  // 0: the node after the error not yet read
};

Status read_shared_strings(const zip::Archive& archive, const std::string& part, std::uint64_t bound,
                           XlsxSheetReading reading, SharedStrings& out) {
  auto failed = [&](const std::string& text) { return fail(fmt::format("{}: {}", part, text)); };
  auto entry = archive.open_entry(part, bound);
  if (!entry) return failed(entry.error());
  if (reading == XlsxSheetReading::Scan) {
    zip::PlainXmlScan scan;
    SharedStringsScan handler(out);
    const auto end = scan.run(**entry, handler);
    if (end == zip::PlainXmlScan::End::Complete) return {};
    if (end == zip::PlainXmlScan::End::Stopped) return failed(handler.error());
    // Read again through the node stream, from nothing.
    g_rereads.fetch_add(1, std::memory_order_relaxed);
    out = SharedStrings();
    entry = archive.open_entry(part, bound);
    if (!entry) return failed(entry.error());
  }
  auto xml = zip::XmlStream::open(std::move(*entry));
  if (!xml) return failed(xml.error());
  using Node = zip::XmlStream::Node;
  SharedStringsLoop loop(out);
  for (;;) {
    auto more = xml->next();
    if (!more) return failed(more.error());
    if (!*more) break;
    const Node type = xml->node();
    Status st;
    if (type == Node::Element) {
      st = loop.element(xml->local_name(), xml->is_empty_element(), xml->depth(), attribute_of(*xml));
    } else if (type == Node::EndElement) {
      st = loop.end_element(xml->depth());
    } else if (type == Node::Text || type == Node::CData) {
      st = loop.text(xml->value(), true, xml->depth());
    }
    if (!st) return failed(st.error());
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

// Whether a number's text is the one the import writes for the number it
// stands for (number_to_text), so that it may stand for the number: a plain
// decimal (a minus only before a value other than zero), without a leading
// zero, a trailing fractional zero or an exponent, of at most 15 significant
// digits and not below 1e-20. No two such texts read as one double, so each
// is the shortest text that reads back as its double.
bool written_as_imported(std::string_view s) {
  const std::size_t int_from = !s.empty() && s[0] == '-' ? 1 : 0;
  std::size_t i = int_from;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const std::size_t int_digits = i - int_from;
  if (int_digits == 0 || (int_digits > 1 && s[int_from] == '0')) return false;
  std::size_t significant = s[int_from] == '0' ? 0 : int_digits;
  if (i == s.size()) return significant <= 15 && !(int_from == 1 && significant == 0);  // "-0" is written "0"
  if (s[i] != '.') return false;
  const std::size_t frac_from = ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i != s.size() || i == frac_from || s.back() == '0') return false;
  if (significant == 0) {
    std::size_t leading = 0;
    while (s[frac_from + leading] == '0') ++leading;
    if (leading > 20) return false;
    significant = s.size() - frac_from - leading;
  } else {
    significant += s.size() - frac_from;
  }
  return significant <= 15;
}

enum class CellType { Number, Shared, Str, Inline, Bool, Error, Date };

std::optional<CellType> cell_type(std::string_view t) {
  if (t.empty() || (t.size() == 1 && t[0] == 'n')) return CellType::Number;
  if (t.size() == 1 && t[0] == 's') return CellType::Shared;
  if (t == "str") return CellType::Str;
  if (t == "inlineStr") return CellType::Inline;
  if (t == "b") return CellType::Bool;
  if (t == "e") return CellType::Error;
  if (t == "d") return CellType::Date;
  return std::nullopt;
}

// What the workbook knows that a sheet's cells are read with.
struct SheetContext {
  const SharedStrings& shared;
  const std::vector<NumberFormat>& xf_formats;
  bool date1904;
};

// A sheet part's reading, node by node, whoever reads the nodes: the cells
// of <sheetData>, each put into the sink at the end of its <c>. An error
// ends the reading; the nodes after it are not to be given.
class SheetLoop {
 public:
  SheetLoop(const SheetContext& context, CellSink& sink) : context_(context), sink_(sink) {}

  // `attribute(name)`: the element's attribute of that name without a
  // namespace, empty when absent.
  template <class Attribute>
  Status element(std::string_view name, bool empty, int depth, Attribute&& attribute);
  Status end_element(std::string_view name, int depth);
  // A text, CDATA or whitespace node.
  Status text(std::string_view v) {
    if (collect_ == nullptr) return {};
    if (collect_->size() + v.size() > kMaxCellTextBytes) return fail("cell text too large");
    collect_->append(v);
    return {};
  }

 private:
  template <class Attribute>
  Status open_cell(bool empty, Attribute&& attribute);
  // The open cell put, its <v> text `value`.
  Status finish_cell(std::string_view value);

  const SheetContext& context_;
  CellSink& sink_;
  // The cell being read and where text goes while inside <v> or <t>.
  struct Cell {
    bool open = false;
    std::uint32_t row = 0, col = 0;
    CellType type = CellType::Number;
    std::uint32_t style = 0;
    bool has_value = false;
    std::string value;        // <v>
    std::string inline_text;  // <is>'s <t>, phonetic runs left out
  } cell_;
  bool in_sheet_data_ = false;
  bool in_row_ = false;
  std::uint32_t row_ = 0;
  bool row_seen_ = false;
  std::int64_t next_col_ = 0;  // a cell without a reference continues the row
  std::string* collect_ = nullptr;
  int collect_depth_ = -1;
  bool in_inline_ = false;
  int phonetic_depth_ = -1;
};

Status SheetLoop::finish_cell(std::string_view value) {
  Cell& cell = cell_;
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
        const NumberFormat f =
            cell.style < context_.xf_formats.size() ? context_.xf_formats[cell.style] : NumberFormat::Number;
        if (f == NumberFormat::Number && written_as_imported(value)) {
          if (!sink_.put_decimal(cell.row, cell.col, value)) return fail(sink_.overflow());
          return {};
        }
        const auto d = parse_number(value);
        if (!d) return fail(fmt::format("invalid number '{}'", value));
        out = numeric_cell(*d, f, context_.date1904);
        break;
      }
      case CellType::Shared: {
        std::uint32_t idx = 0;
        const std::string_view v = value;
        auto r = std::from_chars(v.data(), v.data() + v.size(), idx);
        if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || idx >= context_.shared.size()) {
          return fail(fmt::format("invalid shared string index '{}'", value));
        }
        if (!sink_.put_text(cell.row, cell.col, context_.shared.at(idx))) return fail(sink_.overflow());
        return {};
      }
      case CellType::Str:
        out.kind = SheetCell::Kind::Text;
        out.text = decode_ooxml_escapes(value);
        break;
      case CellType::Bool:
        out.kind = SheetCell::Kind::Bool;
        if (value == "1" || value == "true") {
          out.boolean = true;
        } else if (value != "0" && value != "false") {
          return fail(fmt::format("invalid boolean '{}'", value));
        }
        break;
      case CellType::Error:
        if (const auto e = error_from_text(value)) {
          out.kind = SheetCell::Kind::Error;
          out.error = *e;
        } else {
          // An error name newer than the eight the import knows: its text.
          out.kind = SheetCell::Kind::Text;
          out.text = value;
        }
        break;
      case CellType::Date:
        out.kind = SheetCell::Kind::IsoDateTime;
        out.text = value;
        break;
      case CellType::Inline: break;
    }
  }
  if (!sink_.put(cell.row, cell.col, std::move(out))) return fail(sink_.overflow());
  return {};
}

template <class Attribute>
Status SheetLoop::open_cell(bool empty, Attribute&& attribute) {
  Cell& cell = cell_;
  cell.open = false;
  cell.type = CellType::Number;
  cell.style = 0;
  cell.has_value = false;
  cell.value.clear();
  cell.inline_text.clear();
  const std::string_view ref = attribute("r");
  if (ref.empty()) {
    if (next_col_ >= kMaxBlockCols) return fail("column beyond the last column of a sheet");
    cell.row = row_;
    cell.col = static_cast<std::uint32_t>(next_col_);
  } else if (!parse_cell_ref(ref, cell.row, cell.col)) {
    return fail(fmt::format("invalid cell reference '{}'", ref));
  }
  next_col_ = std::int64_t{cell.col} + 1;
  const std::string_view type_attr = attribute("t");
  if (type_attr.empty()) {
    cell.type = CellType::Number;
  } else if (type_attr.size() == 1 && type_attr[0] == 's') {
    cell.type = CellType::Shared;
  } else if (const auto ct = cell_type(type_attr)) {
    cell.type = *ct;
  } else {
    return fail(fmt::format("unknown cell type '{}'", type_attr));
  }
  if (const std::string_view sv = attribute("s"); !sv.empty()) {
    auto r = std::from_chars(sv.data(), sv.data() + sv.size(), cell.style);
    if (r.ec != std::errc() || r.ptr != sv.data() + sv.size()) return fail(fmt::format("invalid style '{}'", sv));
  }
  cell.open = !empty;
  return {};
}

template <class Attribute>
Status SheetLoop::element(std::string_view name, bool empty, int depth, Attribute&& attribute) {
  Cell& cell = cell_;
  if (!in_sheet_data_) {
    if (named(name, "sheetData") && !empty) in_sheet_data_ = true;
    return {};
  }
  if (named(name, "row") && !cell.open) {
    const std::string_view row_ref = attribute("r");
    if (row_ref.empty()) {
      if (row_seen_) {
        if (row_ + 1 >= kMaxBlockRows) return fail("row beyond the last row of a sheet");
        ++row_;
      }
    } else if (!parse_row_number(row_ref, row_)) {
      return fail(fmt::format("invalid row number '{}'", row_ref));
    }
    row_seen_ = true;
    next_col_ = 0;
    in_row_ = !empty;
  } else if (named(name, "c") && in_row_ && !cell.open) {
    return open_cell(empty, attribute);
  } else if (cell.open) {
    if (named(name, "v") && !in_inline_) {
      cell.has_value = true;
      cell.value.clear();
      if (!empty) {
        collect_ = &cell.value;
        collect_depth_ = depth;
      }
    } else if (named(name, "is")) {
      cell.has_value = true;
      in_inline_ = !empty;
    } else if (in_inline_ && named(name, "rPh")) {
      if (!empty) phonetic_depth_ = depth;
    } else if (in_inline_ && named(name, "t") && phonetic_depth_ < 0 && !empty) {
      collect_ = &cell.inline_text;
      collect_depth_ = depth;
    }
  }
  return {};
}

Status SheetLoop::end_element(std::string_view name, int depth) {
  if (collect_ && depth == collect_depth_) {
    collect_ = nullptr;
    collect_depth_ = -1;
  } else if (phonetic_depth_ >= 0 && depth == phonetic_depth_) {
    phonetic_depth_ = -1;
  } else if (in_inline_ && named(name, "is")) {
    in_inline_ = false;
  } else if (cell_.open && named(name, "c")) {
    return finish_cell(cell_.value);
  } else if (in_row_ && named(name, "row")) {
    in_row_ = false;
  } else if (in_sheet_data_ && named(name, "sheetData")) {
    in_sheet_data_ = false;
  }
  return {};
}

// The cells a sheet scan finds, held back in order until the input is
// known good far enough past the node that gave them (stamped by the end
// of the node after it) that the node stream would give that node too:
// should the scan meet an anomaly, the node stream reads the part again,
// and exactly the cells put so far are passed over.
class HeldCells final : public CellSink {
 public:
  explicit HeldCells(CellSink& out) : out_(out) {}

  bool put(std::uint32_t row, std::uint32_t col, SheetCell cell) override {
    hold(row, col, Item::Cell).at = static_cast<std::uint32_t>(cells_.size());
    cells_.push_back(std::move(cell));
    return true;
  }
  bool put_text(std::uint32_t row, std::uint32_t col, std::string_view text) override {
    hold(row, col, Item::Text).text = text;
    return true;
  }
  bool put_decimal(std::uint32_t row, std::uint32_t col, std::string_view decimal) override {
    Item& it = hold(row, col, Item::Decimal);
    it.at = static_cast<std::uint32_t>(decimals_.size());
    it.size = static_cast<std::uint32_t>(decimal.size());
    decimals_.append(decimal);
    return true;
  }
  std::string overflow() const override { return out_.overflow(); }
  // The items held so far may go once the input is known good up to `at`.
  void stamp(std::uint64_t at) {
    for (; stamped_ < items_.size(); ++stamped_) items_[stamped_].release = at;
  }
  // The reading's end with this error, held like a cell.
  void hold_error(std::string text) {
    error_ = std::move(text);
    hold(0, 0, Item::Error);
  }
  // Puts the items whose time has come; false once the reading has ended
  // (the error held, or the sink full), with `result()` its outcome.
  bool release(std::uint64_t known_good) {
    if (known_good == UINT64_MAX) stamp(known_good);
    for (; head_ < stamped_ && items_[head_].release <= known_good; ++head_) {
      Item& it = items_[head_];
      if (it.kind == Item::Error) {
        result_ = fail(error_);
        return false;
      }
      ++given_;
      if (!give(it)) {
        result_ = fail(out_.overflow());
        return false;
      }
    }
    if (head_ == items_.size()) {
      items_.clear();
      cells_.clear();
      decimals_.clear();
      head_ = stamped_ = 0;
    } else if (head_ >= 4096) {
      // The items given go, and the cells and texts only they held.
      std::uint32_t cells_from = static_cast<std::uint32_t>(cells_.size());
      std::uint32_t decimals_from = static_cast<std::uint32_t>(decimals_.size());
      for (std::size_t k = head_; k < items_.size(); ++k) {
        if (items_[k].kind == Item::Cell) cells_from = std::min(cells_from, items_[k].at);
        if (items_[k].kind == Item::Decimal) decimals_from = std::min(decimals_from, items_[k].at);
      }
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      for (Item& it : items_) {
        if (it.kind == Item::Cell) it.at -= cells_from;
        if (it.kind == Item::Decimal) it.at -= decimals_from;
      }
      cells_.erase(cells_.begin(), cells_.begin() + cells_from);
      decimals_.erase(0, decimals_from);
      stamped_ -= head_;
      head_ = 0;
    }
    return true;
  }
  const Status& result() const { return result_; }
  // How many cells went into the sink.
  std::uint64_t given() const { return given_; }

 private:
  struct Item {
    std::uint64_t release;
    std::uint32_t row, col;
    enum Kind : std::uint8_t { Cell, Text, Decimal, Error } kind;
    std::uint32_t at, size;  // a cell's place in `cells_`; a decimal's text in `decimals_`
    std::string_view text;   // a shared string
  };
  Item& hold(std::uint32_t row, std::uint32_t col, Item::Kind kind) {
    Item& it = items_.emplace_back();
    it.release = 0;
    it.row = row;
    it.col = col;
    it.kind = kind;
    return it;
  }
  bool give(Item& it) {
    switch (it.kind) {
      case Item::Text: return out_.put_text(it.row, it.col, it.text);
      case Item::Decimal: return out_.put_decimal(it.row, it.col, std::string_view(decimals_).substr(it.at, it.size));
      case Item::Cell: return out_.put(it.row, it.col, std::move(cells_[it.at]));
      case Item::Error: break;
    }
    return false;
  }

  CellSink& out_;
  std::vector<Item> items_;
  std::vector<SheetCell> cells_;
  std::string decimals_;
  std::size_t head_ = 0, stamped_ = 0;
  std::string error_;
  Status result_;
  std::uint64_t given_ = 0;
};

// The sheet loop as the scan's handler: its cells and its error held.
class SheetScan {
 public:
  SheetScan(const SheetContext& context, CellSink& sink) : held_(sink), loop_(context, held_) {}

  bool element(std::string_view name, std::span<const zip::PlainAttr> attrs, bool empty, int depth) {
    if (!ended_) keep(loop_.element(name, empty, depth, attribute_of(attrs)));
    return true;
  }
  bool end_element(std::string_view name, int depth) {
    if (!ended_) keep(loop_.end_element(name, depth));
    return true;
  }
  bool text(std::string_view v, bool /*blank*/, int /*depth*/) {
    if (!ended_) keep(loop_.text(v));
    return true;
  }
  void node_end(std::uint64_t end) { held_.stamp(end + zip::PlainXmlScan::kMargin); }
  bool known_good(std::uint64_t upto) { return held_.release(upto); }

  const Status& result() const { return held_.result(); }
  std::uint64_t given() const { return held_.given(); }

 private:
  void keep(const Status& st) {
    if (st) return;
    ended_ = true;
    held_.hold_error(st.error());
  }

  HeldCells held_;
  SheetLoop loop_;
  bool ended_ = false;
};

// The sink of the node stream's reading after a scan that left off: the
// cells the scan put already are passed over.
class PassedOver final : public CellSink {
 public:
  PassedOver(CellSink& out, std::uint64_t given) : out_(out), left_(given) {}
  bool put(std::uint32_t row, std::uint32_t col, SheetCell cell) override {
    if (left_ > 0) return --left_, true;
    return out_.put(row, col, std::move(cell));
  }
  bool put_text(std::uint32_t row, std::uint32_t col, std::string_view text) override {
    if (left_ > 0) return --left_, true;
    return out_.put_text(row, col, text);
  }
  bool put_decimal(std::uint32_t row, std::uint32_t col, std::string_view decimal) override {
    if (left_ > 0) return --left_, true;
    return out_.put_decimal(row, col, decimal);
  }
  std::string overflow() const override { return out_.overflow(); }

 private:
  CellSink& out_;
  std::uint64_t left_;
};

Status read_sheet_nodes(zip::XmlStream& xml, SheetLoop& loop) {
  using Node = zip::XmlStream::Node;
  for (;;) {
    BRISEL_TRY(const bool more, xml.next());
    if (!more) return {};
    const Node type = xml.node();
    if (type == Node::Element) {
      BRISEL_CHECK(loop.element(xml.local_name(), xml.is_empty_element(), xml.depth(), attribute_of(xml)));
    } else if (type == Node::EndElement) {
      BRISEL_CHECK(loop.end_element(xml.local_name(), xml.depth()));
    } else if (type == Node::Text || type == Node::CData || type == Node::Whitespace ||
               type == Node::SignificantWhitespace) {
      BRISEL_CHECK(loop.text(xml.value()));
    }
  }
}

class XlsxWorkbook final : public Workbook {
 public:
  struct Sheet {
    std::string name;
    std::string part;  // empty: the relationship names no part
  };

  XlsxWorkbook(zip::Archive archive, std::uint64_t sheet_bound, std::vector<Sheet> sheets, bool date1904,
               SharedStrings shared, std::vector<NumberFormat> xf_formats, XlsxSheetReading reading)
      : archive_(std::move(archive)),
        sheet_bound_(sheet_bound),
        sheets_(std::move(sheets)),
        date1904_(date1904),
        shared_(std::move(shared)),
        xf_formats_(std::move(xf_formats)),
        reading_(reading) {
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
  zip::Archive archive_;
  std::uint64_t sheet_bound_;
  std::vector<Sheet> sheets_;
  bool date1904_;
  SharedStrings shared_;
  std::vector<NumberFormat> xf_formats_;
  XlsxSheetReading reading_;
  std::vector<std::optional<std::size_t>> same_as_;  // per sheet: the first naming its part
  zip::PlainXmlScan scan_;                           // its window kept from sheet to sheet
};

Status XlsxWorkbook::read_sheet(std::size_t index, CellSink& sink) {
  const Sheet& sheet = sheets_.at(index);
  if (sheet.part.empty()) return fail("the sheet's relationship names no part");
  BRISEL_TRY(auto stream, archive_.open_entry(sheet.part, sheet_bound_));
  sink.expect_part_bytes(std::min(stream->stated_size(), sheet_bound_));
  const SheetContext context{shared_, xf_formats_, date1904_};
  std::uint64_t given = 0;
  if (reading_ == XlsxSheetReading::Scan) {
    SheetScan handler(context, sink);
    const auto end = scan_.run(*stream, handler);
    if (end != zip::PlainXmlScan::End::Anomaly) return handler.result();
    given = handler.given();
    g_rereads.fetch_add(1, std::memory_order_relaxed);
    BRISEL_TRY(stream, archive_.open_entry(sheet.part, sheet_bound_));
  }
  BRISEL_TRY(auto xml, zip::XmlStream::open(std::move(stream)));
  PassedOver rest(sink, given);
  SheetLoop loop(context, rest);
  return read_sheet_nodes(xml, loop);
}

Result<std::unique_ptr<Workbook>> open_archive(zip::Archive archive, const XlsxBounds& bounds,
                                               XlsxSheetReading reading) {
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
    BRISEL_CHECK(read_shared_strings(archive, strings_part, bounds.whole_part, reading, shared));
  }

  return std::unique_ptr<Workbook>(std::make_unique<XlsxWorkbook>(std::move(archive), bounds.sheet_part,
                                                                  std::move(sheets), date1904, std::move(shared),
                                                                  std::move(xf_formats), reading));
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path) { return open_xlsx(path, XlsxBounds{}); }

Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path, const XlsxBounds& bounds) {
  BRISEL_TRY(auto archive, zip::Archive::open(path));
  return open_archive(std::move(archive), bounds, XlsxSheetReading::Scan);
}

Result<std::unique_ptr<Workbook>> open_xlsx_memory(std::string bytes) {
  return open_xlsx_memory(std::move(bytes), XlsxSheetReading::Scan);
}

Result<std::unique_ptr<Workbook>> open_xlsx_memory(std::string bytes, XlsxSheetReading reading,
                                                   const XlsxBounds& bounds) {
  BRISEL_TRY(auto archive, zip::Archive::open_memory(std::move(bytes)));
  return open_archive(std::move(archive), bounds, reading);
}

std::uint64_t xlsx_sheet_rereads() { return g_rereads.load(std::memory_order_relaxed); }

}  // namespace brisel::imports::spreadsheet
