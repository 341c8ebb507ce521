// Any other JSON export: a list of entry objects (the root array, or the
// first of `items`, `entries`, `data`, `passwords`), their member names as
// the header in order of first appearance, members visited in ascending byte
// order of their keys.
#include <unordered_map>

#include "commands/import/readers/formats/structured.hpp"
#include "json/sax.hpp"

namespace brisel::imports {

namespace {

// One column per distinct member name: an export of entries that all name
// different members would otherwise widen every row to all names.
constexpr std::size_t kMaxColumns = 1000;

using json_input::member;
using json_input::Value;

// The entries: pointers into the document, which outlives them.
std::vector<const Value*> entries_of(const Value& root) {
  std::vector<const Value*> out;
  const Value* list = &root;
  if (root.is_object()) {
    for (const char* name : {"items", "entries", "data", "passwords"}) {
      if (const Value* m = member(root, name)) {
        list = m->is_array() ? m : &root;
        break;
      }
    }
  }
  if (!list->is_array()) {
    out.push_back(list);
    return out;
  }
  out.reserve(list->size());
  for (const Value& e : *list) out.push_back(&e);
  return out;
}

CellValue cell_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::string: return CellValue::text(v.get<std::string>());
    case Value::value_t::number_integer: return CellValue::number(static_cast<double>(v.get<std::int64_t>()));
    case Value::value_t::number_unsigned: return CellValue::number(static_cast<double>(v.get<std::uint64_t>()));
    case Value::value_t::number_float: return CellValue::number(v.get<double>());
    case Value::value_t::boolean: return CellValue::boolean(v.get<bool>());
    // Compact, and with the sorted member order of the tree.
    case Value::value_t::array:
    case Value::value_t::object: return CellValue::text(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    default: return CellValue::empty();
  }
}

}  // namespace

ReadResult<ParsedImportFile> read_generic_json(std::string_view text, std::string file_name) {
  auto doc = json_input::parse_document(text);
  if (!doc) return read_fail(ImportError::Kind::Parse, "JSON-Fehler: " + doc.error());
  const std::vector<const Value*> entries = entries_of(*doc);
  if (entries.empty()) return read_fail(ImportError::Kind::Parse, "JSON enthält keine Einträge");

  std::vector<std::string_view> names;
  std::unordered_map<std::string_view, std::size_t> column;
  std::uint64_t objects = 0;
  for (const Value* e : entries) {
    if (!e->is_object()) continue;
    ++objects;
    for (const auto& [key, value] : e->get_ref<const Value::object_t&>()) {
      if (column.emplace(key, names.size()).second) names.push_back(key);
      if (names.size() > kMaxColumns)
        return read_fail(ImportError::Kind::Parse, "Datei zu groß: mehr als 1.000 verschiedene Felder (Spalten)");
    }
  }
  if (std::uint64_t{names.size()} * objects > kMaxImportCells)
    return read_fail(ImportError::Kind::Parse, too_many_cells_text());
  RawSheet sheet{"Data", {}};
  RawRow header;
  header.reserve(names.size());
  for (auto n : names) header.push_back(CellValue::text(std::string(n)));
  sheet.rows.push_back(std::move(header));
  for (const Value* e : entries) {
    if (!e->is_object()) continue;
    RawRow row(names.size());
    for (const auto& [key, value] : e->get_ref<const Value::object_t&>()) row[column.at(key)] = cell_of(value);
    sheet.rows.push_back(std::move(row));
  }
  return single_sheet_file(std::move(sheet), std::move(file_name), "json");
}

}  // namespace brisel::imports
