#include "commands/import/readers/spreadsheet/cells.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "commands/import/text_rules.hpp"

namespace brisel::imports::spreadsheet {

namespace {

std::atomic<std::uint64_t> g_cells_created{0};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A bracketed part that makes an elapsed time: h, m or s, repeated.
bool is_elapsed_bracket(std::string_view inner) {
  if (inner.empty()) return false;
  const char first = ascii_lower(inner.front());
  if (first != 'h' && first != 'm' && first != 's') return false;
  return std::all_of(inner.begin(), inner.end(), [first](char c) { return ascii_lower(c) == first; });
}

// Milliseconds of a serial, rounded half away from zero; saturating, NaN 0.
std::int64_t serial_millis(double v) {
  if (std::isnan(v)) return 0;
  const double ms = std::round(v * 86'400'000.0);
  if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

constexpr std::int64_t kMsPerDay = 86'400'000;

}  // namespace

NumberFormat builtin_number_format(std::uint32_t id) {
  if (id == 46) return NumberFormat::Duration;
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58)) {
    return NumberFormat::DateTime;
  }
  return NumberFormat::Number;
}

NumberFormat custom_number_format(std::string_view code) {
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const std::size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is literal (or a fill / spacing character)
    } else if (c == '[') {
      const std::size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      if (is_elapsed_bracket(code.substr(i + 1, end - i - 1))) return NumberFormat::Duration;
      i = end;
    } else {
      const char l = ascii_lower(c);
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') date = true;
    }
  }
  return date ? NumberFormat::DateTime : NumberFormat::Number;
}

SheetCell numeric_cell(double value, NumberFormat format, bool date1904) {
  SheetCell c;
  c.number = value;
  switch (format) {
    case NumberFormat::Number: c.kind = SheetCell::Kind::Float; break;
    case NumberFormat::DateTime:
      c.kind = SheetCell::Kind::DateTime;
      c.date1904 = date1904;
      break;
    case NumberFormat::Duration: c.kind = SheetCell::Kind::Duration; break;
  }
  return c;
}

namespace {
struct ErrorRow {
  ErrorValue value;
  std::string_view name;
  std::string_view text;
  std::uint8_t code;
};
constexpr ErrorRow kErrors[] = {
    {ErrorValue::Div0, "Div0", "#DIV/0!", 0x07},   {ErrorValue::NA, "NA", "#N/A", 0x2A},
    {ErrorValue::Name, "Name", "#NAME?", 0x1D},    {ErrorValue::Null, "Null", "#NULL!", 0x00},
    {ErrorValue::Num, "Num", "#NUM!", 0x24},       {ErrorValue::Ref, "Ref", "#REF!", 0x17},
    {ErrorValue::Value, "Value", "#VALUE!", 0x0F}, {ErrorValue::GettingData, "GettingData", "#GETTING_DATA", 0x2B},
};
}  // namespace

std::string_view error_name(ErrorValue e) {
  for (const auto& r : kErrors) {
    if (r.value == e) return r.name;
  }
  return "NA";
}

std::optional<ErrorValue> error_from_text(std::string_view text) {
  for (const auto& r : kErrors) {
    if (r.text == text) return r.value;
  }
  return std::nullopt;
}

std::optional<ErrorValue> error_from_code(std::uint8_t code) {
  for (const auto& r : kErrors) {
    if (r.code == code) return r.value;
  }
  return std::nullopt;
}

std::string date_text(double serial, bool date1904) {
  double v = serial;
  if (date1904) v += 1462;
  if (v < 60) v += 1;
  const std::int64_t ms = serial_millis(v);
  if (ms == std::numeric_limits<std::int64_t>::min()) return number_to_text(serial);
  std::int64_t days = ms / kMsPerDay;
  std::int64_t rem = ms % kMsPerDay;
  if (rem < 0) {
    rem += kMsPerDay;
    --days;
  }
  const Civil d = civil_from_days(days_from_civil(1899, 12, 30) + days);
  if (d.year < 1 || d.year > 9999) return number_to_text(serial);
  if (rem == 0) return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  const std::int64_t secs = rem / 1000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", d.year, d.month, d.day, secs / 3600, secs / 60 % 60,
                     secs % 60);
}

