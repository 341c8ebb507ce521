// Bitwarden's unencrypted JSON export: the root's `items` array, one row per
// element, and the `folders` table that names each item's `folderId`.
#include <map>

#include "commands/import/readers/formats/structured.hpp"
#include "json/sax.hpp"

namespace brisel::imports {

namespace {

using json_input::member;
using json_input::text_of;
using json_input::Value;

// The item type by the integer in `type`; 1.0, "1" and null are no integer.
std::string item_type(const Value* type) {
  if (!type || !type->is_number_integer()) return "unknown";
  const std::int64_t n = type->is_number_unsigned() && type->get<std::uint64_t>() > 4 ? 0 : type->get<std::int64_t>();
  switch (n) {
    case 1: return "login";
    case 2: return "secure_note";
    case 3: return "card";
    case 4: return "identity";
    default: return "unknown";
  }
}

// The `uri` of the first element of a non-empty `uris` array.
std::string first_uri(const Value* login) {
  const Value* uris = member(login, "uris");
  if (!uris || !uris->is_array() || uris->empty()) return {};
  return text_of(member(uris->front(), "uri"));
}

}  // namespace

ReadResult<ParsedImportFile> read_bitwarden_json(std::string_view text, std::string file_name) {
  auto doc = json_input::parse_document(text);
  if (!doc) return read_fail(ImportError::Kind::Parse, "Bitwarden JSON: " + doc.error());
  const Value* items = member(*doc, "items");
  if (!items || !items->is_array()) return read_fail(ImportError::Kind::Parse, "Kein 'items'-Array in Bitwarden-Export");

  // Of two folders with one id, the later name stands.
  std::map<std::string, std::string, std::less<>> folders;
  if (const Value* list = member(*doc, "folders"); list && list->is_array()) {
    for (const Value& f : *list) {
      const Value* id = member(f, "id");
      const Value* name = member(f, "name");
      if (id && id->is_string() && name && name->is_string()) folders[text_of(id)] = text_of(name);
    }
  }
  if (items->empty()) return read_fail(ImportError::Kind::Parse, "Bitwarden-Export enthält keine Einträge");

  RawSheet sheet{"Bitwarden", {}};
  sheet.rows.reserve(items->size() + 1);
  sheet.rows.push_back(text_cells({"Name", "Username", "Password", "URL", "Notes", "Folder", "Type", "TOTP"}));
  // Every element gives a row, whatever it holds; a `login` that is no
  // object leaves the login columns empty.
  for (const Value& item : *items) {
    const Value* login = member(item, "login");
    if (login && !login->is_object()) login = nullptr;
    const auto folder = folders.find(text_of(member(item, "folderId")));
    RawRow row;
    row.reserve(8);
    row.push_back(CellValue::text(text_of(member(item, "name"))));
    row.push_back(CellValue::text(text_of(member(login, "username"))));
    row.push_back(CellValue::text(text_of(member(login, "password"))));
    row.push_back(CellValue::text(first_uri(login)));
    row.push_back(CellValue::text(text_of(member(item, "notes"))));
    row.push_back(CellValue::text(folder == folders.end() ? std::string() : folder->second));
    row.push_back(CellValue::text(item_type(member(item, "type"))));
    row.push_back(CellValue::text(text_of(member(login, "totp"))));
    sheet.rows.push_back(std::move(row));
  }
  return single_sheet_file(std::move(sheet), std::move(file_name), "bitwarden");
}

}  // namespace brisel::imports
