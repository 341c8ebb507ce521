#pragma once
// What each workbook kind (xls, xlsx, xlsb, ods) delivers to the spreadsheet
// reader: the sheet names in workbook order, and one sheet at a time as
// placed cells. The shared code turns the cells into the sheet's used block.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace brisel::imports::spreadsheet {

enum class ErrorValue : std::uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

// One cell as the workbook stores it.
struct SheetCell {
  enum class Kind : std::uint8_t {
    Empty,
    Integer,      // `integer`
    Float,        // `number`
    Text,         // `text`, untrimmed
    Bool,         // `boolean`
    DateTime,     // `number` is the serial; `date1904` when counted from 1904
    Duration,     // `number` is the serial of an elapsed time
    IsoDateTime,  // `text`, e.g. 2024-01-31T10:15:00
    IsoDuration,  // `text`, e.g. PT01H30M00S
    Error,        // `error`
  };
  Kind kind = Kind::Empty;
  bool boolean = false;
  bool date1904 = false;
  ErrorValue error = ErrorValue::NA;
  std::int64_t integer = 0;
  double number = 0;
  std::string text;
};

// Receives one sheet's cells (rows and columns from 0), in any order; a
// position put twice keeps the later cell. Empty cells need not be put.
class CellSink {
 public:
  virtual ~CellSink() = default;
  // False once the sheet has outgrown the reader's bounds: stop, the sheet
  // is skipped with the text of `overflow()`.
  virtual bool put(std::uint32_t row, std::uint32_t col, SheetCell cell) = 0;
  // The same as putting a Text cell of `text`, which the reader holds
  // already (a shared string): a sink may take it without a copy.
  virtual bool put_text(std::uint32_t row, std::uint32_t col, std::string_view text) {
    SheetCell cell;
    cell.kind = SheetCell::Kind::Text;
    cell.text.assign(text);
    return put(row, col, std::move(cell));
  }
  // The same as putting a Float cell of the number `decimal` writes, which
  // the reader has found to be that number's text as the import writes it
  // (number_to_text): a sink of texts may take it as it is.
  virtual bool put_decimal(std::uint32_t row, std::uint32_t col, std::string_view decimal) {
    SheetCell cell;
    cell.kind = SheetCell::Kind::Float;
    std::from_chars(decimal.data(), decimal.data() + decimal.size(), cell.number);
    return put(row, col, std::move(cell));
  }
  virtual std::string overflow() const = 0;
  // That the sheet's cells come from a part of about this many bytes, before
  // the first cell: a sink may size its buffers once instead of growing them.
  virtual void expect_part_bytes(std::uint64_t /*bytes*/) {}
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Every sheet, hidden ones included, in workbook order.
  virtual std::vector<std::string> sheet_names() const = 0;
  // Puts sheet `index`'s cells into `sink`; the error text when the sheet
  // cannot be read.
  virtual Status read_sheet(std::size_t index, CellSink& sink) = 0;

  // One sheet as `each_sheet` meets it: its name, the earlier sheet whose
  // cells it shares when the file names one sheet twice (then `read` need
  // not be called: the cells are those of `same_as`), and its reading.
  struct Visit {
    const std::string& name;
    std::optional<std::size_t> same_as;
    const std::function<Status(CellSink&)>& read;
  };
  // Every sheet in workbook order, until `visit` answers false. The form the
  // reader uses: a kind that walks its file front to back (one part holding
  // every sheet) reads it once this way.
  virtual void each_sheet(const std::function<bool(const Visit&)>& visit);

 protected:
  // The index of an earlier sheet that reads from the same place as sheet
  // `index` (the same stream offset, the same part); none by default.
  virtual std::optional<std::size_t> same_source(std::size_t index) const;
};

// The kinds: each opens a workbook by path, or fails with a display text.
Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_xlsb(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_ods(const std::filesystem::path& path);
// The same on a package in memory (fuzz targets).
Result<std::unique_ptr<Workbook>> open_xlsx_memory(std::string bytes);
// How much a package's part may decompress to: a part read whole (beyond it
// the open fails), a sheet part streamed (beyond it the sheet is skipped).
struct XlsxBounds {
  std::uint64_t whole_part = 256ull << 20;
  std::uint64_t sheet_part = 1ull << 30;
};
Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path, const XlsxBounds& bounds);
// Who reads an XLSX's streamed parts (its sheets and shared strings): the
// scan of the plain subset of XML, going over to the node stream
// (XmlStream) for anything else (the default), or the node stream
// throughout (tests compare the two).
enum class XlsxSheetReading { Scan, NodeStream };
Result<std::unique_ptr<Workbook>> open_xlsx_memory(std::string bytes, XlsxSheetReading reading,
                                                   const XlsxBounds& bounds = {});
// How many streamed parts of this process the scan left to the node stream (a
// test counter: a plain part must not be read twice).
std::uint64_t xlsx_sheet_rereads();

}  // namespace brisel::imports::spreadsheet
