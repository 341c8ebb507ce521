/*
 * Turns raw sheets into prepared ones by picking a header row, building column names and copying
 * or taking over the non-blank rows below it. Two small adapters give value cells and text cells
 * the same interface, so the templates work on either form. layout_of fixes header row, width and
 * row count in one place, and both the cell count and the preparation rely on it, so the two
 * agree. The overloads taking an rvalue use up their input and can reuse a text buffer.
 */
#include "commands/import/prepare.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <unordered_map>

#include "commands/import/text_rules.hpp"

namespace brisel::imports {

namespace {

// Only this many leading rows are tested as headers; the fallback for two-column sheets looks at
// every row.
constexpr std::size_t kHeaderSearchRows = 20;

// The two forms a reader hands over, read alike: cells of values, or cells
// that are texts already (the delimited reader's), in which a text that
// reads as a number stands for one.
struct ValueRows {
  const std::vector<RawRow>& rows;
  std::size_t count() const { return rows.size(); }
  std::size_t size(std::size_t r) const { return rows[r].size(); }
  bool filled(std::size_t r, std::size_t i) const { return is_filled(rows[r][i]); }
  bool text_like(std::size_t r, std::size_t i) const {
    const CellValue& c = rows[r][i];
    if (c.as_bool()) return true;
    const auto* t = c.as_text();
    if (!t) return false;
    const auto v = trim(*t);
    return !v.empty() && !reads_as_float(v);
  }
  std::string text(std::size_t r, std::size_t i) const { return cell_to_text(rows[r][i]); }
};

struct PlainRows {
  const TextRows& rows;
  std::size_t count() const { return rows.size(); }
  std::size_t size(std::size_t r) const { return rows[r].size(); }
  bool filled(std::size_t r, std::size_t i) const { return !trim(rows[r][i]).empty(); }
  bool text_like(std::size_t r, std::size_t i) const {
    const auto v = trim(rows[r][i]);
    return !v.empty() && !reads_as_float(v);
  }
  std::string_view text(std::size_t r, std::size_t i) const { return rows[r][i]; }
};

template <class Rows>
std::size_t filled_count(const Rows& rows, std::size_t r) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < rows.size(r); ++i) n += rows.filled(r, i) ? 1 : 0;
  return n;
}

// Rejects titles, metadata lines and mostly numeric rows in turn. A single filled cell is taken as
// a title, and at least three text-like cells are required, so a two-column header never passes
// here and is left to the pair count in find_header_row.
template <class Rows>
bool qualifies_as_header(const Rows& rows, std::size_t r) {
  std::vector<std::string> filled;
  for (std::size_t i = 0; i < rows.size(r); ++i) {
    if (rows.filled(r, i)) filled.emplace_back(rows.text(r, i));
  }
  const std::size_t n = filled.size();
  if (n <= 1) return false;
  if (n == 2 && (filled[0].size() > 40 || filled[1].size() > 40)) return false;
  std::string joined;
  for (const auto& f : filled) {
    if (!joined.empty()) joined += ' ';
    joined += f;
  }
  const std::string low = lower(joined);
  // The words are searched only in rows with fewer than four filled cells, so a wide header with a
  // column such as "Datum:" is not rejected for it.
  if (n < 4 && contains_any(low, {"stand:", "version:", "erstellt", "datum:", "autor:", "created", "date:", "author:",
                                  "updated", "generated"})) {
    return false;
  }
  std::size_t text_like = 0;
  for (std::size_t i = 0; i < rows.size(r); ++i) text_like += rows.text_like(r, i) ? 1 : 0;
  if (text_like < 3) return false;
  std::size_t total = 0;
  for (const auto& f : filled) total += f.size();
  // The lengths of all filled cells are divided by the number of text-like ones, which is at least
  // 3 here. Cells of 60, 50 and 70 bytes average 60, too long to pass at once; the next row must
  // then hold at least two filled cells, as 2 + 1 >= 3.
  const double average = static_cast<double>(total) / static_cast<double>(text_like);
  if (average < 50) return true;
  if (r + 1 >= rows.count()) return false;
  return filled_count(rows, r + 1) + 1 >= text_like;
}

template <class Rows>
std::size_t find_header_row(const Rows& rows) {
  const std::size_t count = rows.count();
  for (std::size_t i = 0; i < count && i < kHeaderSearchRows; ++i) {
    if (qualifies_as_header(rows, i)) return i;
  }
  std::size_t pairs = 0;
  std::size_t first_pair = count;
  for (std::size_t r = 0; r < count; ++r) {
    if (filled_count(rows, r) != 2) continue;
    ++pairs;
    first_pair = std::min(first_pair, r);
  }
  // Six two-cell rows out of ten give 0.6, and the first of them becomes the header; five give
  // exactly 0.5 and row 0 is used. Blank rows count in the divisor.
  if (count > 2 && static_cast<double>(pairs) / static_cast<double>(count) > 0.5) return first_pair;
  return 0;
}

template <class Rows>
std::size_t row_width(const Rows& rows, std::size_t r) {
  // Searching from the right drops trailing blanks but keeps gaps: "a", "", "b", "" has width 3.
  // Zero means a blank row.
  for (std::size_t i = rows.size(r); i > 0; --i) {
    if (rows.filled(r, i - 1)) return i;
  }
  return 0;
}

