/*
 * Keeps the texts of imported cells in one buffer with offset lists, and turns cells, numbers,
 * errors and mappings into text or JSON, next to small rules for reading text. TextRows is filled
 * by start_row followed by add_cell for each cell. A cell begins where the one before it ended, so
 * the texts must lie in cell order without gaps. take_rows and placed rely on this: they write new
 * offsets and move the buffer over instead of copying it.
 */
#include "commands/import/model.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

#include "commands/import/text_rules.hpp"

namespace brisel::imports {

TextRows::TextRows(std::initializer_list<std::vector<std::string>> rows) {
  for (const auto& r : rows) push_back(r);
}

TextRows::TextRows(const std::vector<std::vector<std::string>>& rows) {
  for (const auto& r : rows) push_back(r);
}

std::string_view TextRows::Row::at(std::size_t i) const {
  // operator[] does no such check; callers that cannot vouch for the index use at.
  if (i >= size()) throw std::out_of_range("TextRows::Row::at");
  return (*this)[i];
}

std::vector<std::string> TextRows::Row::strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (auto c : *this) out.emplace_back(c);
  return out;
}

bool TextRows::Row::operator==(const std::vector<std::string>& other) const {
  // The sizes are compared first because std::equal reads as many elements of other as the row
  // has.
  return size() == other.size() && std::equal(begin(), end(), other.begin());
}

TextRows::Row TextRows::at(std::size_t r) const {
  if (r >= size()) throw std::out_of_range("TextRows::at");
  return (*this)[r];
}

void TextBytes::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  void* grown = std::realloc(data_, bytes);
  // A failed realloc leaves the old block alone, and data_ is still unchanged here, so the object
  // keeps its content when this throws.
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = bytes;
}

void TextBytes::release() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void TextRows::add_cell(std::string_view text) {
  // A text that would pass the bound is still entered as an empty cell, so the cells after it keep
  // their columns. whole_ then stays false until clear, even if later, shorter texts fit again.
  if (text_.size() + text.size() > kMaxTextBytes) {
    whole_ = false;
    text = {};
  }
  if (text_.capacity() - text_.size() < text.size()) {
    // Grown by hand so that the buffer never passes the bound: doubling past
    // it would hold both the old and the new buffer.
    text_.reserve(std::min(kMaxTextBytes, std::max(text_.capacity() * 2, text_.size() + text.size())));
  }
  text_.append(text);
  // The bound of 104857600 bytes keeps the end offset well within 32 bits.
  cell_end_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void TextRows::push_back(const std::vector<std::string>& row) {
  start_row();
  for (const auto& c : row) add_cell(c);
}

void TextRows::clear() {
  text_ = TextBytes();
  // Swapping with a temporary gives the memory back, which clearing the vector would not do.
  TextOffsets().swap(cell_end_);
  TextOffsets().swap(row_start_);
  whole_ = true;
}

void TextRows::reserve(std::size_t rows, std::size_t cells, std::size_t bytes) {
  row_start_.reserve(rows);
  cell_end_.reserve(cells);
  text_.reserve(std::min(bytes, kMaxTextBytes));
}

// Counts the rows to keep, then writes their offsets while checking that the kept texts touch each
// other. With width 2, the rows {"ab", ""}, {"", ""}, {"c", "d"} have the ends 2, 2, 2, 2, 3, 4
// and become 2, 2, 3, 4. With width 1 the "d" would be cut off, so the answer is nullopt.
std::optional<TextRows> TextRows::take_rows(std::size_t first, std::size_t width) {
  // Where cell `c` begins, and the cells of row `r`.
  auto begin_of = [&](std::size_t c) { return c == 0 ? base_ : cell_end_[c - 1]; };
  auto cells_end = [&](std::size_t r) { return r + 1 < size() ? row_start_[r + 1] : cell_end_.size(); };
  // Texts that are trimmed already hold a value when they hold a byte; a
  // blank one (an untrimmed text) is found in the row's first cells.
  auto holds_value = [&](std::size_t r) {
    // Equal offsets mean the row has no bytes, which spares trimming its cells one by one.
    if (begin_of(row_start_[r]) == begin_of(cells_end(r))) return false;
    for (std::size_t c = row_start_[r]; c < cells_end(r); ++c) {
      if (!trim(cell(c)).empty()) return true;
    }
    return false;
  };
  std::size_t kept = 0;
  for (std::size_t r = first; r < size(); ++r) kept += holds_value(r) ? 1 : 0;
  TextRows out;
  out.reserve(kept, kept * width, 0);
  // Text of rows before `first` stays in the buffer, but the new base_ starts behind it, so no
  // cell reaches it. When `first` is past the last row, the result is empty.
  std::uint32_t at = begin_of(first < size() ? row_start_[first] : cell_end_.size());
  out.base_ = at;
  for (std::size_t r = first; r < size(); ++r) {
    const std::size_t from = row_start_[r], to = cells_end(r);
    if (begin_of(from) != at) return std::nullopt;  // text in a row or cell left out before
    if (!holds_value(r)) continue;                  // left out, and so must be its text
    out.row_start_.push_back(static_cast<std::uint32_t>(out.cell_end_.size()));
    for (std::size_t i = 0; i < width; ++i) {
      // Past the end of a short row `at` stays put, so the padding cell begins and ends there and
      // is empty.
      if (from + i < to) at = cell_end_[from + i];
      out.cell_end_.push_back(at);
    }
  }
  // Catches text left out after the last kept cell, which no later row would notice.
  if (begin_of(cell_end_.size()) != at) return std::nullopt;
  // The buffer moves only after the last check, so each nullopt above leaves this object
  // untouched.
  out.text_ = std::move(text_);
  out.whole_ = whole_;
  clear();
  return out;
}

// Walks the block rows once and writes only offsets; the bytes stay where they are. A row with the
// ends 2 and 5, placed first with lead 1 in a block of width 4 and base_ 0, gets the ends 0, 2, 5,
// 5.
TextRows TextRows::placed(const std::vector<Place>& place, std::size_t rows, std::size_t width) {
  // Rows that are the block already (each at its own place, none led, all
  // as wide as the block) are taken as they are, their offsets not copied.
  bool laid_out = place.size() == rows && size() == rows && cell_end_.size() == rows * width;
  for (std::size_t r = 0; laid_out && r < rows; ++r) {
    laid_out = place[r].row == r && place[r].lead == 0 && row_start_[r] == r * width;
  }
  if (laid_out) {
    TextRows out = std::move(*this);
    // Makes sure that the moved-from lists are empty and sets whole_ back.
    clear();
    return out;
  }
  TextRows out;
  out.reserve(rows, rows * width, 0);
  out.base_ = base_;
  std::uint32_t at = base_;  // where the next cell begins: an empty cell ends there too
  std::size_t next = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    out.row_start_.push_back(static_cast<std::uint32_t>(out.cell_end_.size()));
    const std::size_t row_end = out.cell_end_.size() + width;
    // `next` only moves forward, so the places must rise strictly: one at or below an earlier row
    // would never match, and would hold up all that follow.
    if (next < place.size() && place[next].row == r) {
      out.cell_end_.insert(out.cell_end_.end(), place[next].lead, at);
      const std::size_t from = row_start_[next];
      const std::size_t to = next + 1 < size() ? row_start_[next + 1] : cell_end_.size();
      out.cell_end_.insert(out.cell_end_.end(), cell_end_.begin() + static_cast<std::ptrdiff_t>(from),
                           cell_end_.begin() + static_cast<std::ptrdiff_t>(to));
      // A row without cells leaves `at` alone, since it has no last end to take over.
      if (to > from) at = cell_end_[to - 1];
      ++next;
    }
    // Fills the row up to `width` with empty cells; for a block row without a place these are all
    // its cells.
    out.cell_end_.resize(row_end, at);
  }
  out.text_ = std::move(text_);
  out.whole_ = whole_;
  clear();
  return out;
}

