#pragma once
// What the workbook kinds share: the number-format classification that marks
// a serial as a date or an elapsed time, the error names, the texts of date
// and duration serials, the text a stored cell comes to in the import's
// rows, and the sink that gathers one sheet's cells into its used block.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/import/model.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"

namespace brisel::imports::spreadsheet {

// The bounds of a sheet's used block (first to last used row and column).
inline constexpr std::uint64_t kMaxBlockCells = 10'000'000;
inline constexpr std::uint32_t kMaxBlockRows = 1'048'576;
inline constexpr std::uint32_t kMaxBlockCols = 16'384;
// The bounds of a whole file: the laid-out cells of all its sheets together
// (a part named by two sheets counts twice), the text of all its cells, and
// one cell's text. Past them the file is refused, not cut. The text is
// bounded like that of a delimited file within the import's size limit: a
// shared string is copied into every cell that names it, and the analysis
// holds a text several times over.
inline constexpr std::uint64_t kMaxFileCells = kMaxImportCells;
inline constexpr std::uint64_t kMaxFileTextBytes = kMaxImportTextBytes;
inline constexpr std::size_t kMaxCellTextBytes = std::size_t{16} << 20;
// "Datei zu groß: mehr als 100 MB Text in Zellen".
using imports::too_much_text_text;

// What a number format makes of a numeric cell.
enum class NumberFormat : std::uint8_t { Number, DateTime, Duration };
// Built-in format ids: 14-22, 45-47, 27-36 and 50-58 are dates and times;
// 46 is [h]:mm:ss, an elapsed time.
NumberFormat builtin_number_format(std::uint32_t id);
// A format code: an elapsed time when it holds [h], [m] or [s] (letters
// repeated allowed), a date when d, m, y, h or s appears outside quoted
// text, escaped characters and brackets.
NumberFormat custom_number_format(std::string_view code);
// The cell a numeric value becomes under a format.
SheetCell numeric_cell(double value, NumberFormat format, bool date1904);

// "Div0", "NA", ...: the name after "#ERR:".
std::string_view error_name(ErrorValue e);
// "#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!",
// "#GETTING_DATA".
std::optional<ErrorValue> error_from_text(std::string_view text);
// The binary workbooks' error codes (0x00 #NULL! ... 0x2B #GETTING_DATA).
std::optional<ErrorValue> error_from_code(std::uint8_t code);

// "2024-01-31" or "2024-01-31 12:00:00"; the serial itself in plain decimal
// when the date falls outside the years 1 to 9999.
std::string date_text(double serial, bool date1904);
// "30:00:00", "00:-30:00": hours not folded into days, fractions of a second
// dropped.
std::string duration_text(double serial);

// A stored cell as the text the import reads (cell_to_text of its value):
// a text trimmed, empty when blank; a number as number_to_text writes it;
// "true" or "false"; a date or an elapsed time as the texts above; an error
// as "#ERR:" and its name; an ISO date or duration as stored; empty for an
// empty cell.
std::string cell_text(SheetCell&& cell);

// Gathers one sheet's cells, turned into their texts as they arrive, and
// lays them out as the used block once the sheet is read: a cell costs its
// text and an offset, never a value object. Refuses (put answers false) once
// the block grows past the bounds above, or its texts past the import's
// text bound.
class BlockSink final : public CellSink {
 public:
  bool put(std::uint32_t row, std::uint32_t col, SheetCell cell) override;
  bool put_text(std::uint32_t row, std::uint32_t col, std::string_view text) override;
  bool put_decimal(std::uint32_t row, std::uint32_t col, std::string_view decimal) override;
  std::string overflow() const override;
  void expect_part_bytes(std::uint64_t bytes) override;
  bool overflowed() const { return overflowed_; }
  // The cells the block will have once laid out (0 when no value arrived).
  std::uint64_t block_cells() const;
  // Bytes of text put so far; put answers false, with text_overflowed(),
  // once they pass `text_budget`.
  explicit BlockSink(std::uint64_t text_budget = kMaxFileTextBytes) : text_budget_(text_budget) {}
  std::uint64_t text_bytes() const { return text_bytes_; }
  bool text_overflowed() const { return text_overflowed_; }
  // The block, top-left corner first, every row as wide as the block;
  // empty when the sheet holds no value.
  TextRows take_block();

 private:
  // Cells that arrive row by row, left to right (as most workbooks store
  // them) are kept as runs, one row of `run_cells_` each, that become the
  // block's rows; any other order falls back to placed entries, their texts
  // in `pool_`, sorted at the end.
  struct Run {
    std::uint32_t row;
    std::uint32_t first_col;
  };
  struct Entry {
    std::uint32_t row;
    std::uint32_t col;
    bool has_value;
    std::uint32_t text_begin;
    std::uint32_t text_end;
  };
  bool grow(std::uint32_t row, std::uint32_t col);
  // A cell by its text in the rows; `stored` the bytes of text the workbook
  // stored for it (what the text budget counts).
  bool place(std::uint32_t row, std::uint32_t col, bool has_value, std::size_t stored, std::string_view text);
  bool add_entry(std::uint32_t row, std::uint32_t col, bool has_value, std::string_view text);
  void scatter();
  TextRows block_from_runs();
  TextRows block_from_entries();
  std::vector<Run> runs_;
  TextRows run_cells_;
  std::uint32_t run_width_ = 0;  // the cells of the last run
  std::vector<Entry> entries_;
  std::string pool_;
  std::uint64_t stored_ = 0;
  std::uint64_t text_budget_;
  std::uint64_t text_bytes_ = 0;
  bool text_overflowed_ = false;
  bool any_ = false;
  bool overflowed_ = false;
  bool in_order_ = true;
  std::uint32_t min_row_ = 0, max_row_ = 0, min_col_ = 0, max_col_ = 0;
};

// The sheets of an open workbook into a parsed file: an unreadable or
// oversized sheet becomes a warning, a sheet without values is left out,
// Parse "Excel-Datei enthält keine Daten" when none is left.
ReadResult<ParsedImportFile> read_workbook(Workbook& workbook, std::string file_name, std::string format);

// How many block cells the sinks have laid out in this process (a test
// counter: a sparse sheet must not cost more than its used block).
std::uint64_t cells_created();

}  // namespace brisel::imports::spreadsheet
