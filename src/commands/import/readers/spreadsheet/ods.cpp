// The OpenDocument spreadsheet kind. The archive holds "mimetype" (checked
// when present: application/vnd.oasis.opendocument.spreadsheet, templates
// included), "META-INF/manifest.xml" (looked at only to refuse a
// password-protected document, whose parts are ciphertext) and
// "content.xml", which carries every table:
//
//   office:document-content / office:body / office:spreadsheet /
//     table:table @table:name
//       (table:table-row-group | table:table-header-rows | table:table-rows)*
//         table:table-row @table:number-rows-repeated
//           (table:table-cell | table:covered-table-cell)
//               @table:number-columns-repeated @office:value-type
//               @office:value | @office:boolean-value | @office:date-value
//               | @office:time-value | @office:string-value, @table:formula
//             text:p*  (text, text:s @text:c, text:tab, text:line-break,
//                       text:span and other inline wrappers)
//
// content.xml can be far larger than anything worth holding, so it is never
// read whole: it streams through libxml2's reader as the entry inflates.
// Opening walks it to the first table; reading the workbook walks on from
// there through every table once (the names alone take a walk of their own).
//
// Repeat attributes are expanded lazily: an empty cell or row only moves the
// position, so the millions of empty repeats that writers put after the
// last used cell cost nothing, and a value repeated many times is put cell
// by cell until the sink says the block has outgrown its bounds.
#include "commands/import/readers/spreadsheet/ods.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/zip/xml_stream.hpp"