// Compares the texts seen through the offsets, so values with a different base_ or with unreached
// bytes in the buffer can still be equal.
bool TextRows::operator==(const TextRows& other) const {
  if (size() != other.size()) return false;
  for (std::size_t r = 0; r < size(); ++r) {
    const Row a = (*this)[r], b = other[r];
    if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin())) return false;
  }
  return true;
}

bool TextRows::operator==(const std::vector<std::vector<std::string>>& other) const {
  if (size() != other.size()) return false;
  for (std::size_t r = 0; r < size(); ++r)
    if (!((*this)[r] == other[r])) return false;
  return true;
}

void PrintTo(const TextRows::Row& row, std::ostream* os) {
  *os << '{';
  for (std::size_t i = 0; i < row.size(); ++i) *os << (i ? ", \"" : "\"") << row[i] << '"';
  *os << '}';
}

void PrintTo(const TextRows& rows, std::ostream* os) {
  *os << '{';
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) *os << ", ";
    PrintTo(rows[r], os);
  }
  *os << '}';
}

std::string too_many_cells_text() { return "Datei zu groß: mehr als 10.000.000 Zellen"; }

std::string too_much_text_text() { return "Datei zu groß: mehr als 100 MB Text in Zellen"; }

std::string import_error_to_string(const ImportError& e) {
  switch (e.kind) {
    case ImportError::Kind::FileRead: return "Datei konnte nicht gelesen werden: " + e.text;
    case ImportError::Kind::InvalidFormat: return "Ungültiges Dateiformat: " + e.text;
    case ImportError::Kind::Parse: return "Parser-Fehler: " + e.text;
    case ImportError::Kind::Database: return "Datenbank-Fehler: " + e.text;
    case ImportError::Kind::MlModel: return "ML-Modell-Fehler: " + e.text;
    case ImportError::Kind::Llm: return "LLM-Fehler: " + e.text;
    case ImportError::Kind::Io: return "IO-Fehler: " + e.text;
  }
  // Reached only by a kind outside the enumerators; the text then goes out without a prefix.
  return e.text;
}

