// 1Password's JSON exports (and the `export.data` of a 1PUX archive): the
// entries of `items`, else of `accounts`, else of a root array; one row per
// entry that has a title, a user name or a URL.
#include "commands/import/readers/formats/structured.hpp"
#include "json/sax.hpp"

namespace brisel::imports {

namespace {

using json_input::member;
using json_input::member_else;
using json_input::text_of;
using json_input::Value;

const Value* entry_list(const Value& root) {
  if (root.is_array()) return &root;
  // A non-array `items` is not followed by a look at `accounts`.
  const Value* list = member_else(root, "items", "accounts");
  return list && list->is_array() ? list : nullptr;
}

std::string category_of(const Value& entry) {
  const Value* c = member_else(entry, "category", "categoryUuid");
  return c && c->is_string() ? text_of(c) : std::string("login");
}

std::string tags_of(const Value& entry) {
  const Value* tags = member(entry, "tags");
  std::string out;
  if (!tags || !tags->is_array()) return out;
  for (const Value& t : *tags) {
    if (!t.is_string()) continue;
    if (!out.empty()) out += ", ";
    out += t.get_ref<const std::string&>();
  }
  return out;
}

// Username and password from `fields`; a later matching field replaces an
// earlier one, also with an empty value.
void read_fields(const Value& entry, std::string& username, std::string& password) {
  const Value* fields = member(entry, "fields");
  if (!fields || !fields->is_array()) return;
  for (const Value& f : *fields) {
    const std::string key = text_of(member_else(f, "designation", "name"));
    if (key == "username" || key == "email") {
      username = text_of(member(f, "value"));
    } else if (key == "password") {
      password = text_of(member(f, "value"));
    }
  }
}

std::string first_url(const Value& entry) {
  const Value* urls = member(entry, "urls");
  if (!urls || !urls->is_array() || urls->empty()) return {};
  return text_of(member_else(urls->front(), "url", "href"));
}

}  // namespace

ReadResult<ParsedImportFile> read_1password_json(std::string_view text, std::string file_name) {
  auto doc = json_input::parse_document(text);
  if (!doc) return read_fail(ImportError::Kind::Parse, "1Password JSON: " + doc.error());
  const Value* entries = entry_list(*doc);
  if (!entries) return read_fail(ImportError::Kind::Parse, "Kein Eintrags-Array in 1Password-Export");

  RawSheet sheet{"1Password", {}};
  sheet.rows.push_back(text_cells({"Title", "Username", "Password", "URL", "Notes", "Category", "Tags"}));
  for (const Value& entry : *entries) {
    if (!entry.is_object()) continue;
    std::string title = text_of(member_else(entry, "title", "name"));
    std::string username;
    std::string password;
    read_fields(entry, username, password);
    std::string url = first_url(entry);
    if (username.empty()) username = text_of(member(entry, "username"));
    if (password.empty()) password = text_of(member(entry, "password"));
    if (url.empty()) url = text_of(member(entry, "url"));
    if (title.empty() && username.empty() && url.empty()) continue;
    RawRow row;
    row.reserve(7);
    row.push_back(CellValue::text(std::move(title)));
    row.push_back(CellValue::text(std::move(username)));
    row.push_back(CellValue::text(std::move(password)));
    row.push_back(CellValue::text(std::move(url)));
    row.push_back(CellValue::text(text_of(member_else(entry, "notesPlain", "notes"))));
    row.push_back(CellValue::text(category_of(entry)));
    row.push_back(CellValue::text(tags_of(entry)));
    sheet.rows.push_back(std::move(row));
  }
  if (sheet.rows.size() == 1) return read_fail(ImportError::Kind::Parse, "1Password-Export enthält keine Einträge");
  return single_sheet_file(std::move(sheet), std::move(file_name), "1password");
}

}  // namespace brisel::imports
