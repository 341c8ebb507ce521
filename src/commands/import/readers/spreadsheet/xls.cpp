// Legacy binary workbooks: the "Workbook" (BIFF8) or "Book" (BIFF5) stream
// of a compound file, read as BIFF records.
//
// Record: type (2 bytes), length (2 bytes), body; integers little-endian. A
// body longer than 8224 bytes goes on in CONTINUE records (0x003C) that
// follow it. The stream starts with the workbook globals (BOF of type 0x0005
// ... EOF): CODEPAGE, DATEMODE, FORMAT, XF, BOUNDSHEET and SST. Each
// BOUNDSHEET gives the stream offset of its sheet's BOF; a sheet runs to its
// EOF, with embedded charts nested as BOF ... EOF inside.
//
// Strings: BIFF8 writes a character count, a flag byte (bit 0: 16-bit
// characters, else Latin-1 bytes; bit 2: a phonetic block follows; bit 3:
// rich-text runs follow) and the characters; where the characters cross into
// a CONTINUE record, that record begins with a fresh flag byte. BIFF5 writes
// a byte count and bytes in the CODEPAGE's encoding.
//
// Failure rules: damage in the globals (a record running past the stream, a
// cut string, an encrypted workbook) fails the open; damage in a sheet (a
// record past the stream, a shared string or error code that does not
// exist) fails that sheet only.
#include <unicode/ucnv.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <unordered_map>

#include <brisel/core/unicode.hpp>
#include <fmt/format.h>

#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/compound_file.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"
#include "commands/import/readers/spreadsheet/xls.hpp"

namespace brisel::imports::spreadsheet {

namespace {

namespace rec {
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kDateMode = 0x0022;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kMulBlank = 0x00BE;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kBlank = 0x0201;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kBof = 0x0809;
}  // namespace rec

constexpr std::uint16_t kBofGlobals = 0x0005;
constexpr std::uint16_t kBofWorksheet = 0x0010;
constexpr std::uint16_t kBofMacroSheet = 0x0040;
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBiff5 = 0x0500;
constexpr std::uint16_t kDefaultCodePage = 1252;

// The sheets one workbook may list: each costs its entry, its reading and
// perhaps a warning, and a BOUNDSHEET record is a dozen bytes.
constexpr std::size_t kMaxSheets = 10'000;
std::string too_many_sheets_text() { return "Datei zu groß: mehr als 10.000 Tabellenblätter"; }
std::string overlapping_sheets_text() {
  return "Ungültige Excel-Datei: die Tabellenblätter lesen den Arbeitsmappen-Datenstrom mehrfach";
}

// One record; `breaks` are the offsets in `data` where a CONTINUE record's
// body began (only gathered for the records whose strings may continue).
struct Record {
  std::uint16_t type = 0;
  std::size_t offset = 0;
  std::string_view data;
  std::vector<std::uint32_t> breaks;
};

bool may_continue(std::uint16_t type) {
  return type == rec::kSst || type == rec::kLabel || type == rec::kString || type == rec::kFormat;
}

std::string past_end(std::size_t offset) {
  return fmt::format("record at offset {} runs past the end of the workbook stream", offset);
}

// Walks the records of a stream from an offset.
class RecordReader {
 public:
  RecordReader(std::string_view stream, std::size_t offset) : s_(stream), pos_(offset) {}

  // The next record, nothing at the stream's end, an error when a record
  // runs past it.
  Result<std::optional<Record>> next() {
    if (pos_ >= s_.size()) return std::optional<Record>{};
    BRISEL_TRY(auto body, body_at(pos_));
    Record r;
    r.offset = pos_;
    r.type = u16(pos_);
    pos_ += 4 + body.size();
    if (!may_continue(r.type) || !continues()) {
      r.data = body;
      return std::optional<Record>{std::move(r)};
    }
    joined_.assign(body);
    while (continues()) {
      BRISEL_TRY(const auto more, body_at(pos_));
      // An empty CONTINUE holds nothing, not even a flag byte: a chain of
      // them must not cost memory.
      if (!more.empty()) {
        r.breaks.push_back(static_cast<std::uint32_t>(joined_.size()));
        joined_.append(more);
      }
      pos_ += 4 + more.size();
    }
    r.data = joined_;
    return std::optional<Record>{std::move(r)};
  }

