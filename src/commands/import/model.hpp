#pragma once
// The common model of an imported file: what every reader returns, the
// readers' error, the text form of a raw cell, the prepared sheets the
// pipeline works on, and the target fields and column mappings of the
// analysis.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

using RawRow = std::vector<CellValue>;

struct RawSheet {
  std::string name;
  std::vector<RawRow> rows;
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
  std::vector<std::vector<std::string>> rows;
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


// A 32-bit confidence as JSON: the double read back from the shortest
// decimal text of the float, so the writer prints those digits (0.90000004).
Json f32_json(float f);
Json mapping_json(const ColumnMapping& m);
Json mappings_json(const std::vector<ColumnMapping>& ms);

}  // namespace brisel::imports