namespace brisel::imports::spreadsheet {

namespace {

constexpr const char kOfficeNs[] = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char kTableNs[] = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char kTextNs[] = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kMimeType = "application/vnd.oasis.opendocument.spreadsheet";

constexpr std::uint64_t kContentBound = std::uint64_t{1} << 30;   // content.xml, streamed
constexpr std::uint64_t kManifestBound = std::uint64_t{16} << 20;  // read whole
constexpr std::uint64_t kMimeTypeBound = 256;
// One cell's text (text:s can ask for billions of blanks in a few bytes),
// and all text one sheet puts (a long text repeated over many cells).
constexpr std::size_t kCellTextLimit = kMaxCellTextBytes;
constexpr std::uint64_t kSheetTextLimit = std::uint64_t{256} << 20;
// Positions are counted in 64 bits and stop growing here, far beyond any
// position a sink can take.
constexpr std::uint64_t kPositionCap = std::uint64_t{1} << 48;
constexpr std::uint64_t kLastPosition = std::numeric_limits<std::uint32_t>::max();

std::uint64_t parse_count(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return kPositionCap;
  }
  if (ec != std::errc() || end != s.data() + s.size() || v == 0) {
    return 1;
  }
  return std::min(v, kPositionCap);
}

std::uint64_t advance(std::uint64_t pos, std::uint64_t by) { return std::min(pos + by, kPositionCap); }

std::optional<double> parse_float(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

// What a cell element says, gathered from its attributes and paragraphs.
struct CellParts {
  std::uint64_t repeat = 1;
  std::string value_type;
  std::optional<std::string> value;
  std::optional<std::string> boolean_value;
  std::optional<std::string> date_value;
  std::optional<std::string> time_value;
  std::optional<std::string> string_value;
  bool formula = false;
  bool has_paragraph = false;
  std::string text;  // the paragraphs joined by line feeds
};

SheetCell text_cell(SheetCell::Kind kind, std::string text) {
  SheetCell c;
  c.kind = kind;
  c.text = std::move(text);
  return c;
}

// The cell as the workbook stores it, or none for a cell without a value.
std::optional<SheetCell> cell_value(CellParts& p) {
  const auto displayed = [&]() -> std::optional<SheetCell> {
    if (p.text.empty()) {
      return std::nullopt;
    }
    return text_cell(SheetCell::Kind::Text, std::move(p.text));
  };
  const std::string_view type = p.value_type;
  if (type == "float" || type == "percentage" || type == "currency") {
    const auto v = p.value ? parse_float(*p.value) : std::nullopt;
    if (!v) {
      return displayed();
    }
    SheetCell c;
    c.kind = SheetCell::Kind::Float;
    c.number = *v;
    return c;
  }
  if (type == "boolean") {
    const std::string_view b = p.boolean_value ? std::string_view(*p.boolean_value) : std::string_view{};
    if (b != "true" && b != "false" && b != "1" && b != "0") {
      return displayed();
    }
    SheetCell c;
    c.kind = SheetCell::Kind::Bool;
    c.boolean = b == "true" || b == "1";
    return c;
  }
  if (type == "date") {
    return p.date_value ? text_cell(SheetCell::Kind::IsoDateTime, std::move(*p.date_value)) : displayed();
  }
  if (type == "time") {
    return p.time_value ? text_cell(SheetCell::Kind::IsoDuration, std::move(*p.time_value)) : displayed();
  }
  if (type == "string") {
    // A formula that failed is stored as a string cell showing the error's
    // text; the same text typed in by hand stays text.
    if (p.formula) {
      std::string_view shown = p.text;
      if (!p.has_paragraph && p.string_value) {
        shown = *p.string_value;
      }
      if (const auto error = error_from_text(shown)) {
        SheetCell c;
        c.kind = SheetCell::Kind::Error;
        c.error = *error;
        return c;
      }
    }
    if (p.string_value && !p.string_value->empty()) {
      return text_cell(SheetCell::Kind::Text, std::move(*p.string_value));
    }
    return text_cell(SheetCell::Kind::Text, std::move(p.text));
  }
  // No value type (or one this reader does not know): what the cell shows.
  return displayed();
}

// Walks content.xml: to the spreadsheet, from table to table, and through
// one table's rows and cells into a sink. Every loop below ends on the end
// element of the element it started on; a skipped child leaves the stream
// on that child's end, which is deeper and so passes unnoticed.
class ContentWalk {
 public:
  explicit ContentWalk(zip::XmlStream xml) : xml_(std::move(xml)) {}

  // Stands on the next table:table element; false after the last table.
  Result<bool> next_table() {
    if (done_) {
      return false;
    }
    if (sheet_depth_ < 0) {
      BRISEL_TRY(const bool found, find_spreadsheet());
      if (!found) {
        done_ = true;
        return false;
      }
    }
    for (;;) {
      BRISEL_TRY(const bool more, xml_.next());
      if (!more || xml_.depth() <= sheet_depth_) {
        done_ = true;
        return false;
      }
      if (xml_.node() == Node::Element) {
        if (is(kTableNs, "table")) {
          return true;
        }
        BRISEL_CHECK(xml_.skip_element());
      }
    }
  }

  std::optional<std::string> table_name() const { return xml_.attribute_ns("name", kTableNs); }

  Status skip_table() { return xml_.skip_element(); }

  // Where the table the walk stands on lies, for finish_table.
  int depth() const { return xml_.depth(); }
  // After a reading that stopped inside the table at `depth`: on to its end.
  Status finish_table(int depth) {
    while (!ends(depth)) {
      BRISEL_TRY(const bool more, xml_.next());
      if (!more) {
        return fail("invalid OpenDocument content: the table ends early");
      }
    }
    return {};
  }

  // Reads the table the walk stands on.
  Status read_table(CellSink& sink) {
    sink_ = &sink;
    row_ = 0;
    text_put_ = 0;
    if (xml_.is_empty_element()) {
      return {};
    }
    const int depth = xml_.depth();
    for (;;) {
      BRISEL_TRY(const bool inside, next_inside(depth, "table"));
      if (!inside) {
        return {};
      }
      if (is(kTableNs, "table-row")) {
        BRISEL_CHECK(read_row());
      } else if (!(is(kTableNs, "table-row-group") || is(kTableNs, "table-header-rows") ||
                   is(kTableNs, "table-rows"))) {
        // Columns, shapes, named ranges, forms: nothing of the cells.
        BRISEL_CHECK(xml_.skip_element());
      }
    }
  }

 private:
  using Node = zip::XmlStream::Node;

  // A value placed over `count` columns from `col`, kept to be put again on
  // the repeats of its row.
  struct Run {
    std::uint64_t col;
    std::uint64_t count;
    SheetCell cell;
  };

  bool is(std::string_view ns, std::string_view local) const {
    return xml_.local_name() == local && xml_.namespace_uri() == ns;
  }
  bool ends(int depth) const { return xml_.node() == Node::EndElement && xml_.depth() == depth; }

  // Moves to the next element inside the element at `depth` (the one the
  // caller's loop started on); false on that element's end.
  Result<bool> next_inside(int depth, const char* what) {
    for (;;) {
      BRISEL_TRY(const bool more, xml_.next());
      if (!more) {
        return fail(std::string("invalid OpenDocument content: the ") + what + " ends early");
      }
      if (ends(depth)) {
        return false;
      }
      if (xml_.node() == Node::Element) {
        return true;
      }
    }
  }

  Result<bool> find_spreadsheet() {
    for (;;) {
      BRISEL_TRY(const bool more, xml_.next());
      if (!more) {
        return fail("not an OpenDocument spreadsheet: content.xml holds no spreadsheet");
      }
      if (xml_.node() != Node::Element) {
        continue;
      }
      if (is(kOfficeNs, "spreadsheet")) {
        sheet_depth_ = xml_.depth();
        return !xml_.is_empty_element();
      }
      // Styles, fonts and scripts come before the body; the body's other
      // kinds (text, drawing, ...) are not spreadsheets.
      if (!(is(kOfficeNs, "document-content") || is(kOfficeNs, "document") || is(kOfficeNs, "body"))) {
        BRISEL_CHECK(xml_.skip_element());
      }
    }
  }

  Status read_row() {
    const std::uint64_t repeat =
        xml_.attribute_ns_into("number-rows-repeated", kTableNs, attr_) ? parse_count(attr_) : 1;
    runs_.clear();
    col_ = 0;
    if (!xml_.is_empty_element()) {
      const int depth = xml_.depth();
      for (;;) {
        BRISEL_TRY(const bool inside, next_inside(depth, "row"));
        if (!inside) {
          break;
        }
        if (is(kTableNs, "table-cell") || is(kTableNs, "covered-table-cell")) {
          BRISEL_CHECK(read_cell(repeat > 1));
        } else {
          BRISEL_CHECK(xml_.skip_element());
        }
      }
    }
    // The first of the repeated rows was put as its cells were read; the
    // others put the same runs again. A repeated row without values (the
    // usual filler down to the sheet's last row) only moves the position.
    if (!runs_.empty()) {
      for (std::uint64_t r = 1; r < repeat; ++r) {
        for (const Run& run : runs_) {
          BRISEL_CHECK(put(advance(row_, r), run.col, run.count, run.cell));
        }
      }
    }
    runs_.clear();
    row_ = advance(row_, repeat);
    return {};
  }

  Status read_cell(bool keep_run) {
    CellParts p;
    if (xml_.attribute_ns_into("number-columns-repeated", kTableNs, attr_)) {
      p.repeat = parse_count(attr_);
    }
    xml_.attribute_ns_into("value-type", kOfficeNs, p.value_type);
    // Only the attribute the value type names is looked up.
    const std::string_view type = p.value_type;
    if (type == "float" || type == "percentage" || type == "currency") {
      p.value = xml_.attribute_ns("value", kOfficeNs);
    } else if (type == "boolean") {
      p.boolean_value = xml_.attribute_ns("boolean-value", kOfficeNs);
    } else if (type == "date") {
      p.date_value = xml_.attribute_ns("date-value", kOfficeNs);
    } else if (type == "time") {
      p.time_value = xml_.attribute_ns("time-value", kOfficeNs);
    } else if (type == "string") {
      p.string_value = xml_.attribute_ns("string-value", kOfficeNs);
      const auto formula = xml_.attribute_ns("formula", kTableNs);
      p.formula = formula && !formula->empty();
    }
    if (!xml_.is_empty_element()) {
      const int depth = xml_.depth();
      for (;;) {
        BRISEL_TRY(const bool inside, next_inside(depth, "cell"));
        if (!inside) {
          break;
        }
        if (xml_.depth() == depth + 1 && (is(kTextNs, "p") || is(kTextNs, "h"))) {
          if (p.has_paragraph) {
            BRISEL_CHECK(append(p.text, 1, '\n'));
          }
          p.has_paragraph = true;
          BRISEL_CHECK(read_paragraph(p.text));
        } else {
          // Annotations, frames, nested tables: not the cell's value.
          BRISEL_CHECK(xml_.skip_element());
        }
      }
    }
    const std::uint64_t col = col_;
    col_ = advance(col_, p.repeat);
    auto cell = cell_value(p);
    if (!cell) {
      return {};
    }
    BRISEL_CHECK(put(row_, col, p.repeat, *cell));
    if (keep_run) {
      runs_.push_back({col, p.repeat, std::move(*cell)});
    }
    return {};
  }

  // One paragraph's text onto `out`. White space in the XML's text collapses
  // to one blank and is dropped at the paragraph's ends; blanks, tabs and
  // line breaks the cell really holds are elements (text:s, text:tab,
  // text:line-break).
  Status read_paragraph(std::string& out) {
    if (xml_.is_empty_element()) {
      return {};
    }
    const std::size_t start = out.size();
    bool blank_allowed = false;  // no collapsed blank at the start or after another
    bool ends_in_collapsed = false;
    const int depth = xml_.depth();
    for (;;) {
      BRISEL_TRY(const bool more, xml_.next());
      if (!more) {
        return fail("invalid OpenDocument content: the paragraph ends early");
      }
      if (ends(depth)) {
        break;
      }
      const Node node = xml_.node();
      if (node == Node::Text || node == Node::CData || node == Node::Whitespace ||
          node == Node::SignificantWhitespace) {
        const std::string_view v = xml_.value();
        if (out.size() + v.size() > kCellTextLimit) {
          return fail("cell text too large");
        }
        for (const char ch : v) {
          if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            if (blank_allowed) {
              out.push_back(' ');
              blank_allowed = false;
              ends_in_collapsed = true;
            }
          } else {
            out.push_back(ch);
            blank_allowed = true;
            ends_in_collapsed = false;
          }
        }
        continue;
      }
      if (node != Node::Element) {
        continue;
      }
      if (xml_.namespace_uri() != kTextNs) {
        // Annotations, frames and other kinds inside the text.
        BRISEL_CHECK(xml_.skip_element());
        continue;
      }
      const std::string_view name = xml_.local_name();
      if (name == "s") {
        const auto c = xml_.attribute_ns("c", kTextNs);
        BRISEL_CHECK(append(out, c ? parse_count(*c) : 1, ' '));
      } else if (name == "tab") {
        BRISEL_CHECK(append(out, 1, '\t'));
      } else if (name == "line-break") {
        BRISEL_CHECK(append(out, 1, '\n'));
      } else if (name == "note") {
        BRISEL_CHECK(xml_.skip_element());
        continue;
      } else {
        // Spans, links and the like: their text is the paragraph's.
        continue;
      }
      BRISEL_CHECK(xml_.skip_element());
      blank_allowed = true;
      ends_in_collapsed = false;
    }
    if (ends_in_collapsed && out.size() > start) {
      out.pop_back();
    }
    return {};
  }

  static Status append(std::string& out, std::uint64_t count, char ch) {
    if (count > kCellTextLimit || out.size() + count > kCellTextLimit) {
      return fail("cell text too large");
    }
    out.append(static_cast<std::size_t>(count), ch);
    return {};
  }

  Status put(std::uint64_t row, std::uint64_t col, std::uint64_t count, const SheetCell& cell) {
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t c = col + k;
      if (row > kLastPosition || c > kLastPosition) {
        return fail("cell position out of range");
      }
      text_put_ += cell.text.size();
      if (text_put_ > kSheetTextLimit) {
        return fail("sheet text too large");
      }
      if (!sink_->put(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(c), cell)) {
        return fail(sink_->overflow());
      }
    }
    return {};
  }

