#include "commands/import/prepare.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <unordered_map>

#include "commands/import/text_rules.hpp"

namespace brisel::imports {

namespace {

constexpr std::size_t kHeaderSearchRows = 20;

std::size_t filled_count(const RawRow& row) {
  std::size_t n = 0;
  for (const auto& c : row) n += is_filled(c) ? 1 : 0;
  return n;
}

bool is_text_like(const CellValue& c) {
  if (c.as_bool()) return true;
  const auto* t = c.as_text();
  if (!t) return false;
  const auto v = trim(*t);
  return !v.empty() && !reads_as_float(v);
}

bool qualifies_as_header(const RawRow& row, const RawRow* next) {
  std::vector<std::string> filled;
  for (const auto& c : row) {
    if (is_filled(c)) filled.push_back(cell_to_text(c));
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
  if (n < 4 && contains_any(low, {"stand:", "version:", "erstellt", "datum:", "autor:", "created", "date:", "author:",
                                  "updated", "generated"})) {
    return false;
  }
  std::size_t text_like = 0;
  for (const auto& c : row) text_like += is_text_like(c) ? 1 : 0;
  if (text_like < 3) return false;
  std::size_t total = 0;
  for (const auto& f : filled) total += f.size();
  const double average = static_cast<double>(total) / static_cast<double>(text_like);
  if (average < 50) return true;
  if (!next) return false;
  return filled_count(*next) + 1 >= text_like;
}

std::size_t find_header_row(const RawSheet& sheet) {
  const auto& rows = sheet.rows;
  for (std::size_t i = 0; i < rows.size() && i < kHeaderSearchRows; ++i) {
    if (qualifies_as_header(rows[i], i + 1 < rows.size() ? &rows[i + 1] : nullptr)) return i;
  }
  std::size_t pairs = 0;
  for (const auto& r : rows) pairs += filled_count(r) == 2 ? 1 : 0;
  if (rows.size() > 2 && static_cast<double>(pairs) / static_cast<double>(rows.size()) > 0.5) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (filled_count(rows[i]) == 2) return i;
    }
  }
  return 0;
}

std::size_t row_width(const RawRow& row) {
  for (std::size_t i = row.size(); i > 0; --i) {
    if (is_filled(row[i - 1])) return i;
  }
  return 0;
}

// The header row and how wide the prepared rows become: the header's cells,
// or the widest data row when that is wider.
struct Layout {
  std::size_t header_row = 0;
  std::size_t width = 0;
};

Layout layout_of(const RawSheet& sheet) {
  Layout l;
  if (sheet.rows.empty()) return l;
  l.header_row = find_header_row(sheet);
  l.width = sheet.rows[l.header_row].size();
  for (std::size_t r = l.header_row + 1; r < sheet.rows.size(); ++r)
    l.width = std::max(l.width, row_width(sheet.rows[r]));
  return l;
}

}  // namespace

std::uint64_t prepared_cell_count(const RawSheet& sheet) {
  const Layout l = layout_of(sheet);
  std::uint64_t rows = 0;
  for (std::size_t r = l.header_row + 1; r < sheet.rows.size(); ++r) rows += filled_count(sheet.rows[r]) > 0 ? 1 : 0;
  return rows * l.width;
}

namespace {

// With `consume`, the texts of the data rows are moved out and each raw row is
// released once converted, so a large sheet is not held twice.
template <class Sheet>
PreparedSheet prepare(Sheet& sheet) {
  constexpr bool consume = !std::is_const_v<Sheet>;
  PreparedSheet out;
  out.name = sheet.name;
  if (sheet.rows.empty()) return out;
  const Layout layout = layout_of(sheet);
  const std::size_t header_row = layout.header_row;
  out.header_row_index = header_row;
  std::vector<std::string> names;
  const auto& hdr = sheet.rows[header_row];
  for (std::size_t i = 0; i < hdr.size(); ++i) {
    std::string name = collapse_white_space(cell_to_text(hdr[i]));
    if (name.empty()) name = fmt::format("Spalte_{}", i + 1);
    names.push_back(std::move(name));
  }
  for (std::size_t i = names.size(); i < layout.width; ++i) names.push_back(fmt::format("Spalte_{}", i + 1));
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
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
  for (std::size_t r = header_row + 1; r < sheet.rows.size(); ++r) {
    auto& raw = sheet.rows[r];
    if (filled_count(raw) == 0) continue;
    std::vector<std::string> row;
    row.reserve(width);
    for (std::size_t i = 0; i < width; ++i) {
      if (i >= raw.size()) {
        row.emplace_back();
      } else if constexpr (consume) {
        if (auto* t = std::get_if<std::string>(&raw[i].value)) {
          row.push_back(std::move(*t));
        } else {
          row.push_back(cell_to_text(raw[i]));
        }
      } else {
        row.push_back(cell_to_text(raw[i]));
      }
    }
    if constexpr (consume) RawRow().swap(raw);
    out.rows.push_back(std::move(row));
  }
  if constexpr (consume) std::vector<RawRow>().swap(sheet.rows);
  return out;
}

}  // namespace

PreparedSheet prepare_sheet(const RawSheet& sheet) { return prepare(sheet); }

PreparedSheet prepare_sheet(RawSheet&& sheet) { return prepare(sheet); }

std::vector<PreparedSheet> prepare_sheet_rows(const std::vector<RawSheet>& sheets) {
  std::vector<PreparedSheet> out;
  out.reserve(sheets.size());
  for (const auto& s : sheets) out.push_back(prepare_sheet(s));
  return out;
}

std::vector<PreparedSheet> prepare_sheet_rows(std::vector<RawSheet>&& sheets) {
  std::vector<PreparedSheet> out;
  out.reserve(sheets.size());
  for (auto& s : sheets) out.push_back(prepare_sheet(std::move(s)));
  return out;
}

}  // namespace brisel::imports
