#pragma once
// Reads a command's named arguments from the request payload, with the exact
// rejection texts: "invalid args `{key}` for command `{cmd}`: {reason}".
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {

// TextList: an array whose every element is a text.
enum class ArgKind { Text, Bool, U16, I32, U32, I64, F64, Map, TextList };

struct FieldSpec {
  std::string_view name;
  ArgKind kind;
  bool optional = false;
};
// An optional member of a record argument, the common case; a required one is
// the plain aggregate {name, kind}.
constexpr FieldSpec opt_field(std::string_view name, ArgKind kind = ArgKind::Text) { return {name, kind, true}; }

class ArgReader {
 public:
  // `payload` is the request's JSON value; `bytes_payload` marks a raw-bytes request.
  ArgReader(std::string_view command, const Json& payload, bool bytes_payload = false);

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> opt_boolean(std::string_view key) const;
  Result<std::optional<std::uint16_t>> opt_u16(std::string_view key) const;
  Result<std::int32_t> i32(std::string_view key) const;
  Result<std::optional<std::int32_t>> opt_i32(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  Result<std::optional<double>> opt_f64(std::string_view key) const;
  // An object (the entries of a bulk write).
  Result<Json> map(std::string_view key) const;
  // An optional text read in place, for large arguments (a file in Base64):
  // the view lives as long as the request's payload.
  Result<std::optional<std::string_view>> opt_text_view(std::string_view key) const;
  // An optional object whose every value is a text (HTTP headers), its
  // entries in the object's order.
  Result<std::optional<std::vector<std::pair<std::string, std::string>>>> opt_text_map(std::string_view key) const;
  // Any JSON value, required / optional (null = absent).
  Result<Json> value(std::string_view key) const;
  Result<std::optional<Json>> opt_value(std::string_view key) const;
  // A record given as an object with its field names or as an array of
  // exactly one element per field; answers an object with every field
  // present (missing optional fields as null), checked by kind.
  Result<Json> record(std::string_view key, std::string_view record_name,
                      std::initializer_list<FieldSpec> fields) const;
  // The same for fields listed elsewhere (built from a record's column list).
  // With `min_elements` an array may leave out trailing fields (taken as
  // null), down to that many; a shorter array still names the full count.
  Result<Json> record(std::string_view key, std::string_view record_name, std::span<const FieldSpec> fields,
                      std::optional<std::size_t> min_elements = std::nullopt) const;

  std::string_view command() const { return command_; }

 private:
  const Json* find(std::string_view key) const;
  std::string error(std::string_view key, std::string_view reason) const;
  Result<const Json*> required(std::string_view key) const;
  // nullptr when absent or null.
  Result<const Json*> optional(std::string_view key) const;

  std::string_view command_;
  const Json& payload_;
  bool bytes_payload_;
};

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// The reader's descriptions of a value that does not fit a kind.
std::optional<std::string> check_kind(const Json& v, ArgKind kind);
std::string describe_unexpected(const Json& v);

}  // namespace brisel::dispatch
