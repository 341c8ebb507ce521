/*
 * Turns the JSON arguments of the import commands into typed values and stops at the first one
 * that does not fit, so a caller gets either a complete result or an error. The parsing helpers
 * return only the reason for a failure; the list readers that take an ArgReader fetch the value by
 * its key and wrap that reason with command and key. One struct reader accepts the object and the
 * array form, so mappings and sheet mappings follow the same rules. The options go through the
 * record check of the ArgReader instead.
 */
#include "commands/import/args.hpp"

#include <fmt/format.h>

namespace brisel::imports {

namespace {

using dispatch::ArgKind;
using dispatch::describe_unexpected;
using dispatch::opt_field;

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

// One struct given as an object with its member names or as an array of its
// members in order; `take` reads member i from its JSON value.
template <class Take>
Status read_struct(const Json& v, std::string_view name, std::initializer_list<std::string_view> members, Take take) {
  // Members are looked up in list order, so the first one missing in that order is the one
  // reported. `take` gets the position and not the name, which ties the order of `members` to the
  // index tests in the callers. Extra members of the object are ignored.
  if (v.is_object()) {
    std::size_t i = 0;
    for (auto m : members) {
      auto it = v.find(m);
      if (it == v.end()) return fail(fmt::format("missing field `{}`", m));
      BRISEL_CHECK(take(i++, *it));
    }
    return {};
  }
  if (v.is_array()) {
    // Without names only the position tells the members apart, so the length must fit exactly: two
    // or four values for the three members of ColumnMapping fail before `take` sees any.
    if (v.size() != members.size())
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name, members.size()));
    for (std::size_t i = 0; i < members.size(); ++i) BRISEL_CHECK(take(i, v[i]));
    return {};
  }
  return fail(invalid_type(v, fmt::format("struct {}", name)));
}

Result<std::string> text_of(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<ColumnMapping> parse_mapping(const Json& v) {
  ColumnMapping m;
  BRISEL_CHECK(read_struct(v, "ColumnMapping", {"source_header", "target_field", "confidence"},
                           [&](std::size_t i, const Json& f) -> Status {
                             // The indexes follow the name list above. The first two members are
                             // both text, so a changed order there would swap them without an
                             // error.
                             if (i == 0) {
                               BRISEL_TRY(m.source_header, text_of(f));
                             } else if (i == 1) {
                               BRISEL_TRY(m.target_field, text_of(f));
                             } else {
                               // Integers count as numbers, so 1 is read as 1.0f; a text such as
                               // "0.9" or a null is refused and not converted.
                               if (!f.is_number()) return fail(invalid_type(f, "f32"));
                               m.confidence = static_cast<float>(f.get<double>());
                             }
                             return {};
                           }));
  return m;
}

}  // namespace

Result<std::vector<ColumnMapping>> parse_mapping_list(const Json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<ColumnMapping> out;
  out.reserve(v.size());
  // One bad element fails the whole list; an empty array is valid and gives an empty list.
  for (const auto& e : v) {
    BRISEL_TRY(auto m, parse_mapping(e));
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<std::string>> read_text_list(const dispatch::ArgReader& a, std::string_view key) {
  BRISEL_TRY(Json v, a.value(key));
  if (!v.is_array()) return fail(dispatch::invalid_args_text(a.command(), key, invalid_type(v, "a sequence")));
  std::vector<std::string> out;
  for (const auto& e : v) {
    // Null and numbers are refused here too, so a text list has no gaps that would shift later
    // entries.
    auto t = text_of(e);
    if (!t) return fail(dispatch::invalid_args_text(a.command(), key, t.error()));
    out.push_back(std::move(*t));
  }
  return out;
}

Result<std::vector<ColumnMapping>> read_mapping_list(const dispatch::ArgReader& a, std::string_view key) {
  BRISEL_TRY(Json v, a.value(key));
  auto list = parse_mapping_list(v);
  if (!list) return fail(dispatch::invalid_args_text(a.command(), key, list.error()));
  return list;
}

Result<std::vector<SheetMappingInput>> read_sheet_mappings(const dispatch::ArgReader& a, std::string_view key) {
  BRISEL_TRY(Json v, a.value(key));
  // Wraps a bare reason once. That is why the lambda below calls parse_mapping_list and not
  // read_mapping_list, whose errors already carry command and key.
  auto err = [&](const std::string& reason) { return fail(dispatch::invalid_args_text(a.command(), key, reason)); };
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<SheetMappingInput> out;
  for (const auto& e : v) {
    SheetMappingInput s;
    auto st = read_struct(e, "SheetMappingInput", {"sheet_name", "mappings"}, [&](std::size_t i, const Json& f) -> Status {
      if (i == 0) {
        BRISEL_TRY(s.sheet_name, text_of(f));
      } else {
        BRISEL_TRY(s.mappings, parse_mapping_list(f));
      }
      return {};
    });
    if (!st) return err(st.error());
    out.push_back(std::move(s));
  }
  return out;
}

Result<ImportOptions> read_options(const dispatch::ArgReader& a, std::string_view key) {
  // The folder level came last and is optional: an array of the first six
  // members still reads.
  static constexpr dispatch::FieldSpec kMembers[] = {opt_field("tenant_id"),
                                                     opt_field("tenant_name"),
                                                     {"assign_mode", ArgKind::Text},
                                                     opt_field("tenant_column"),
                                                     {"skip_duplicates", ArgKind::Bool},
                                                     {"import_id", ArgKind::Text},
                                                     opt_field("folder_level", ArgKind::U32)};
  // The reads below take each member with the type that kMembers gives it, so the table and the
  // reads have to change together.
  BRISEL_TRY(Json r, a.record(key, "ImportOptions", kMembers, 6));
  // Null becomes nullopt, while an empty string stays a set value; a caller that treats both alike
  // has to test for that itself.
  auto opt = [&](const char* k) -> std::optional<std::string> {
    if (r[k].is_null()) return std::nullopt;
    return r[k].get<std::string>();
  };
  ImportOptions o;
  o.tenant_id = opt("tenant_id");
  o.tenant_name = opt("tenant_name");
  o.assign_mode = r["assign_mode"].get<std::string>();
  o.tenant_column = opt("tenant_column");
  o.skip_duplicates = r["skip_duplicates"].get<bool>();
  o.import_id = r["import_id"].get<std::string>();
  if (!r["folder_level"].is_null()) o.folder_level = r["folder_level"].get<std::uint32_t>();
  return o;
}

Result<ImportDb> lock_import_db(AppState& state) { return lock_vault_db(state, "DB_NOT_OPEN"); }

}  // namespace brisel::imports
