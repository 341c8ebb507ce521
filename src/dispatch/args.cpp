/*
 * Turns members of a command's JSON payload into typed C++ values, or into the rejection text for
 * the caller. A typed reader first looks the member up through required or optional, then lets
 * check_kind compare it with the wanted kind, and only then converts it. The order matters because
 * the conversion itself checks nothing. Records use the same lookup and kind check field by field,
 * but yield a new JSON object.
 */
#include "dispatch/args.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

namespace brisel::dispatch {
namespace {

// Whole numbers below 1e16 keep one decimal, so the text tells a float from an integer: 2.0 gives
// "2.0", not "2". Fractions, larger values, infinities and NaN take fmt's shortest form, such as
// "2.5".
std::string format_float(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
  return fmt::format("{}", d);
}

const char* expected_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "a string";
    case ArgKind::Bool: return "a boolean";
    case ArgKind::U16: return "u16";
    case ArgKind::I32: return "i32";
    case ArgKind::U32: return "u32";
    case ArgKind::I64: return "i64";
    case ArgKind::F64: return "f64";
    case ArgKind::Map: return "a map";
    case ArgKind::TextList: return "a sequence";
  }
  // Reached only by a number outside the enum; without a default label the compiler can warn when
  // a new kind is not handled.
  return "a value";
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

// For a value of the right JSON type that is out of range, as opposed to invalid_type.
std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(v), expected);
}

// Integer kinds: an integral JSON number (never a float such as 2.0) in range.
template <class T>
std::optional<std::string> check_integer(const Json& v, ArgKind kind) {
  // Tested first because is_number_integer is also true for unsigned numbers, and one above the
  // int64 maximum would turn negative when read as signed. For u16, 65536 exceeds 65535 and gives
  // "invalid value: integer `65536`, expected u16".
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return invalid_value(v, expected_name(kind));
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto x = v.get<std::int64_t>();
    // The x > 0 test guards the cast: -1 as uint64 would be 18446744073709551615 and fail for i32
    // as well. For unsigned kinds the minimum is 0, so -1 is already refused by the first
    // comparison.
    if (x < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (x > 0 && static_cast<std::uint64_t>(x) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      return invalid_value(v, expected_name(kind));
    return std::nullopt;
  }
  // Floats end here, even whole ones: "invalid type: floating point `2.0`, expected i32".
  return invalid_type(v, expected_name(kind));
}

}  // namespace

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_float(v.get<double>()));
    // dump adds the quotes and escapes, so quotes or line breaks inside the string cannot blur the
    // message.
    case Json::value_t::string: return fmt::format("string {}", Json(v).dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// An empty result means the value fits; otherwise it holds the reason, without the argument or
// command name. Nothing is converted.
std::optional<std::string> check_kind(const Json& v, ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      if (v.is_string()) return std::nullopt;
      return invalid_type(v, expected_name(kind));
    case ArgKind::Bool:
      if (v.is_boolean()) return std::nullopt;
      return invalid_type(v, expected_name(kind));
    case ArgKind::U16: return check_integer<std::uint16_t>(v, kind);
    case ArgKind::I32: return check_integer<std::int32_t>(v, kind);
    case ArgKind::U32: return check_integer<std::uint32_t>(v, kind);
    case ArgKind::I64: return check_integer<std::int64_t>(v, kind);
    case ArgKind::F64:
      // Integers fit too: 3 is accepted and later read as 3.0.
      if (v.is_number()) return std::nullopt;
      return invalid_type(v, expected_name(kind));
    case ArgKind::Map:
      if (v.is_object()) return std::nullopt;
      return invalid_type(v, expected_name(kind));
    case ArgKind::TextList:
      if (!v.is_array()) return invalid_type(v, expected_name(kind));
      // The first misfit decides, and the text describes that element rather than the list: ["a",
      // 1] gives "invalid type: integer `1`, expected a string". An empty array fits.
      for (const auto& element : v)
        if (auto err = check_kind(element, ArgKind::Text)) return err;
      return std::nullopt;
  }
  return invalid_type(v, "a value");
}

// Only a view of the command name and a reference to the payload are kept, so both must outlive
// the reader.
ArgReader::ArgReader(std::string_view command, const Json& payload, bool bytes_payload)
    : command_(command), payload_(payload), bytes_payload_(bytes_payload) {}