 private:
  std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s_[at]) | (static_cast<unsigned char>(s_[at + 1]) << 8));
  }
  Result<std::string_view> body_at(std::size_t at) const {
    if (s_.size() - at < 4) return fail(past_end(at));
    const std::size_t len = u16(at + 2);
    if (s_.size() - at - 4 < len) return fail(past_end(at));
    return s_.substr(at + 4, len);
  }
  bool continues() const { return s_.size() - pos_ >= 4 && u16(pos_) == rec::kContinue; }

 public:
  std::size_t position() const { return pos_; }

 private:
  std::string_view s_;
  std::size_t pos_;
  std::string joined_;
};

// Text in a BIFF5 workbook's code page, converted with ICU. Code pages
// without a converter read as Windows-1252.
class CodePage {
 public:
  explicit CodePage(std::uint16_t cp) {
    UErrorCode err = U_ZERO_ERROR;
    for (const std::string& name : names(cp)) {
      err = U_ZERO_ERROR;
      conv_ = ucnv_open(name.c_str(), &err);
      if (U_SUCCESS(err) && conv_ != nullptr) return;
      conv_ = nullptr;
    }
  }
  ~CodePage() {
    if (conv_ != nullptr) ucnv_close(conv_);
  }
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  std::string decode(std::string_view bytes) const {
    std::string out;
    if (conv_ == nullptr) {
      for (const char c : bytes) core::append_utf8(out, static_cast<unsigned char>(c));
      return out;
    }
    ucnv_reset(conv_);
    std::u16string units(bytes.size() * 2 + 2, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    const std::int32_t n = ucnv_toUChars(conv_, units.data(), static_cast<std::int32_t>(units.size()), bytes.data(),
                                         static_cast<std::int32_t>(bytes.size()), &err);
    if (U_FAILURE(err)) {
      for (const char c : bytes) core::append_utf8(out, static_cast<unsigned char>(c));
      return out;
    }
    units.resize(static_cast<std::size_t>(n));
    core::append_utf16(out, units);
    return out;
  }

 private:
  static std::vector<std::string> names(std::uint16_t cp) {
    switch (cp) {
      case 367:    // US-ASCII: writers put Windows-1252 text under it
      case 1200:   // UTF-16: BIFF8's mark, meaningless for byte strings
      case 32769:  // Windows-1252 as Excel 97 marks it
        return {"windows-1252"};
      case 10000:
      case 32768:
        return {"macintosh"};
      default:
        return {fmt::format("windows-{}", cp), fmt::format("cp{}", cp), fmt::format("ibm-{}", cp), "windows-1252"};
    }
  }
  UConverter* conv_ = nullptr;
};

// Reads the fields of one record body; a read past the end leaves `ok`
// false and yields zeros.
class Cursor {
 public:
  explicit Cursor(const Record& r) : d_(r.data), breaks_(r.breaks) {}

  bool ok() const { return ok_; }
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return pos_ <= d_.size() ? d_.size() - pos_ : 0; }