namespace {

// The conversion saturates at the integer range and turns NaN into 0, so no
// out-of-range double reaches an integer conversion.
std::int64_t saturating_i64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exact as a double while the largest integer, 2^63 - 1, is not, hence >= here. The
  // lower limit -2^63 is exact and convertible, so < is enough there.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::string number_to_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  const std::int64_t i = saturating_i64(d);
  // 3.0 survives the round trip and prints as "3". 2.5 is cut to 2, differs, and goes on to the
  // decimal form, as does 1e20, which saturates.
  if (static_cast<double>(i) == d) return std::to_string(i);
  // Fixed notation needs up to 309 digits for the largest doubles and somewhat more characters for
  // the smallest, so 400 is enough and the result needs no error check.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string cell_to_text(const CellValue& c) {
  if (const auto* t = c.as_text()) return *t;
  if (const auto* d = c.as_number()) return number_to_text(*d);
  if (const auto* b = c.as_bool()) return *b ? "true" : "false";
  return {};
}

bool is_filled(const CellValue& c) {
  if (const auto* t = c.as_text()) return !trim(*t).empty();
  return !c.is_empty();
}

// Widening 0.1f directly would give 0.10000000149011612; going through its shortest text "0.1"
// gives the double 0.1.
Json f32_json(float f) {
  if (!std::isfinite(f)) return Json(static_cast<double>(f));
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return Json(d);
}

Json mapping_json(const ColumnMapping& m) {
  Json j = Json::object();
  j["source_header"] = m.source_header;
  j["target_field"] = m.target_field;
  j["confidence"] = f32_json(m.confidence);
  return j;
}

Json mappings_json(const std::vector<ColumnMapping>& ms) {
  Json a = Json::array();
  for (const auto& m : ms) a.push_back(mapping_json(m));
  return a;
}

// --- text rules -------------------------------------------------------------

KeywordSet::KeywordSet(std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    // Filing words under their first byte lets found_in compare only words that can start at a
    // position. An empty word has no first byte and is dropped.
    if (!w.empty()) by_first_[static_cast<unsigned char>(w[0])].push_back(w);
  }
}

// Matches bytes exactly, so case counts, and a keyword inside a longer word is found too. Near the
// end compare sees a shorter piece, which cannot equal a longer keyword.
bool KeywordSet::found_in(std::string_view text) const {
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (auto w : by_first_[static_cast<unsigned char>(text[i])]) {
      if (text.compare(i, w.size(), w) == 0) return true;
    }
  }
  return false;
}

// Checks the whole text by hand before from_chars converts it, so blanks, a decimal comma or
// trailing characters give nullopt. "1." and ".5" pass, "." does not.
std::optional<double> parse_float(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is taken off here because from_chars refuses a leading '+'; it is put back at the
  // end, so "-0" gives negative zero.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i < s.size() && ((s[i] | 0x20) == 'i' || (s[i] | 0x20) == 'n')) {
    std::string rest;
    // Stops after nine characters, one more than "infinity" has, so a longer text cannot match and
    // is not copied in full.
    for (std::size_t k = i; k < s.size() && rest.size() <= 8; ++k) {
      const char c = s[k];
      rest += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (rest == "inf" || rest == "infinity") {
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (rest == "nan") return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }
  const std::size_t start = i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  bool negative_exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs digits: "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data() + start, s.data() + s.size(), v);
  // from_chars leaves v unset for a value out of range, so the sign of the exponent picks the
  // result: "1e400" becomes infinity, "1e-400" zero.
  if (r.ec == std::errc::result_out_of_range) {
    v = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// The words are views into `s`, whose bytes must outlive them. A run of white space yields no
// empty word: in "a  b" the first blank closes "a" and the second finds no word open.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    // next_code_point advances `i`, so the start of the character is kept to end or begin a word
    // there.
    const std::size_t at = i;
    const char32_t cp = core::next_code_point(s, i);
    if (core::is_white_space(cp)) {
      if (word_start != std::string_view::npos) out.push_back(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

// White space at either end disappears, and a text of nothing else becomes empty.
std::string collapse_white_space(std::string_view s) {
  std::string out;
  for (auto w : split_white_space(s)) {
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

bool all_ascii_digits(std::string_view s) {
  // Without this an empty text would pass the loop and count as digits.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool format_states_columns(std::string_view format) {
  for (std::string_view f : {"keepass_xml", "keepass_csv", "bitwarden", "1password", "mremoteng", "filezilla", "winscp",
                             "browser_csv", "chrome_csv", "firefox_csv"}) {
    // Exact comparison: a format name in another case is not recognised.
    if (format == f) return true;
  }
  return false;
}

std::string_view folder_column_of(std::string_view format) {
  if (format == "keepass_xml" || format == "keepass_csv") return "Group";
  if (format == "bitwarden" || format == "mremoteng" || format == "filezilla") return "Folder";
  // Also the answer for "1password" and "winscp", which state their columns but have no folder
  // column here.
  return {};
}

}  // namespace brisel::imports