std::string duration_text(double serial) {
  const std::int64_t ms = serial_millis(serial);
  // A count at the bottom of the range has no sound duration: print the
  // serial, as the date texts do beyond their range.
  if (ms == std::numeric_limits<std::int64_t>::min()) return number_to_text(serial);
  const std::int64_t s = ms / 1000;
  const std::int64_t h = s / 3600;
  const std::int64_t m = (s - 3600 * h) / 60;
  const std::int64_t r = s % 60;
  return fmt::format("{:02}:{:02}:{:02}", h, m, r);
}

std::string cell_text(SheetCell&& cell) {
  using K = SheetCell::Kind;
  switch (cell.kind) {
    case K::Empty: return {};
    case K::Integer: return number_to_text(static_cast<double>(cell.integer));
    case K::Float: return number_to_text(cell.number);
    case K::Text: {
      const std::string_view t = trim(cell.text);
      if (t.size() == cell.text.size()) return std::move(cell.text);
      return std::string(t);
    }
    case K::Bool: return cell.boolean ? "true" : "false";
    case K::DateTime: return date_text(cell.number, cell.date1904);
    case K::Duration: return duration_text(cell.number);
    case K::IsoDateTime:
    case K::IsoDuration: return std::move(cell.text);
    case K::Error: return "#ERR:" + std::string(error_name(cell.error));
  }
  return {};
}

bool BlockSink::grow(std::uint32_t row, std::uint32_t col) {
  if (!any_) {
    min_row_ = max_row_ = row;
    min_col_ = max_col_ = col;
    any_ = true;
  } else {
    min_row_ = std::min(min_row_, row);
    max_row_ = std::max(max_row_, row);
    min_col_ = std::min(min_col_, col);
    max_col_ = std::max(max_col_, col);
  }
  const std::uint64_t rows = std::uint64_t{max_row_} - min_row_ + 1;
  const std::uint64_t cols = std::uint64_t{max_col_} - min_col_ + 1;
  return rows <= kMaxBlockRows && cols <= kMaxBlockCols && rows * cols <= kMaxBlockCells;
}

std::uint64_t BlockSink::block_cells() const {
  if (!any_) return 0;
  return (std::uint64_t{max_row_} - min_row_ + 1) * (std::uint64_t{max_col_} - min_col_ + 1);
}

namespace {
constexpr std::uint32_t kMaxRunGap = 256;
}  // namespace

bool BlockSink::put(std::uint32_t row, std::uint32_t col, SheetCell cell) {
  if (cell.kind == SheetCell::Kind::Text) return put_text(row, col, cell.text);
  const bool has_value = cell.kind != SheetCell::Kind::Empty;
  const std::size_t stored = cell.text.size();
  const std::string text = cell_text(std::move(cell));
  return place(row, col, has_value, stored, text);
}

bool BlockSink::put_text(std::uint32_t row, std::uint32_t col, std::string_view text) {
  return place(row, col, true, text.size(), trim(text));
}

bool BlockSink::put_decimal(std::uint32_t row, std::uint32_t col, std::string_view decimal) {
  // As a Float cell: no text stored, its text the number written.
  return place(row, col, true, 0, decimal);
}

bool BlockSink::place(std::uint32_t row, std::uint32_t col, bool has_value, std::size_t stored, std::string_view text) {
  if (overflowed_ || text_overflowed_) return false;
  text_bytes_ += stored;
  if (text_bytes_ > text_budget_) {
    text_overflowed_ = true;
    return false;
  }
  if (has_value && !grow(row, col)) {
    overflowed_ = true;
    return false;
  }
  // Positions put more than once still count, so the store stays bounded.
  if (++stored_ > kMaxBlockCells) {
    overflowed_ = true;
    return false;
  }
  if (in_order_) {
    if (!runs_.empty()) {
      const Run& last = runs_.back();
      const std::uint32_t next_col = last.first_col + run_width_;
      if (row < last.row || (row == last.row && col < next_col)) scatter();
      // A wide gap in a row (A1 and XFD1) would be stored as empty cells
      // before the file's bound is checked: placed entries hold only cells.
      else if (row == last.row && has_value && col - next_col > kMaxRunGap) scatter();
    }
  }
  if (!in_order_) return add_entry(row, col, has_value, text);
  // A fresh position: an empty cell changes nothing.
  if (!has_value) return true;
  if (runs_.empty() || runs_.back().row != row) {
    runs_.push_back(Run{row, col});
    run_cells_.start_row();
    run_width_ = 0;
  }
  for (; runs_.back().first_col + run_width_ < col; ++run_width_) run_cells_.add_cell({});  // the gap before this cell
  run_cells_.add_cell(text);
  ++run_width_;
  if (!run_cells_.whole()) {
    // The texts of numbers and dates written out count as well: past the
    // import's bound the sheet could not be laid out.
    text_overflowed_ = true;
    return false;
  }
  return true;
}

