// The binary Office Open XML workbook (XLSB): a ZIP package whose parts are
// BIFF12 record streams. Each record is
//   type  1-2 bytes, 7 bits each, low bits first, high bit = another byte
//   size  1-4 bytes, the same way
//   then `size` bytes of payload.
// Strings in payloads are XLWideString: a 32-bit count of UTF-16 code units,
// then the units, little-endian (a count of 0xFFFFFFFF is the null string).
//
// Parts read: the package relationships (_rels/.rels) to the workbook part;
// its relationships to the sheets, the shared strings and the styles;
// workbook.bin (BrtWbProp with the 1904 flag, BrtBundleSh per sheet);
// sharedStrings.bin (BrtSSTItem); styles.bin (BrtFmt custom codes, the BrtXF
// records of the cell XF list with their format ids); each sheet's row
// headers and cell records. A record cut short, or a payload shorter than its
// fields, fails the part: the sheet is skipped with the warning, a workbook
// part fails the open.
#include <pugixml.hpp>

#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "brisel/core/unicode.hpp"
#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"

namespace brisel::imports::spreadsheet {

namespace {

// Parts read whole (workbook, styles, shared strings) and sheet parts,
// streamed: decompressed at most this much.
constexpr std::uint64_t kWholePartBound = 256ull << 20;
constexpr std::uint64_t kSheetPartBound = 1ull << 30;
// A record's payload is held in memory only up to this size; longer ones
// (none of those read here comes near it) are passed over.
constexpr std::uint32_t kMaxHeldPayload = 16u << 20;

namespace rec {
constexpr std::uint32_t RowHdr = 0x0000;
constexpr std::uint32_t CellBlank = 0x0001;
constexpr std::uint32_t CellRk = 0x0002;
constexpr std::uint32_t CellError = 0x0003;
constexpr std::uint32_t CellBool = 0x0004;
constexpr std::uint32_t CellReal = 0x0005;
constexpr std::uint32_t CellSt = 0x0006;
constexpr std::uint32_t CellIsst = 0x0007;
constexpr std::uint32_t FmlaString = 0x0008;
constexpr std::uint32_t FmlaNum = 0x0009;
constexpr std::uint32_t FmlaBool = 0x000A;
constexpr std::uint32_t FmlaError = 0x000B;
// The short forms leave out the column: the cell follows the row's
// previous cell.
constexpr std::uint32_t ShortBlank = 0x000C;
constexpr std::uint32_t ShortRk = 0x000D;
constexpr std::uint32_t ShortError = 0x000E;
constexpr std::uint32_t ShortBool = 0x000F;
constexpr std::uint32_t ShortReal = 0x0010;
constexpr std::uint32_t ShortSt = 0x0011;
constexpr std::uint32_t ShortIsst = 0x0012;
constexpr std::uint32_t SSTItem = 0x0013;
constexpr std::uint32_t Fmt = 0x002C;
constexpr std::uint32_t XF = 0x002F;
constexpr std::uint32_t CellRString = 0x003E;
constexpr std::uint32_t WbProp = 0x0099;
constexpr std::uint32_t BundleSh = 0x009C;
constexpr std::uint32_t BeginCellXFs = 0x0269;
constexpr std::uint32_t EndCellXFs = 0x026A;
}  // namespace rec

// Reads a record's fields in order; any read past the end clears `ok`.
class XlsbCursor {
 public:
  explicit XlsbCursor(std::string_view p) : p_(p) {}
  bool ok() const { return ok_; }

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  double f64() {
    const std::uint64_t bits = take(8);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // XLWideString; lone surrogates become U+FFFD.
  std::string wide() {
    const std::uint32_t n = u32();
    if (!ok_ || n == 0xFFFFFFFFu) {
      return {};
    }
    if (std::uint64_t{n} * 2 > p_.size() - at_) {
      ok_ = false;
      return {};
    }
    std::u16string units(n, u'\0');
    for (std::uint32_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(u16());
    std::string out;
    out.reserve(n);
    core::append_utf16(out, units);
    return out;
  }

 private:
  std::uint64_t take(std::size_t n) {
    if (!ok_ || p_.size() - at_ < n) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      v |= std::uint64_t{static_cast<std::uint8_t>(p_[at_ + i])} << (8 * i);
    }
    at_ += n;
    return v;
  }

  std::string_view p_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The records of one part, read from its entry as it decompresses.
class XlsbRecordReader {
 public:
  explicit XlsbRecordReader(std::unique_ptr<zip::EntryStream> entry) : entry_(std::move(entry)), buf_(64 * 1024) {}

  // False at the end of the part.
  Result<bool> next(std::uint32_t& type, std::string& payload) {
    int c = 0;
    BRISEL_TRY(c, byte());
    if (c < 0) {
      return false;
    }
    type = static_cast<std::uint32_t>(c) & 0x7F;
    if ((c & 0x80) != 0) {
      BRISEL_TRY(c, need_byte());
      type |= (static_cast<std::uint32_t>(c) & 0x7F) << 7;
    }
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
      BRISEL_TRY(c, need_byte());
      size |= (static_cast<std::uint32_t>(c) & 0x7F) << (7 * i);
      if ((c & 0x80) == 0) {
        break;
      }
    }
    payload.clear();
    const bool hold = size <= kMaxHeldPayload;
    std::uint32_t left = size;
    while (left > 0) {
      if (pos_ == len_) {
        BRISEL_CHECK(refill());
        if (len_ == 0) {
          return fail(cut_short());
        }
      }
      const std::size_t k = std::min<std::size_t>(left, len_ - pos_);
      if (hold) {
        payload.append(buf_.data() + pos_, k);
      }
      pos_ += k;
      left -= static_cast<std::uint32_t>(k);
    }
    if (!hold) {
      type = kSkipped;
    }
    return true;
  }

  static constexpr std::uint32_t kSkipped = 0xFFFFFFFFu;

 private:
  static std::string cut_short() { return "XLSB: record cut short"; }

  Status refill() {
    BRISEL_TRY(const std::size_t got, entry_->read(buf_.data(), buf_.size()));
    pos_ = 0;
    len_ = got;
    return {};
  }
  // The next byte, or -1 at the end of the part.
  Result<int> byte() {
    if (pos_ == len_) {
      BRISEL_CHECK(refill());
      if (len_ == 0) {
        return -1;
      }
    }
    return static_cast<int>(static_cast<std::uint8_t>(buf_[pos_++]));
  }
  Result<int> need_byte() {
    BRISEL_TRY(const int c, byte());
    if (c < 0) {
      return fail(cut_short());
    }
    return c;
  }

  std::unique_ptr<zip::EntryStream> entry_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

constexpr std::uint32_t kShortToLong[] = {rec::CellBlank, rec::CellRk, rec::CellError, rec::CellBool,
                                          rec::CellReal,  rec::CellSt, rec::CellIsst};

std::string record_too_short(std::uint32_t type) { return fmt::format("XLSB: record 0x{:04X} too short", type); }

// "worksheets/sheet1.bin" against the folder "xl/"; "/xl/..." is absolute.
std::string resolve_target(const std::string& base_dir, std::string target) {
  if (!target.empty() && target.front() == '/') {
    return target.substr(1);
  }
  std::string path = base_dir + target;
  // Fold "a/../b" and "./" as package part names allow.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

struct Relationship {
  std::string type;
  std::string target;
};

// Id -> relationship of a .rels part; an absent part has none.
Result<std::unordered_map<std::string, Relationship>> read_rels(const zip::Archive& archive, const std::string& part,
                                                                const std::string& base_dir) {
  std::unordered_map<std::string, Relationship> rels;
  auto xml = archive.read_entry(part, kWholePartBound);
  if (!xml) {
    if (xml.error() == "specified file not found in archive") {
      return rels;
    }
    return fail(fmt::format("{}: {}", part, xml.error()));
  }
  pugi::xml_document doc;
  // Entities are never expanded; the relationship parts need no DTD.
  const auto parsed = doc.load_buffer(xml->data(), xml->size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!parsed) {
    return fail(fmt::format("{}: {}", part, parsed.description()));
  }
  for (const auto& r : doc.document_element().children()) {
    if (std::strcmp(r.name(), "Relationship") != 0) continue;
    const std::string mode = r.attribute("TargetMode").as_string();
    if (mode == "External") continue;
    rels.emplace(r.attribute("Id").as_string(),
                 Relationship{r.attribute("Type").as_string(), resolve_target(base_dir, r.attribute("Target").as_string())});
  }
  return rels;
}

bool type_is(const Relationship& r, std::string_view suffix) {
  return r.type.size() >= suffix.size() && r.type.compare(r.type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class XlsbWorkbook final : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path) {
    BRISEL_TRY(auto archive, zip::Archive::open(path));
    auto wb = std::unique_ptr<XlsbWorkbook>(new XlsbWorkbook(std::move(archive)));
    BRISEL_CHECK(wb->load());
    return std::unique_ptr<Workbook>(std::move(wb));
  }

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> names;
    names.reserve(sheets_.size());
    for (const auto& s : sheets_) names.push_back(s.name);
    return names;
  }

  Status read_sheet(std::size_t index, CellSink& sink) override {
    if (index >= sheets_.size()) {
      return fail("XLSB: no such sheet");
    }
    if (sheets_[index].part.empty()) {
      return fail("XLSB: the sheet has no part");
    }
    BRISEL_TRY(auto entry, archive_.open_entry(sheets_[index].part, kSheetPartBound));
    XlsbRecordReader records(std::move(entry));
    std::uint32_t type = 0;
    std::string payload;
    std::uint32_t row = 0;
    std::uint32_t next_col = 0;
    for (;;) {
      BRISEL_TRY(const bool more, records.next(type, payload));
      if (!more) {
        return {};
      }
      if (type == rec::RowHdr) {
        XlsbCursor c(payload);
        row = c.u32();
        next_col = 0;
        if (!c.ok()) return fail(record_too_short(type));
        continue;
      }
      const bool is_short = type >= rec::ShortBlank && type <= rec::ShortIsst;
      if (type > rec::FmlaError && type != rec::CellRString && !is_short) {
        continue;
      }
      XlsbCursor c(payload);
      const std::uint32_t col = is_short ? next_col : c.u32();
      const std::uint32_t style = c.u32() & 0x00FFFFFFu;
      next_col = col + 1;
      // The short forms read as their long twins from here on.
      const std::uint32_t kind = is_short ? kShortToLong[type - rec::ShortBlank] : type;
      SheetCell cell;
      switch (kind) {
        case rec::CellBlank:
          continue;
        case rec::CellRk:
          cell = number_cell(rk_value(c.u32()), style);
          break;
        case rec::CellReal:
        case rec::FmlaNum:
          cell = number_cell(c.f64(), style);
          break;
        case rec::CellError:
        case rec::FmlaError: {
          const std::uint8_t code = c.u8();
          cell.kind = SheetCell::Kind::Error;
          cell.error = error_from_code(code).value_or(ErrorValue::NA);
          break;
        }
        case rec::CellBool:
        case rec::FmlaBool:
          cell.kind = SheetCell::Kind::Bool;
          cell.boolean = c.u8() != 0;
          break;
        case rec::CellSt:
        case rec::FmlaString:
          cell.kind = SheetCell::Kind::Text;
          cell.text = c.wide();
          break;
        case rec::CellRString:
          cell.kind = SheetCell::Kind::Text;
          c.u8();  // flags: rich runs and phonetic text follow the string
          cell.text = c.wide();
          break;
        case rec::CellIsst: {
          const std::uint32_t isst = c.u32();
          if (c.ok() && isst >= strings_.size()) {
            return fail(fmt::format("XLSB: shared string {} out of range", isst));
          }
          cell.kind = SheetCell::Kind::Text;
          if (c.ok()) cell.text = strings_[isst];
          break;
        }
        default:
          continue;
      }
      if (!c.ok()) {
        return fail(record_too_short(type));
      }
      if (!sink.put(row, col, std::move(cell))) {
        return {};
      }
    }
  }

 private:
  struct Sheet {
    std::string name;
    std::string part;
  };

  explicit XlsbWorkbook(zip::Archive archive) : archive_(std::move(archive)) {}

  static double rk_value(std::uint32_t rk) {
    double v = 0;
    if ((rk & 0x2u) != 0) {
      v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
      const std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
      std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 0x1u) != 0 ? v / 100 : v;
  }

  SheetCell number_cell(double value, std::uint32_t style) const {
    NumberFormat format = NumberFormat::Number;
    if (style < xf_formats_.size()) {
      const std::uint16_t id = xf_formats_[style];
      const auto custom = custom_formats_.find(id);
      format = custom != custom_formats_.end() ? custom_number_format(custom->second) : builtin_number_format(id);
    }
    return numeric_cell(value, format, date1904_);
  }

  Status load() {
    // The workbook part, from the package relationships.
    BRISEL_TRY(auto root_rels, read_rels(archive_, "_rels/.rels", ""));
    std::string workbook_part = "xl/workbook.bin";
    for (const auto& [id, r] : root_rels) {
      if (type_is(r, "/officeDocument")) workbook_part = r.target;
    }
    if (workbook_part.size() < 4 || workbook_part.compare(workbook_part.size() - 4, 4, ".bin") != 0) {
      return fail("XLSB: the workbook part is not binary");
    }
    const std::size_t slash = workbook_part.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : workbook_part.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? workbook_part : workbook_part.substr(slash + 1);
    BRISEL_TRY(auto rels, read_rels(archive_, dir + "_rels/" + file + ".rels", dir));

    BRISEL_CHECK(read_workbook_part(workbook_part, rels));
    std::string strings_part;
    std::string styles_part;
    for (const auto& [id, r] : rels) {
      if (type_is(r, "/sharedStrings")) strings_part = r.target;
      if (type_is(r, "/styles")) styles_part = r.target;
    }
    if (!strings_part.empty()) BRISEL_CHECK(read_strings(strings_part));
    if (!styles_part.empty()) BRISEL_CHECK(read_styles(styles_part));
    return {};
  }

  // Every record of a part read whole, through `visit`.
  template <class Visit>
  Status each_record(const std::string& part, Visit visit) {
    BRISEL_TRY(auto entry, archive_.open_entry(part, kWholePartBound).map_error([&](std::string e) {
      return fmt::format("{}: {}", part, e);
    }));
    XlsbRecordReader records(std::move(entry));
    std::uint32_t type = 0;
    std::string payload;
    for (;;) {
      auto more = records.next(type, payload);
      if (!more) return fail(fmt::format("{}: {}", part, more.error()));
      if (!*more) return {};
      XlsbCursor c(payload);
      visit(type, c);
      if (!c.ok()) return fail(fmt::format("{}: {}", part, record_too_short(type)));
    }
  }

  Status read_workbook_part(const std::string& part,
                            const std::unordered_map<std::string, Relationship>& rels) {
    BRISEL_CHECK(each_record(part, [&](std::uint32_t type, XlsbCursor& c) {
      if (type == rec::WbProp) {
        date1904_ = (c.u32() & 0x1u) != 0;
      } else if (type == rec::BundleSh) {
        c.u32();  // visibility: hidden sheets are read too
        c.u32();  // tab id
        const std::string rel_id = c.wide();
        std::string name = c.wide();
        const auto found = rels.find(rel_id);
        sheets_.push_back(Sheet{std::move(name), found == rels.end() ? std::string() : found->second.target});
      }
    }));
    if (sheets_.empty()) {
      return fail("XLSB: the workbook lists no sheet");
    }
    return {};
  }

  Status read_strings(const std::string& part) {
    return each_record(part, [&](std::uint32_t type, XlsbCursor& c) {
      if (type == rec::SSTItem) {
        c.u8();  // flags: rich runs and phonetic text follow the string
        strings_.push_back(c.wide());
      }
    });
  }

  Status read_styles(const std::string& part) {
    bool in_cell_xfs = false;
    return each_record(part, [&](std::uint32_t type, XlsbCursor& c) {
      if (type == rec::Fmt) {
        const std::uint16_t id = c.u16();
        custom_formats_[id] = c.wide();
      } else if (type == rec::BeginCellXFs) {
        in_cell_xfs = true;
      } else if (type == rec::EndCellXFs) {
        in_cell_xfs = false;
      } else if (type == rec::XF && in_cell_xfs) {
        c.u16();  // parent style XF
        xf_formats_.push_back(c.u16());
      }
    });
  }

  zip::Archive archive_;
  std::vector<Sheet> sheets_;
  std::vector<std::string> strings_;
  std::unordered_map<std::uint16_t, std::string> custom_formats_;
  std::vector<std::uint16_t> xf_formats_;
  bool date1904_ = false;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsb(const std::filesystem::path& path) { return XlsbWorkbook::open(path); }

}  // namespace brisel::imports::spreadsheet
