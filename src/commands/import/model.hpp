#pragma once
// The common model of an imported file: what every reader returns, the
// readers' error, the text form of a raw cell, the prepared sheets the
// pipeline works on, and the target fields and column mappings of the
// analysis.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::imports {

// Empty, Text, Number or Bool.
struct CellValue {
  std::variant<std::monostate, std::string, double, bool> value;

  static CellValue empty() { return {}; }
  static CellValue text(std::string t) { return {std::move(t)}; }
  static CellValue number(double d) { return {d}; }
  static CellValue boolean(bool b) { return {b}; }
  bool is_empty() const { return value.index() == 0; }
  const std::string* as_text() const { return std::get_if<std::string>(&value); }
  const double* as_number() const { return std::get_if<double>(&value); }
  const bool* as_bool() const { return std::get_if<bool>(&value); }
};

// The text all cells of one imported file may hold together; past it the
// file is refused with too_much_text_text(), "Datei zu groß: mehr als 100 MB
// Text in Zellen". Within the size limit only numbers written out in full
// (and shared texts copied into many cells) come near it.
inline constexpr std::uint64_t kMaxImportTextBytes = std::uint64_t{100} << 20;
std::string too_much_text_text();

// Offsets of texts in a large buffer.
using TextOffsets = std::vector<std::uint32_t>;

// Bytes in one block grown with realloc, so that a large text grows in
// place where the heap allows instead of being copied at each doubling.
class TextBytes {
 public:
  TextBytes() = default;
  TextBytes(const TextBytes& other) { append(other.view()); }
  TextBytes& operator=(const TextBytes& other) {
    if (this != &other) {
      size_ = 0;
      append(other.view());
    }
    return *this;
  }
  TextBytes(TextBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TextBytes& operator=(TextBytes&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~TextBytes() { release(); }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }
  // Throws std::bad_alloc when the block cannot grow.
  void reserve(std::size_t bytes);
  // Grows the block by doubling when the text does not fit; a caller that
  // bounds the block reserves first.
  void append(std::string_view text) {
    if (text.empty()) return;
    if (capacity_ - size_ < text.size()) {
      const std::size_t need = size_ + text.size();
      reserve(capacity_ * 2 > need ? capacity_ * 2 : need);
    }
    std::char_traits<char>::copy(data_ + size_, text.data(), text.size());
    size_ += text.size();
  }

 private:
  void release();
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Rows of texts held in one buffer: a cell costs its bytes and one offset,
// not a string object each (a file of ten million short cells would cost
// gigabytes as strings). Rows are read through views; a row turns into a
// vector of strings where one is needed, one row at a time.
class TextRows {
 public:
  class Row {
   public:
    class iterator {
     public:
      using iterator_category = std::random_access_iterator_tag;
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = std::string_view;
      iterator(const TextRows* t, std::size_t cell) : t_(t), cell_(cell) {}
      std::string_view operator*() const { return t_->cell(cell_); }
      iterator& operator++() { return ++cell_, *this; }
      iterator operator++(int) { return {t_, cell_++}; }
      difference_type operator-(const iterator& o) const {
        return static_cast<difference_type>(cell_) - static_cast<difference_type>(o.cell_);
      }
      bool operator==(const iterator& o) const { return cell_ == o.cell_; }

     private:
      const TextRows* t_;
      std::size_t cell_;
    };
    Row(const TextRows* t, std::size_t first, std::size_t end) : t_(t), first_(first), end_(end) {}
    std::size_t size() const { return end_ - first_; }
    bool empty() const { return end_ == first_; }
    std::string_view operator[](std::size_t i) const { return t_->cell(first_ + i); }
    std::string_view at(std::size_t i) const;
    iterator begin() const { return {t_, first_}; }
    iterator end() const { return {t_, end_}; }
    std::vector<std::string> strings() const;
    bool operator==(const std::vector<std::string>& other) const;

   private:
    const TextRows* t_;
    std::size_t first_, end_;
  };

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Row;
    iterator(const TextRows* t, std::size_t row) : t_(t), row_(row) {}
    Row operator*() const { return (*t_)[row_]; }
    iterator& operator++() { return ++row_, *this; }
    bool operator==(const iterator& o) const { return row_ == o.row_; }

   private:
    const TextRows* t_;
    std::size_t row_;
  };

  // The most bytes the texts may take together (kMaxImportTextBytes).
  static constexpr std::size_t kMaxTextBytes = kMaxImportTextBytes;

  TextRows() = default;
  TextRows(std::initializer_list<std::vector<std::string>> rows);
  TextRows(const std::vector<std::vector<std::string>>& rows);

  std::size_t size() const { return row_start_.size(); }
  bool empty() const { return row_start_.empty(); }
  Row operator[](std::size_t r) const {
    return {this, row_start_[r], r + 1 < row_start_.size() ? row_start_[r + 1] : cell_end_.size()};
  }
  Row at(std::size_t r) const;
  Row back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }
  std::size_t cell_count() const { return cell_end_.size(); }
  std::size_t text_bytes() const { return text_.size(); }
  // False once the texts would pass kMaxTextBytes; the cell is then left
  // out and the rows are no longer whole.
  bool whole() const { return whole_; }