bool BlockSink::add_entry(std::uint32_t row, std::uint32_t col, bool has_value, std::string_view text) {
  if (pool_.size() + text.size() > kMaxFileTextBytes) {
    text_overflowed_ = true;
    return false;
  }
  const auto begin = static_cast<std::uint32_t>(pool_.size());
  pool_.append(text);
  entries_.push_back(Entry{row, col, has_value, begin, static_cast<std::uint32_t>(pool_.size())});
  return true;
}

void BlockSink::scatter() {
  in_order_ = false;
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    const TextRows::Row cells = run_cells_[r];
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // A run starts and ends with cells put; the empty cells between may be
      // gaps never put, which must not overwrite anything.
      if (cells[i].empty() && i > 0 && i + 1 < cells.size()) continue;
      // Within the bound: the same texts passed it in the runs.
      (void)add_entry(runs_[r].row, runs_[r].first_col + static_cast<std::uint32_t>(i), true, cells[i]);
    }
  }
  std::vector<Run>().swap(runs_);
  run_cells_.clear();
  run_width_ = 0;
}

std::string BlockSink::overflow() const {
  if (text_overflowed_) return too_much_text_text();
  const std::uint64_t rows = any_ ? std::uint64_t{max_row_} - min_row_ + 1 : 0;
  const std::uint64_t cols = any_ ? std::uint64_t{max_col_} - min_col_ + 1 : 0;
  return fmt::format("block too large ({} x {})", rows, cols);
}

void BlockSink::expect_part_bytes(std::uint64_t bytes) {
  if (any_ || !in_order_) return;
  // A workbook's sheet part writes a cell in 15 bytes and more, a row in 30
  // and more, and its texts (numbers, shared strings) come to about half its
  // bytes; a sheet beyond these grows its buffers as before. Only what is
  // written is touched: the rest of a large block costs address space.
  const std::uint64_t part = std::min<std::uint64_t>(bytes, kMaxFileTextBytes * 2);
  const std::uint64_t rows = std::min<std::uint64_t>(part / 30, kMaxBlockRows);
  run_cells_.reserve(rows, std::min<std::uint64_t>(part / 15, kMaxBlockCells), part / 2);
  runs_.reserve(rows);
}

TextRows BlockSink::take_block() {
  if (overflowed_ || text_overflowed_ || !any_) return {};
  TextRows block = in_order_ ? block_from_runs() : block_from_entries();
  if (!block.empty()) g_cells_created.fetch_add(block.cell_count(), std::memory_order_relaxed);
  return block;
}

TextRows BlockSink::block_from_runs() {
  std::vector<TextRows::Place> places;
  places.reserve(runs_.size());
  // Every stored cell holds a value, so each run lies inside the block.
  for (const Run& run : runs_) places.push_back({run.row - min_row_, run.first_col - min_col_});
  std::vector<Run>().swap(runs_);
  return run_cells_.placed(places, max_row_ - min_row_ + 1, max_col_ - min_col_ + 1);
}