// The header row and how wide the prepared rows become: the header's cells,
// or the widest data row when that is wider; and how many data rows hold
// anything.
struct Layout {
  std::size_t header_row = 0;
  std::size_t width = 0;
  std::size_t data_rows = 0;
};

template <class Rows>
Layout layout_of(const Rows& rows) {
  Layout l;
  if (rows.count() == 0) return l;
  l.header_row = find_header_row(rows);
  // The header counts with its trailing blank cells, data rows only up to their last filled cell.
  // A header of 4 cells above a row filled up to the sixth gives 6.
  l.width = rows.size(l.header_row);
  for (std::size_t r = l.header_row + 1; r < rows.count(); ++r) {
    const std::size_t w = row_width(rows, r);
    l.width = std::max(l.width, w);
    l.data_rows += w > 0 ? 1 : 0;
  }
  return l;
}

template <class F>
decltype(auto) with_rows(const RawSheet& sheet, F&& f) {
  // A sheet without value rows is read as texts. If it has none either, the count is 0 and callers
  // get an empty result.
  if (sheet.rows.empty()) return f(PlainRows{sheet.texts});
  return f(ValueRows{sheet.rows});
}

}  // namespace

std::uint64_t prepared_cell_count(const RawSheet& sheet) {
  return with_rows(sheet, [](const auto& rows) {
    const Layout l = layout_of(rows);
    // The cast comes before the product, so it is computed in 64 bits.
    return static_cast<std::uint64_t>(l.data_rows) * l.width;
  });
}

namespace {

// With `fill` false only the name, headers and header row are set.
template <class Rows>
PreparedSheet prepare(const std::string& sheet_name, const Rows& rows, bool fill = true) {
  PreparedSheet out;
  out.name = sheet_name;
  if (rows.count() == 0) return out;
  const Layout layout = layout_of(rows);
  const std::size_t header_row = layout.header_row;
  out.header_row_index = header_row;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < rows.size(header_row); ++i) {
    std::string name = collapse_white_space(rows.text(header_row, i));
    if (name.empty()) name = fmt::format("Spalte_{}", i + 1);
    names.push_back(std::move(name));
  }
  for (std::size_t i = names.size(); i < layout.width; ++i) names.push_back(fmt::format("Spalte_{}", i + 1));
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The key is the lower-cased name before any renaming, and the suffix is the number of earlier
    // columns with that key: "Name", "name", "NAME" become "Name", "name_1", "NAME_2". A first
    // "Spalte_9" in the second column is renumbered to "Spalte_2".
    std::size_t& count = seen[lower(names[i])];
    if (count == 0) {
      if (names[i].starts_with("Spalte_")) names[i] = fmt::format("Spalte_{}", i + 1);
    } else {
      names[i] = fmt::format("{}_{}", names[i], count);
    }
    ++count;
  }
  const std::size_t width = names.size();
  out.headers = std::move(names);
  if (!fill) return out;
  out.rows.reserve(layout.data_rows, layout.data_rows * width, 0);
  for (std::size_t r = header_row + 1; r < rows.count(); ++r) {
    // Blank rows are left out, so an index into the prepared rows does not tell the row's position
    // in the sheet.
    if (row_width(rows, r) == 0) continue;
    out.rows.start_row();
    const std::size_t have = rows.size(r);
    // Short rows are padded with empty texts. A longer row loses only blanks, because the width
    // covers each filled cell. A temporary string from text() lives until add_cell returns.
    for (std::size_t i = 0; i < width; ++i) out.rows.add_cell(i < have ? std::string_view(rows.text(r, i)) : "");
  }
  return out;
}

}  // namespace

PreparedSheet prepare_sheet(const RawSheet& sheet) {
  return with_rows(sheet, [&](const auto& rows) { return prepare(sheet.name, rows); });
}

PreparedSheet prepare_sheet(RawSheet&& sheet) {
  if (sheet.rows.empty() && !sheet.texts.empty()) {
    // Texts that are trimmed already (the delimited reader's) keep their
    // buffer: only the offsets are laid out anew.
    PreparedSheet out = prepare(sheet.name, PlainRows{sheet.texts}, false);
    // With the header at index 2 and 6 columns, this asks for the rows from index 3 on, 6 cells
    // wide. If no rows come back, the general path below prepares the sheet.
    if (auto rows = sheet.texts.take_rows(out.header_row_index + 1, out.headers.size())) {
      out.rows = std::move(*rows);
      return out;
    }
  }
  PreparedSheet out = prepare_sheet(static_cast<const RawSheet&>(sheet));
  // Swapping with an empty vector gives the memory back, which clear() would not have to do. It
  // must follow the preparation, which reads these cells.
  std::vector<RawRow>().swap(sheet.rows);
  sheet.texts.clear();
  return out;
}

std::vector<PreparedSheet> prepare_sheet_rows(const std::vector<RawSheet>& sheets) {
  std::vector<PreparedSheet> out;
  out.reserve(sheets.size());
  for (const auto& s : sheets) out.push_back(prepare_sheet(s));
  return out;
}

std::vector<PreparedSheet> prepare_sheet_rows(std::vector<RawSheet>&& sheets) {
  std::vector<PreparedSheet> out;
  out.reserve(sheets.size());
  // Each sheet is used up before the next one is prepared, so the raw value rows of finished
  // sheets do not pile up beside the results.
  for (auto& s : sheets) out.push_back(prepare_sheet(std::move(s)));
  return out;
}

}  // namespace brisel::imports