  zip::XmlStream xml_;
  int sheet_depth_ = -1;
  bool done_ = false;
  CellSink* sink_ = nullptr;
  std::uint64_t row_ = 0;
  std::uint64_t col_ = 0;
  std::uint64_t text_put_ = 0;
  std::vector<Run> runs_;
  std::string attr_;  // an attribute's value, its buffer reused from cell to cell
};

// Where content.xml comes from: the archive's entry, inflated afresh for
// every walk, or bytes in memory.
struct ContentSource {
  std::optional<zip::Archive> archive;
  std::string xml;

  Result<std::unique_ptr<ContentWalk>> start_walk() const {
    if (!archive) {
      BRISEL_TRY(auto stream, zip::XmlStream::open_memory(xml));
      return std::make_unique<ContentWalk>(std::move(stream));
    }
    BRISEL_TRY(auto entry, archive->open_entry("content.xml", kContentBound));
    BRISEL_TRY(auto stream, zip::XmlStream::open(std::move(entry)));
    return std::make_unique<ContentWalk>(std::move(stream));
  }
};

// The names, by a walk of their own. Damage inside a table keeps the tables
// before it and that table's name (reading it gives the warning).
std::vector<std::string> walk_names(ContentWalk& walk, bool standing_on_first) {
  std::vector<std::string> names;
  for (bool found = standing_on_first; found;) {
    names.push_back(walk.table_name().value_or("Sheet" + std::to_string(names.size() + 1)));
    if (!walk.skip_table()) {
      break;
    }
    auto next = walk.next_table();
    found = next && *next;
  }
  return names;
}