TextRows BlockSink::block_from_entries() {
  // Stable, so of two cells put at one position the later comes last.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (out > 0 && entries_[out - 1].row == entries_[i].row && entries_[out - 1].col == entries_[i].col) {
      entries_[out - 1] = entries_[i];
    } else {
      entries_[out++] = entries_[i];
    }
  }
  entries_.resize(out);
  // A value overwritten by an empty cell no longer holds the block open.
  any_ = false;
  for (const Entry& e : entries_) {
    if (e.has_value) grow(e.row, e.col);
  }
  if (!any_) return {};
  const std::uint32_t rows = max_row_ - min_row_ + 1;
  const std::uint32_t cols = max_col_ - min_col_ + 1;
  TextRows block;
  block.reserve(rows, std::size_t{rows} * cols, pool_.size());
  std::size_t e = 0;  // the entries are sorted: the next one at or after the cell
  for (std::uint32_t r = min_row_; r <= max_row_; ++r) {
    block.start_row();
    for (std::uint32_t c = min_col_; c <= max_col_; ++c) {
      while (e < entries_.size() && (entries_[e].row < r || (entries_[e].row == r && entries_[e].col < c))) ++e;
      if (e < entries_.size() && entries_[e].row == r && entries_[e].col == c) {
        const Entry& at = entries_[e++];
        block.add_cell(std::string_view(pool_).substr(at.text_begin, at.text_end - at.text_begin));
      } else {
        block.add_cell({});
      }
    }
  }
  std::vector<Entry>().swap(entries_);
  std::string().swap(pool_);
  return block;
}

std::uint64_t cells_created() { return g_cells_created.load(std::memory_order_relaxed); }

std::optional<std::size_t> Workbook::same_source(std::size_t) const { return std::nullopt; }

void Workbook::each_sheet(const std::function<bool(const Visit&)>& visit) {
  const std::vector<std::string> names = sheet_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::function<Status(CellSink&)> read = [&](CellSink& sink) { return read_sheet(i, sink); };
    if (!visit(Visit{names[i], same_source(i), read})) return;
  }
}

ReadResult<ParsedImportFile> read_workbook(Workbook& workbook, std::string file_name, std::string format) {
  ParsedImportFile out;
  out.file_name = std::move(file_name);
  out.format = std::move(format);
  // What each sheet came to, so a sheet named again is not read again: its
  // cells are those of the first, and they count again against the file's
  // bounds, as if read once more.
  struct Outcome {
    std::optional<std::string> skipped;  // the reason, when the sheet was skipped
    std::uint64_t cells = 0;
    std::uint64_t text = 0;
    std::optional<std::size_t> sheet;  // its place in out.sheets
  };
  std::vector<Outcome> outcomes;
  // Every sheet counts against the file's bounds, checked before its block
  // is laid out, so no block past them is ever built.
  std::uint64_t file_cells = 0, file_text = 0;
  std::optional<ImportError> failed;
  workbook.each_sheet([&](const Workbook::Visit& v) {
    Outcome o;
    TextRows rows;
    const std::uint64_t budget = kMaxFileTextBytes - file_text;
    if (v.same_as && *v.same_as < outcomes.size()) {
      const Outcome& first = outcomes[*v.same_as];
      // The same cells put into a sink of this budget would pass it at the
      // same cell: the one that ended the first reading.
      if (first.text > budget) {
        failed = ImportError{ImportError::Kind::Parse, too_much_text_text()};
        return false;
      }
      o = first;
      o.sheet.reset();
      if (!o.skipped && first.sheet) rows = out.sheets[*first.sheet].texts;
    } else {
      BlockSink sink(budget);
      const Status read = v.read(sink);
      if (sink.text_overflowed()) {
        failed = ImportError{ImportError::Kind::Parse, too_much_text_text()};
        return false;
      }
      o.text = sink.text_bytes();
      if (sink.overflowed() || !read) {
        o.skipped = sink.overflowed() ? sink.overflow() : read.error();
      } else {
        o.cells = sink.block_cells();
      }
      if (!o.skipped && file_cells + o.cells <= kMaxFileCells) rows = sink.take_block();
    }
    if (o.skipped) {
      out.warnings.push_back(fmt::format("E_PARSE: sheet '{}' skipped (unreadable): {}", v.name, *o.skipped));
    } else {
      file_cells += o.cells;
      file_text += o.text;
      if (file_cells > kMaxFileCells) {
        failed = ImportError{ImportError::Kind::Parse, too_many_cells_text()};
        return false;
      }
      if (!rows.empty()) {
        o.sheet = out.sheets.size();
        out.sheets.push_back(RawSheet{v.name});
        out.sheets.back().texts = std::move(rows);
      }
    }
    outcomes.push_back(std::move(o));
    return true;
  });
  if (failed) return tl::unexpected(std::move(*failed));
  if (out.sheets.empty()) return read_fail(ImportError::Kind::Parse, "Excel-Datei enthält keine Daten");
  return out;
}

}  // namespace brisel::imports::spreadsheet