// Null stands for a bytes request, a payload that is not an object, or an absent key. A member
// holding JSON null is found and gives a valid pointer into the payload.
const Json* ArgReader::find(std::string_view key) const {
  if (bytes_payload_ || !payload_.is_object()) return nullptr;
  auto it = payload_.find(key);
  return it == payload_.end() ? nullptr : &*it;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string ArgReader::error(std::string_view key, std::string_view reason) const {
  return invalid_args_text(command_, key, reason);
}

// A member holding null counts as present here. The typed readers then refuse it by kind, while
// value() passes it on.
Result<const Json*> ArgReader::required(std::string_view key) const {
  if (bytes_payload_)
    return fail(error(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                       command_, key)));
  const Json* v = find(key);
  if (!v) return fail(error(key, fmt::format("command {} missing required key {}", command_, key)));
  return v;
}

namespace {
// The caller must have passed check_kind first: get would convert silently, turning 70000 into
// 4464 for a 16-bit type.
template <class T>
T take(const Json& v) {
  return v.get<T>();
}
}  // namespace

#define BRISEL_REQUIRED_ARG(NAME, TYPE, KIND)                        \
  Result<TYPE> ArgReader::NAME(std::string_view key) const {         \
    BRISEL_TRY(const Json* v, required(key));                        \
    if (auto err = check_kind(*v, KIND)) return fail(error(key, *err)); \
    return take<TYPE>(*v);                                           \
  }
// Success with nullptr means absent or null. A bytes request is still an error, even though the
// argument is optional.
Result<const Json*> ArgReader::optional(std::string_view key) const {
  if (bytes_payload_)
    return fail(error(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                       command_, key)));
  const Json* v = find(key);
  if (!v || v->is_null()) return nullptr;
  return v;
}

// Only absence and null give an empty optional; a present value of the wrong kind is refused, not
// treated as missing.
#define BRISEL_OPTIONAL_ARG(NAME, TYPE, KIND)                                   \
  Result<std::optional<TYPE>> ArgReader::NAME(std::string_view key) const {     \
    BRISEL_TRY(const Json* v, optional(key));                                   \
    if (!v) return std::optional<TYPE>();                                       \
    if (auto err = check_kind(*v, KIND)) return fail(error(key, *err));         \
    return std::optional<TYPE>(take<TYPE>(*v));                                 \
  }

// In each line the C++ type and the kind must agree, since the check goes by the kind and the
// conversion by the type.
BRISEL_REQUIRED_ARG(text, std::string, ArgKind::Text)
BRISEL_OPTIONAL_ARG(opt_text, std::string, ArgKind::Text)
BRISEL_REQUIRED_ARG(boolean, bool, ArgKind::Bool)
BRISEL_OPTIONAL_ARG(opt_boolean, bool, ArgKind::Bool)
BRISEL_OPTIONAL_ARG(opt_u16, std::uint16_t, ArgKind::U16)
BRISEL_REQUIRED_ARG(i32, std::int32_t, ArgKind::I32)
BRISEL_OPTIONAL_ARG(opt_i32, std::int32_t, ArgKind::I32)
BRISEL_REQUIRED_ARG(u32, std::uint32_t, ArgKind::U32)
BRISEL_OPTIONAL_ARG(opt_u32, std::uint32_t, ArgKind::U32)
BRISEL_REQUIRED_ARG(i64, std::int64_t, ArgKind::I64)
BRISEL_OPTIONAL_ARG(opt_i64, std::int64_t, ArgKind::I64)
BRISEL_REQUIRED_ARG(f64, double, ArgKind::F64)
BRISEL_OPTIONAL_ARG(opt_f64, double, ArgKind::F64)
BRISEL_REQUIRED_ARG(map, Json, ArgKind::Map)

#undef BRISEL_REQUIRED_ARG
#undef BRISEL_OPTIONAL_ARG

Result<Json> ArgReader::value(std::string_view key) const {
  // No kind check follows, so an explicit null is a valid answer here.
  BRISEL_TRY(const Json* v, required(key));
  return *v;
}