  std::uint8_t u8() {
    if (left() < 1) return bad<std::uint8_t>();
    return static_cast<std::uint8_t>(d_[pos_++]);
  }
  std::uint16_t u16() {
    if (left() < 2) return bad<std::uint16_t>();
    const auto v = static_cast<std::uint16_t>(static_cast<unsigned char>(d_[pos_]) |
                                              (static_cast<unsigned char>(d_[pos_ + 1]) << 8));
    pos_ += 2;
    return v;
  }
  std::uint32_t u32() {
    const std::uint32_t lo = u16();
    const std::uint32_t hi = u16();
    return lo | (hi << 16);
  }
  double f64() {
    if (left() < 8) return bad<double>();
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(d_[pos_ + static_cast<std::size_t>(i)]);
    pos_ += 8;
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  void skip(std::size_t n) {
    if (left() < n) {
      bad<int>();
      return;
    }
    pos_ += n;
  }
  std::string_view bytes(std::size_t n) {
    if (left() < n) return bad<std::string_view>();
    const std::string_view v = d_.substr(pos_, n);
    pos_ += n;
    return v;
  }

  // A BIFF8 string: `cch` from a byte (`short_count`) or two, the flag
  // byte, the characters (a fresh flag byte where they cross into a
  // CONTINUE record), then the rich-text runs and phonetic block skipped.
  std::string unicode_string(bool short_count) {
    const std::size_t cch = short_count ? u8() : u16();
    const std::uint8_t flags = u8();
    bool high = (flags & 0x01) != 0;
    const std::size_t runs = (flags & 0x08) != 0 ? u16() : 0;
    const std::size_t ext = (flags & 0x04) != 0 ? u32() : 0;
    std::u16string units;
    units.reserve(std::min<std::size_t>(cch, left()));
    std::size_t remaining = cch;
    while (remaining > 0 && ok_) {
      while (next_break_ < breaks_.size() && breaks_[next_break_] < pos_) ++next_break_;
      if (next_break_ < breaks_.size() && breaks_[next_break_] == pos_) {
        // The characters go on in a CONTINUE record, which starts with a
        // fresh flag byte (also when they begin right after the header).
        high = (u8() & 0x01) != 0;
        ++next_break_;
        if (!ok_) break;
      }
      const std::size_t end = next_break_ < breaks_.size() ? breaks_[next_break_] : d_.size();
      const std::size_t width = high ? 2 : 1;
      const std::size_t take = std::min(remaining, (end - pos_) / width);
      if (take == 0) {
        bad<int>();
        break;
      }
      for (std::size_t i = 0; i < take; ++i) {
        const auto lo = static_cast<unsigned char>(d_[pos_]);
        units.push_back(high ? static_cast<char16_t>(lo | (static_cast<unsigned char>(d_[pos_ + 1]) << 8))
                             : static_cast<char16_t>(lo));
        pos_ += width;
      }
      remaining -= take;
    }
    skip(runs * 4);
    skip(ext);
    std::string out;
    core::append_utf16(out, units);
    return out;
  }

 private:
  template <class T>
  T bad() {
    ok_ = false;
    pos_ = d_.size();
    return T{};
  }
  std::string_view d_;
  const std::vector<std::uint32_t>& breaks_;
  std::size_t pos_ = 0;
  std::size_t next_break_ = 0;
  bool ok_ = true;
};

double rk_value(std::uint32_t rk) {
  double v = 0;
  if ((rk & 0x02) != 0) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 0x01) != 0 ? v / 100 : v;
}

struct SheetEntry {
  std::string name;
  std::uint32_t offset = 0;
  std::uint8_t type = 0;  // 0 worksheet, 1 macro sheet, 2 chart, 6 module
};

