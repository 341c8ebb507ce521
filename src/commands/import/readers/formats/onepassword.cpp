// 1Password's JSON exports (and the `export.data` of a 1PUX archive): the
// entries of `items`, else of `accounts`, else of a root array; one row per
// entry that has a title, a user name or a URL.
//
// A 1PUX export nests its items: `accounts[].vaults[].items[]`, each item
// with an `overview` (title, url, urls, tags) and `details` (loginFields,
// notesPlain, password, sections[].fields[] whose `value` is an object such
// as {"string": …} or {"concealed": …}). An element of `accounts` that has a
// `vaults` array is read as such an account; any other element is an entry
// of the flat form.
#include <initializer_list>
#include <string_view>
#include <vector>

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

// Username and password from a list of fields (an entry's `fields`, an
// item's `loginFields`); a later matching field replaces an earlier one, also
// with an empty value.
void read_fields(const Value* fields, std::string& username, std::string& password) {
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

struct Entry {
  std::string title, username, password, url, notes, category, tags;
};

RawRow row_of(Entry e) {
  RawRow row;
  row.reserve(7);
  for (std::string* cell : {&e.title, &e.username, &e.password, &e.url, &e.notes, &e.category, &e.tags})
    row.push_back(CellValue::text(std::move(*cell)));
  return row;
}

Entry flat_entry(const Value& entry) {
  Entry e;
  e.title = text_of(member_else(entry, "title", "name"));
  read_fields(member(entry, "fields"), e.username, e.password);
  e.url = first_url(entry);
  if (e.username.empty()) e.username = text_of(member(entry, "username"));
  if (e.password.empty()) e.password = text_of(member(entry, "password"));
  if (e.url.empty()) e.url = text_of(member(entry, "url"));
  e.notes = text_of(member_else(entry, "notesPlain", "notes"));
  e.category = category_of(entry);
  e.tags = tags_of(entry);
  return e;
}

// A section field's value: the text of its typed value object.
std::string section_value(const Value& field) {
  const Value* value = member(field, "value");
  if (!value || !value->is_object()) return {};
  for (const char* kind : {"string", "concealed", "url", "email"}) {
    const Value* v = member(*value, kind);
    if (v && v->is_string()) return text_of(v);
    if (v && v->is_object()) return text_of(member(*v, "email_address"));
  }
  return {};
}

// The first non-empty section field with one of `ids`, in the order of `ids`.
std::string section_field(const Value* details, std::initializer_list<std::string_view> ids) {
  const Value* sections = member(details, "sections");
  if (!sections || !sections->is_array()) return {};
  for (std::string_view id : ids) {
    for (const Value& section : *sections) {
      const Value* fields = member(section, "fields");
      if (!fields || !fields->is_array()) continue;
      for (const Value& f : *fields) {
        if (text_of(member(f, "id")) != id) continue;
        if (std::string v = section_value(f); !v.empty()) return v;
      }
    }
  }
  return {};
}

// An item of a 1PUX vault. Login items carry their credentials in
// loginFields; a Password item in `details.password`; server, database and
// similar items in their sections.
Entry nested_entry(const Value& item) {
  const Value* overview = member(item, "overview");
  const Value* details = member(item, "details");
  Entry e;
  e.title = text_of(member(overview, "title"));
  read_fields(member(details, "loginFields"), e.username, e.password);
  if (overview) e.url = first_url(*overview);
  if (e.username.empty()) e.username = section_field(details, {"username"});
  if (e.password.empty()) e.password = text_of(member(details, "password"));
  if (e.password.empty()) e.password = section_field(details, {"password"});
  if (e.url.empty()) e.url = text_of(member(overview, "url"));
  if (e.url.empty()) e.url = section_field(details, {"url", "hostname"});
  e.notes = text_of(member(details, "notesPlain"));
  e.category = category_of(item);
  if (overview) e.tags = tags_of(*overview);
  return e;
}

bool keeps(const Entry& e) { return !e.title.empty() || !e.username.empty() || !e.url.empty(); }

// The items of an account's vaults, in order; false when `account` is no
// account of the nested form.
bool read_account(const Value& account, std::vector<RawRow>& rows) {
  const Value* vaults = member(account, "vaults");
  if (!vaults || !vaults->is_array()) return false;
  for (const Value& vault : *vaults) {
    const Value* items = member(vault, "items");
    if (!items || !items->is_array()) continue;
    for (const Value& item : *items) {
      if (!item.is_object()) continue;
      Entry e = nested_entry(item);
      if (keeps(e)) rows.push_back(row_of(std::move(e)));
    }
  }
  return true;
}

}  // namespace

ReadResult<ParsedImportFile> read_1password_json(std::string_view text, std::string file_name) {
  auto doc = json_input::parse_document(text);
  if (!doc) return read_fail(ImportError::Kind::Parse, "1Password JSON: " + doc.error());
  const Value* entries = entry_list(*doc);
  if (!entries) return read_fail(ImportError::Kind::Parse, "Kein Eintrags-Array in 1Password-Export");

  RawSheet sheet{"1Password", {}};
  sheet.rows.push_back(text_cells({"Title", "Username", "Password", "URL", "Notes", "Category", "Tags"}));
  // Only the list chosen from `accounts` can hold nested accounts.
  const bool accounts = entries == member(*doc, "accounts");
  for (const Value& entry : *entries) {
    if (!entry.is_object()) continue;
    if (accounts && read_account(entry, sheet.rows)) continue;
    Entry e = flat_entry(entry);
    if (keeps(e)) sheet.rows.push_back(row_of(std::move(e)));
  }
  if (sheet.rows.size() == 1) return read_fail(ImportError::Kind::Parse, "1Password-Export enthält keine Einträge");
  return single_sheet_file(std::move(sheet), std::move(file_name), "1password");
}

}  // namespace brisel::imports