  void start_row() { row_start_.push_back(static_cast<std::uint32_t>(cell_end_.size())); }
  void add_cell(std::string_view text);
  void push_back(const std::vector<std::string>& row);
  void clear();
  void reserve(std::size_t rows, std::size_t cells, std::size_t bytes);
  // The rows from `first` on that hold a text not blank after trimming,
  // each cut or padded to `width` cells, taking this buffer over; nothing
  // (and this left as it was) when a row left out or a cell cut off holds
  // any text.
  std::optional<TextRows> take_rows(std::size_t first, std::size_t width);
  // Where a row goes in a block: its row there, and the empty cells before
  // it.
  struct Place {
    std::uint32_t row;
    std::uint32_t lead;
  };
  // The rows laid out as a block `rows` high and `width` wide, taking this
  // buffer over: row i becomes block row `place[i].row` after
  // `place[i].lead` empty cells, every row padded with empty cells, and the
  // rows no row is placed at are empty. The places rise, and no row with
  // its lead is wider than `width`.
  TextRows placed(const std::vector<Place>& place, std::size_t rows, std::size_t width);

  bool operator==(const TextRows& other) const;
  bool operator==(const std::vector<std::vector<std::string>>& other) const;

 private:
  std::string_view cell(std::size_t i) const {
    const std::size_t from = i == 0 ? base_ : cell_end_[i - 1];
    return text_.view().substr(from, cell_end_[i] - from);
  }
  TextBytes text_;
  TextOffsets cell_end_;                  // one past each cell's last byte
  TextOffsets row_start_;                 // each row's first cell
  std::uint32_t base_ = 0;                // where the first cell begins
  bool whole_ = true;
};
void PrintTo(const TextRows::Row& row, std::ostream* os);
void PrintTo(const TextRows& rows, std::ostream* os);

using RawRow = std::vector<CellValue>;

struct RawSheet {
  RawSheet(std::string n = {}, std::vector<RawRow> r = {}) : name(std::move(n)), rows(std::move(r)) {}
  std::string name;
  std::vector<RawRow> rows;
  // The form of the delimited and the spreadsheet readers instead of
  // `rows`: every cell a text already as cell_to_text gives it, empty for
  // an Empty cell.
  TextRows texts;
};

struct ParsedImportFile {
  std::vector<RawSheet> sheets;
  std::string file_name;
  std::string format;
  std::vector<std::string> warnings;
};

// The readers' error; its display text is what the import commands answer.
struct ImportError {
  enum class Kind { FileRead, InvalidFormat, Parse, Database, MlModel, Llm, Io };
  Kind kind;
  std::string text;
};
std::string import_error_to_string(const ImportError& e);