class OdsWorkbook final : public Workbook {
 public:
  // `first`: a walk standing on the first table (none when there is no table).
  OdsWorkbook(ContentSource source, std::unique_ptr<ContentWalk> first)
      : source_(std::move(source)), first_(std::move(first)) {}

  std::vector<std::string> sheet_names() const override {
    if (!names_) {
      names_.emplace();
      if (auto walk = source_.start_walk()) {
        auto found = (*walk)->next_table();
        *names_ = walk_names(**walk, found && *found);
      }
    }
    return *names_;
  }

  Status read_sheet(std::size_t index, CellSink& sink) override {
    if (index >= sheet_names().size()) {
      return fail("no such sheet");
    }
    // Sheets read in order continue the walk; going back starts it afresh.
    if (!walk_ || index < next_) {
      BRISEL_TRY(walk_, source_.start_walk());
      next_ = 0;
    }
    auto status = walk_to_and_read(index, sink);
    if (!status) {
      walk_.reset();  // left somewhere inside a table
    }
    return status;
  }

  // One walk over content.xml for all its tables, names and cells together,
  // with the same sheets and warnings as their names walked first and each
  // table read after.
  void each_sheet(const std::function<bool(const Visit&)>& visit) override {
    std::unique_ptr<ContentWalk> walk = std::move(first_);
    bool found = walk != nullptr;
    if (!walk) {
      auto started = source_.start_walk();
      if (!started) {
        return;
      }
      walk = std::move(*started);
      auto next = walk->next_table();
      found = next && *next;
    }
    for (std::size_t index = 0; found; ++index) {
      const std::string name = walk->table_name().value_or("Sheet" + std::to_string(index + 1));
      const int depth = walk->depth();
      bool called = false, read_ok = false;
      const std::function<Status(CellSink&)> read = [&](CellSink& sink) {
        called = true;
        Status status = walk->read_table(sink);
        read_ok = static_cast<bool>(status);
        return status;
      };
      if (!visit(Visit{name, std::nullopt, read})) {
        return;
      }
      const Status on = !called ? walk->skip_table() : read_ok ? Status{} : walk->finish_table(depth);
      if (!on) {
        return;
      }
      auto next = walk->next_table();
      found = next && *next;
    }
  }