class XlsWorkbook final : public Workbook {
 public:
  static Result<std::unique_ptr<XlsWorkbook>> open(std::string stream) {
    auto wb = std::unique_ptr<XlsWorkbook>(new XlsWorkbook(std::move(stream)));
    BRISEL_CHECK(wb->read_globals());
    return wb;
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
  explicit XlsWorkbook(std::string stream) : stream_(std::move(stream)) {}
  Status read_globals();
  std::string byte_string(Cursor& c, bool short_count) const;
  std::string text_of(Cursor& c, bool short_count) const {
    return biff8_ ? c.unicode_string(short_count) : byte_string(c, short_count);
  }
  NumberFormat format_of_xf(std::uint16_t xf) const {
    return xf < xf_formats_.size() ? xf_formats_[xf] : NumberFormat::Number;
  }
  SheetCell number_cell(std::uint16_t xf, double v) const { return numeric_cell(v, format_of_xf(xf), date1904_); }
  Status read_sst(const Record& r);

  std::string stream_;
  bool biff8_ = true;
  bool date1904_ = false;
  std::unique_ptr<CodePage> code_page_;
  std::vector<SheetEntry> sheets_;
  std::vector<std::optional<std::size_t>> same_as_;  // per sheet: the first naming its offset
  // One row of all shared strings: a table of millions of empty strings
  // costs an offset each, not a string object.
  TextRows sst_;
  std::vector<NumberFormat> xf_formats_;
  // Bytes of the stream the sheets have walked: sheets that share or
  // overlap their records must not walk the stream over and over.
  std::uint64_t walked_ = 0;
};

std::string XlsWorkbook::byte_string(Cursor& c, bool short_count) const {
  const std::size_t n = short_count ? c.u8() : c.u16();
  const std::string_view raw = c.bytes(n);
  return code_page_ ? code_page_->decode(raw) : CodePage(kDefaultCodePage).decode(raw);
}

Status XlsWorkbook::read_sst(const Record& r) {
  Cursor c(r);
  c.skip(4);  // total count of uses
  const std::uint32_t unique = c.u32();
  if (!c.ok()) return fail("the shared string table is cut short");
  // The count is only a claim: never reserve more than the bytes can hold.
  sst_.clear();
  sst_.reserve(1, std::min<std::size_t>(unique, c.left() / 3), c.left());
  sst_.start_row();
  for (std::uint32_t i = 0; i < unique && c.left() > 0; ++i) {
    std::string s = c.unicode_string(false);
    if (!c.ok()) return fail(fmt::format("shared string {} is cut short", i));
    sst_.add_cell(s);
  }
  if (!sst_.whole()) return fail(too_much_text_text());
  return {};
}

Status XlsWorkbook::read_globals() {
  RecordReader reader(stream_, 0);
  BRISEL_TRY(auto first, reader.next());
  if (!first || first->type != rec::kBof || first->data.size() < 4) return fail("the workbook stream does not begin with BOF");
  {
    Cursor c(*first);
    const std::uint16_t version = c.u16();
    const std::uint16_t kind = c.u16();
    if (kind != kBofGlobals) return fail("the workbook stream does not begin with the workbook globals");
    if (version == kBiff5) {
      biff8_ = false;
    } else if (version != kBiff8) {
      return fail(fmt::format("unsupported BIFF version 0x{:04X}", version));
    }
  }
  std::uint16_t code_page = kDefaultCodePage;
  // BIFF5 names and codes are decoded once the CODEPAGE is known.
  std::vector<std::string> raw_names;
  std::map<std::uint16_t, std::string> format_codes;
  std::vector<std::uint16_t> xf_format_ids;
  for (;;) {
    BRISEL_TRY(auto r, reader.next());
    if (!r || r->type == rec::kEof) break;
    Cursor c(*r);
    switch (r->type) {
      case rec::kFilePass:
        return fail("the workbook is encrypted (password-protected)");
      case rec::kCodePage:
        code_page = c.u16();
        break;
      case rec::kDateMode:
        date1904_ = c.u16() == 1;
        break;
      case rec::kXf:
        c.skip(2);
        xf_format_ids.push_back(c.u16());
        break;
      case rec::kFormat: {
        const std::uint16_t id = c.u16();
        std::string code = biff8_ ? c.unicode_string(false) : std::string(c.bytes(c.u8()));
        if (c.ok()) format_codes[id] = std::move(code);
        break;
      }
      case rec::kBoundSheet: {
        SheetEntry s;
        s.offset = c.u32();
        c.skip(1);  // visibility: hidden sheets are read like the others
        s.type = c.u8();
        if (biff8_) {
          s.name = c.unicode_string(true);
        } else {
          raw_names.emplace_back(c.bytes(c.u8()));
        }
        if (!c.ok()) return fail(fmt::format("the sheet entry at offset {} is cut short", r->offset));
        if (sheets_.size() == kMaxSheets) return fail(too_many_sheets_text());
        sheets_.push_back(std::move(s));
        break;
      }
      case rec::kSst:
        BRISEL_CHECK(read_sst(*r));
        break;
      default:
        break;
    }
  }
  if (!biff8_) {
    code_page_ = std::make_unique<CodePage>(code_page);
    for (std::size_t i = 0; i < sheets_.size(); ++i) sheets_[i].name = code_page_->decode(raw_names[i]);
    for (auto& [id, code] : format_codes) code = code_page_->decode(code);
  }
  std::unordered_map<std::uint32_t, std::size_t> first_at;
  same_as_.reserve(sheets_.size());
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    const auto [it, fresh] = first_at.emplace(sheets_[i].offset, i);
    same_as_.push_back(fresh ? std::nullopt : std::optional<std::size_t>(it->second));
  }
  xf_formats_.reserve(xf_format_ids.size());
  for (const std::uint16_t id : xf_format_ids) {
    const auto code = format_codes.find(id);
    xf_formats_.push_back(code != format_codes.end() ? custom_number_format(code->second) : builtin_number_format(id));
  }
  return {};
}