// The cells one imported file may fill: all its sheets together, each data
// row counted as wide as its sheet's header. Past it the file is refused
// with too_many_cells_text(), "Datei zu groß: mehr als 10.000.000 Zellen".
inline constexpr std::uint64_t kMaxImportCells = 10'000'000;
std::string too_many_cells_text();

template <class T>
using ReadResult = tl::expected<T, ImportError>;
inline tl::unexpected<ImportError> read_fail(ImportError::Kind k, std::string text) {
  return tl::unexpected<ImportError>(ImportError{k, std::move(text)});
}

// Integer digits when the value equals its saturating conversion to a 64-bit
// integer, else the shortest decimal that reads back, never with an exponent;
// "NaN", "inf", "-inf".
std::string number_to_text(double d);
std::string cell_to_text(const CellValue& c);
// A Number or Bool, or a Text not blank after trimming Unicode white space.
bool is_filled(const CellValue& c);

struct PreparedSheet {
  std::string name;
  std::vector<std::string> headers;
  TextRows rows;
  std::uint64_t header_row_index = 0;
};

struct ColumnMapping {
  std::string source_header;
  std::string target_field;
  float confidence = 0.0f;
};

// The mappings of one sheet before the model-based fallbacks: pure functions
// of the prepared sheet, so they are computed once per loaded file.
struct SheetColumns {
  int sheet_type = 0;
  std::vector<ColumnMapping> mappings;
};

// What a load hands to the pipeline: the reader's file name, format and
// warnings, and the prepared sheets. The raw rows are not kept once prepared.
// Shared read-only between the cache and its callers; the memo of the
// header mapping is filled once under its own mutex.
struct LoadedImport {
  std::string file_name;
  std::string format;
  std::vector<std::string> warnings;
  std::vector<PreparedSheet> sheets;

  mutable std::mutex memo_mutex;
  mutable std::vector<std::optional<SheetColumns>> column_memo;
};

// The target fields, in their fixed order; Unknown is the last.
inline constexpr std::array<std::string_view, 27> kImportFields = {
    "Title",        "Username",      "Password",     "Url",          "Notes",         "IpAddress",
    "Port",         "LicenseKey",    "ExpiryDate",   "Cost",         "Vendor",        "ContractStart",
    "ContractEnd",  "CancellationPeriod", "ClientName", "ContactPerson", "Phone",      "Email",
    "MacAddress",   "SerialNumber",  "Technologies", "ContractDuration", "CostInterval", "AssignedTo",
    "AutoRenew",    "CredentialType", "Unknown"};
enum class ImportField : std::uint8_t {
  Title, Username, Password, Url, Notes, IpAddress, Port, LicenseKey, ExpiryDate, Cost, Vendor, ContractStart,
  ContractEnd, CancellationPeriod, ClientName, ContactPerson, Phone, Email, MacAddress, SerialNumber, Technologies,
  ContractDuration, CostInterval, AssignedTo, AutoRenew, CredentialType, Unknown
};
inline std::string_view field_name(ImportField f) { return kImportFields[static_cast<std::size_t>(f)]; }

// Whether the reader of a format names every column itself (a password
// manager's or a connection manager's export): such a column means what its
// name says, and neither its texts nor a near-miss of its name re-map it.
bool format_states_columns(std::string_view format);
// The column in which a format's rows carry their folder or group path, its
// levels joined by "/"; empty for a format without one.
std::string_view folder_column_of(std::string_view format);

// A 32-bit confidence as JSON: the double read back from the shortest
// decimal text of the float, so the writer prints those digits (0.90000004).
Json f32_json(float f);
Json mapping_json(const ColumnMapping& m);
Json mappings_json(const std::vector<ColumnMapping>& ms);

}  // namespace brisel::imports