 private:
  Status walk_to_and_read(std::size_t index, CellSink& sink) {
    for (;;) {
      BRISEL_TRY(const bool found, walk_->next_table());
      if (!found) {
        return fail("no such sheet");
      }
      if (next_ == index) {
        ++next_;
        return walk_->read_table(sink);
      }
      BRISEL_CHECK(walk_->skip_table());
      ++next_;
    }
  }

  ContentSource source_;
  std::unique_ptr<ContentWalk> first_;
  mutable std::optional<std::vector<std::string>> names_;
  std::unique_ptr<ContentWalk> walk_;
  std::size_t next_ = 0;  // the index of the table the walk meets next
};

Status check_mimetype(const zip::Archive& archive, const std::vector<std::string>& names) {
  if (std::find(names.begin(), names.end(), "mimetype") == names.end()) {
    return {};
  }
  auto text = archive.read_entry("mimetype", kMimeTypeBound);
  if (!text || text->rfind(kMimeType, 0) != 0) {
    return fail("not an OpenDocument spreadsheet");
  }
  return {};
}

// An encrypted document's manifest gives content.xml encryption data; its
// bytes are ciphertext that would only read as broken XML.
Status check_not_encrypted(const zip::Archive& archive, const std::vector<std::string>& names) {
  if (std::find(names.begin(), names.end(), "META-INF/manifest.xml") == names.end()) {
    return {};
  }
  auto text = archive.read_entry("META-INF/manifest.xml", kManifestBound);
  if (!text) {
    return {};  // damage here does not keep the cells from being read
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(text->data(), text->size(), pugi::parse_default & ~pugi::parse_doctype)) {
    return {};
  }
  const auto local = [](const char* name) {
    const std::string_view n(name);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
  };
  for (const auto& entry : doc.document_element().children()) {
    if (local(entry.name()) != "file-entry") {
      continue;
    }
    bool content = false;
    for (const auto& a : entry.attributes()) {
      if (local(a.name()) == "full-path" && std::string_view(a.value()) == "content.xml") {
        content = true;
      }
    }
    if (!content) {
      continue;
    }
    for (const auto& child : entry.children()) {
      if (local(child.name()) == "encryption-data") {
        return fail("unsupported OpenDocument spreadsheet: the document is password-protected");
      }
    }
  }
  return {};
}

// Damage before the first table fails the open; the walk that found the
// first table is kept for reading.
Result<std::unique_ptr<Workbook>> open_source(ContentSource source) {
  BRISEL_TRY(auto walk, source.start_walk());
  BRISEL_TRY(const bool found, walk->next_table());
  if (!found) {
    walk.reset();
  }
  return std::make_unique<OdsWorkbook>(std::move(source), std::move(walk));
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods_archive(zip::Archive archive) {
  const auto entries = archive.names();
  BRISEL_CHECK(check_mimetype(archive, entries));
  if (std::find(entries.begin(), entries.end(), "content.xml") == entries.end()) {
    return fail("not an OpenDocument spreadsheet: content.xml missing");
  }
  BRISEL_CHECK(check_not_encrypted(archive, entries));
  return open_source(ContentSource{std::move(archive), {}});
}

Result<std::unique_ptr<Workbook>> open_ods_content(std::string content_xml) {
  return open_source(ContentSource{std::nullopt, std::move(content_xml)});
}

Result<std::unique_ptr<Workbook>> open_ods(const std::filesystem::path& path) {
  BRISEL_TRY(auto archive, zip::Archive::open(path));
  return open_ods_archive(std::move(archive));
}

}  // namespace brisel::imports::spreadsheet