Status XlsWorkbook::read_sheet(std::size_t index, CellSink& sink) {
  if (index >= sheets_.size()) return fail("no such sheet");
  const SheetEntry& sheet = sheets_[index];
  if (sheet.offset >= stream_.size()) return fail(fmt::format("the sheet's offset {} lies past the workbook stream", sheet.offset));
  RecordReader reader(stream_, sheet.offset);
  BRISEL_TRY(auto bof, reader.next());
  if (!bof || bof->type != rec::kBof || bof->data.size() < 4) return fail("the sheet does not begin with BOF");
  {
    Cursor c(*bof);
    c.skip(2);
    const std::uint16_t kind = c.u16();
    // Charts and macro modules hold no cells.
    if (kind != kBofWorksheet && kind != kBofMacroSheet) return {};
  }
  struct Pos {
    std::uint16_t row, col;
  };
  std::optional<Pos> pending_string;  // a formula whose text follows in STRING
  int depth = 0;                      // charts embedded in the sheet
  auto put = [&](std::uint16_t row, std::uint16_t col, SheetCell cell) -> Status {
    if (!sink.put(row, col, std::move(cell))) return fail(sink.overflow());
    return {};
  };
  for (;;) {
    if (walked_ > stream_.size()) return fail(overlapping_sheets_text());
    const std::size_t at = reader.position();
    BRISEL_TRY(auto r, reader.next());
    if (!r) break;
    walked_ += reader.position() - at;
    if (r->type == rec::kBof) {
      ++depth;
      continue;
    }
    if (r->type == rec::kEof) {
      if (depth == 0) break;
      --depth;
      continue;
    }
    if (depth > 0) continue;
    Cursor c(*r);
    const auto cut = [&] { return fail(fmt::format("the cell record at offset {} is cut short", r->offset)); };
    switch (r->type) {
      case rec::kNumber: {
        const std::uint16_t row = c.u16(), col = c.u16(), xf = c.u16();
        const double v = c.f64();
        if (!c.ok()) return cut();
        pending_string.reset();
        BRISEL_CHECK(put(row, col, number_cell(xf, v)));
        break;
      }
      case rec::kRk: {
        const std::uint16_t row = c.u16(), col = c.u16(), xf = c.u16();
        const std::uint32_t rk = c.u32();
        if (!c.ok()) return cut();
        pending_string.reset();
        BRISEL_CHECK(put(row, col, number_cell(xf, rk_value(rk))));
        break;
      }
      case rec::kMulRk: {
        const std::uint16_t row = c.u16(), first = c.u16();
        if (!c.ok() || r->data.size() < 6) return cut();
        pending_string.reset();
        // (xf, rk) pairs fill the body up to the closing last-column field.
        const std::size_t pairs = (r->data.size() - 6) / 6;
        for (std::size_t i = 0; i < pairs && first + i <= 0xFFFF; ++i) {
          const std::uint16_t xf = c.u16();
          const std::uint32_t rk = c.u32();
          BRISEL_CHECK(put(row, static_cast<std::uint16_t>(first + i), number_cell(xf, rk_value(rk))));
        }
        break;
      }
      case rec::kLabelSst: {
        const std::uint16_t row = c.u16(), col = c.u16();
        c.skip(2);
        const std::uint32_t i = c.u32();
        if (!c.ok()) return cut();
        pending_string.reset();
        if (sst_.empty() || i >= sst_[0].size()) return fail(fmt::format("shared string {} does not exist", i));
        SheetCell cell;
        cell.kind = SheetCell::Kind::Text;
        cell.text = sst_[0][i];
        BRISEL_CHECK(put(row, col, std::move(cell)));
        break;
      }
      case rec::kLabel:
      case rec::kRString: {
        const std::uint16_t row = c.u16(), col = c.u16();
        c.skip(2);
        SheetCell cell;
        cell.kind = SheetCell::Kind::Text;
        cell.text = text_of(c, false);  // RSTRING's formatting runs follow and are left unread
        if (!c.ok()) return cut();
        pending_string.reset();
        BRISEL_CHECK(put(row, col, std::move(cell)));
        break;
      }
      case rec::kBoolErr: {
        const std::uint16_t row = c.u16(), col = c.u16();
        c.skip(2);
        const std::uint8_t value = c.u8();
        const std::uint8_t is_error = c.u8();
        if (!c.ok()) return cut();
        pending_string.reset();
        SheetCell cell;
        if (is_error != 0) {
          const auto e = error_from_code(value);
          if (!e) return fail(fmt::format("unknown error code 0x{:02X} in row {}, column {}", value, row + 1, col + 1));
          cell.kind = SheetCell::Kind::Error;
          cell.error = *e;
        } else {
          cell.kind = SheetCell::Kind::Bool;
          cell.boolean = value != 0;
        }
        BRISEL_CHECK(put(row, col, std::move(cell)));
        break;
      }
      case rec::kFormula: {
        const std::uint16_t row = c.u16(), col = c.u16(), xf = c.u16();
        const std::string_view result = c.bytes(8);
        if (!c.ok()) return cut();
        pending_string.reset();
        const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(result[i]); };
        if (b(6) != 0xFF || b(7) != 0xFF) {
          Cursor v(*r);
          v.skip(6);
          BRISEL_CHECK(put(row, col, number_cell(xf, v.f64())));
          break;
        }
        SheetCell cell;
        switch (b(0)) {
          case 0:  // the text is the next STRING record
            pending_string = Pos{row, col};
            continue;
          case 1:
            cell.kind = SheetCell::Kind::Bool;
            cell.boolean = b(2) != 0;
            break;
          case 2: {
            const auto e = error_from_code(b(2));
            if (!e) return fail(fmt::format("unknown error code 0x{:02X} in row {}, column {}", b(2), row + 1, col + 1));
            cell.kind = SheetCell::Kind::Error;
            cell.error = *e;
            break;
          }
          case 3:
            cell.kind = SheetCell::Kind::Text;
            break;
          default:
            continue;  // no cached value
        }
        BRISEL_CHECK(put(row, col, std::move(cell)));
        break;
      }
      case rec::kString: {
        if (!pending_string) break;
        SheetCell cell;
        cell.kind = SheetCell::Kind::Text;
        cell.text = text_of(c, false);
        if (!c.ok()) return cut();
        const Pos p = *pending_string;
        pending_string.reset();
        BRISEL_CHECK(put(p.row, p.col, std::move(cell)));
        break;
      }
      case rec::kBlank:
      case rec::kMulBlank:
        // Formatted positions without a value: not part of the used block.
        pending_string.reset();
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return fail(errno != 0 ? std::strerror(errno) : "cannot open the file");
  const std::streamoff size = in.tellg();
  if (size < 0) return fail("cannot read the file");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return fail("cannot read the file");
  return open_xls_bytes(std::move(bytes));
}

Result<std::unique_ptr<Workbook>> open_xls_bytes(std::string bytes) {
  std::optional<Result<std::string>> stream;
  {
    // The container's bytes go before the stream is parsed.
    BRISEL_TRY(const auto cf, CompoundFile::parse(std::move(bytes)));
    stream = cf.read_root_stream("Workbook");
    if (!stream) stream = cf.read_root_stream("Book");
  }
  if (!stream) return fail("the compound file holds no workbook stream");
  if (!*stream) return fail(std::move(stream->error()));
  BRISEL_TRY(auto wb, XlsWorkbook::open(std::move(**stream)));
  return std::unique_ptr<Workbook>(std::move(wb));
}

}  // namespace brisel::imports::spreadsheet