Result<std::optional<Json>> ArgReader::opt_value(std::string_view key) const {
  // Differs from optional(): a bytes request reads as an absent value instead of failing.
  if (bytes_payload_) return std::optional<Json>();
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<Json>();
  return std::optional<Json>(*v);
}

Result<std::optional<std::string_view>> ArgReader::opt_text_view(std::string_view key) const {
  BRISEL_TRY(const Json* v, optional(key));
  if (!v) return std::optional<std::string_view>();
  if (auto err = check_kind(*v, ArgKind::Text)) return fail(error(key, *err));
  // get_ref refers to the string inside the payload; a view of the temporary that get returns
  // would dangle.
  return std::optional<std::string_view>(v->get_ref<const std::string&>());
}

// An empty object gives an empty list, which stays distinct from the empty optional for an absent
// argument.
Result<std::optional<std::vector<std::pair<std::string, std::string>>>> ArgReader::opt_text_map(
    std::string_view key) const {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  BRISEL_TRY(const Json* v, optional(key));
  if (!v) return std::optional<Entries>();
  if (auto err = check_kind(*v, ArgKind::Map)) return fail(error(key, *err));
  Entries entries;
  for (const auto& [name, value] : v->items()) {
    // One value that is not a text rejects the whole map; the error names the argument's key, not
    // the entry's.
    if (auto err = check_kind(value, ArgKind::Text)) return fail(error(key, *err));
    entries.emplace_back(name, value.get<std::string>());
  }
  return std::optional<Entries>(std::move(entries));
}

Result<Json> ArgReader::record(std::string_view key, std::string_view record_name,
                               std::initializer_list<FieldSpec> fields) const {
  // The span is used only during this call, while the initializer list's array still exists. No
  // minimum is passed, so an array must have one element per field.
  return record(key, record_name, std::span<const FieldSpec>(fields.begin(), fields.size()));
}

Result<Json> ArgReader::record(std::string_view key, std::string_view record_name, std::span<const FieldSpec> fields,
                               std::optional<std::size_t> min_elements) const {
  BRISEL_TRY(const Json* v, required(key));
  const std::string expected = fmt::format("struct {}", record_name);
  Json out = Json::object();
  // Shared by both input forms; `fv` is null when the field was not supplied. For a required
  // field, an absent value gives "missing field" but a JSON null gives a type error; an optional
  // field accepts both.
  auto take_field = [&](const FieldSpec& f, const Json* fv) -> Status {
    if (!fv || fv->is_null()) {
      if (!f.optional) {
        if (fv) return fail(error(key, invalid_type(*fv, expected_name(f.kind))));
        return fail(error(key, fmt::format("missing field `{}`", f.name)));
      }
      // Written out as null so that callers find each listed field in the result.
      out[std::string(f.name)] = nullptr;
      return {};
    }
    if (auto err = check_kind(*fv, f.kind)) return fail(error(key, *err));
    out[std::string(f.name)] = *fv;
    return {};
  };
  if (v->is_object()) {
    // Walks the wanted fields, not the object's members, so unknown members are ignored and do not
    // reach the result.
    for (const auto& f : fields) {
      auto it = v->find(f.name);
      BRISEL_CHECK(take_field(f, it == v->end() ? nullptr : &*it));
    }
    return out;
  }
  if (v->is_array()) {
    // Capped at the field count: with 5 fields, a minimum of 3 accepts 3 to 5 elements, while a
    // minimum of 9 or none at all requires exactly 5.
    const std::size_t least = min_elements ? std::min(*min_elements, fields.size()) : fields.size();
    if (v->size() < least || v->size() > fields.size())
      return fail(error(key, fmt::format("invalid length {}, expected {} with {} elements", v->size(), expected,
                                         fields.size())));
    std::size_t i = 0;
    for (const auto& f : fields) {
      // Elements match fields by position. With 5 fields and 3 elements, the last two get nullptr:
      // they become null if optional and fail as missing if required.
      BRISEL_CHECK(take_field(f, i < v->size() ? &(*v)[i] : nullptr));
      ++i;
    }
    return out;
  }
  // Neither object nor array; a null argument ends here too, since required() lets it through.
  return fail(error(key, invalid_type(*v, expected)));
}

}  // namespace brisel::dispatch
