#pragma once
// Sheet and column classifiers: pure functions of their inputs, keyword tests
// on lower-cased text (byte-exact substrings, no umlaut folding).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/import/model.hpp"

namespace brisel::imports {

enum class SheetType { Credentials, Servers, Licenses, Contracts, Infrastructure, Clients, Metadata, Unknown };
std::string_view sheet_type_name(SheetType t);

enum class ValueKind { IpAddress, Email, Url, Phone, Password, Date, LicenseKey, ClientName, ContactPerson, Port, Cost };

struct KindGuess {
  ValueKind kind;
  float confidence;
};

SheetType classify_sheet(const PreparedSheet& sheet);
std::optional<std::size_t> find_client_column(const std::vector<ColumnMapping>& mappings,
                                              const std::optional<std::string>& wanted);
std::optional<std::size_t> find_client_header(const std::vector<ColumnMapping>& mappings);
bool is_plausible_tenant_name(std::string_view text);
SheetType row_record_kind(const std::vector<std::string>& cells, const std::vector<ColumnMapping>& mappings,
                          SheetType fallback);
SheetType row_record_kind(TextRows::Row cells, const std::vector<ColumnMapping>& mappings, SheetType fallback);
std::optional<KindGuess> sniff_column_values(const std::vector<std::string_view>& texts);
// Whether one trimmed value passes the test of a kind.
bool value_is_kind(ValueKind kind, std::string_view v);
bool is_placeholder_value(std::string_view trimmed);

// "^(spalte|column|col|feld|field)[_\s]?\w{1,3}$" with ASCII classes.
bool matches_generic_header(std::string_view normalized);
// "\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}" anywhere in the text.
bool contains_dotted_quad(std::string_view text);
// The three date shapes of the value sniffer, on the whole text.
bool is_date_shape(std::string_view v);

}  // namespace brisel::imports
