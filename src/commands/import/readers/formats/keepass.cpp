// KeePass 2 XML exports: a `KeePassFile` whose `Root` holds nested `Group`
// elements with their `Entry` elements. One row per entry that has a Title,
// a UserName or a URL, with the path of the groups around it.
#include <array>

#include "commands/import/readers/formats/structured.hpp"
#include "commands/import/readers/formats/xml_load.hpp"

namespace brisel::imports {

namespace {

constexpr std::array<std::string_view, 5> kStringKeys = {"Title", "UserName", "Password", "URL", "Notes"};

// The entry's own String and Tags children; anything else (History, AutoType
// and entries nested in them) is not looked into.
void read_entry(const pugi::xml_node& entry, const std::string& path, std::vector<RawRow>& rows) {
  std::array<std::string, kStringKeys.size()> fields;
  std::string tags;
  for (const pugi::xml_node& child : entry.children()) {
    if (xml::is_element(child, "String")) {
      const std::string key = xml::text_of(xml::child_element(child, "Key"));
      for (std::size_t i = 0; i < kStringKeys.size(); ++i) {
        if (key == kStringKeys[i]) {
          fields[i] = xml::text_of(xml::child_element(child, "Value"));
        }
      }
    } else if (xml::is_element(child, "Tags")) {
      const pugi::xml_node first = child.first_child();
      if (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata) {
        tags = xml::text_of(child);
      }
    }
  }
  auto& [title, user, password, url, notes] = fields;
  if (title.empty() && user.empty() && url.empty()) {
    return;
  }
  rows.push_back(xml::text_row(std::move(title), std::move(user), std::move(password), std::move(url),
                                std::move(notes), path, std::move(tags)));
}

}  // namespace

ReadResult<ParsedImportFile> read_keepass_xml(std::string text, std::string file_name) {
  auto doc = xml::load(std::move(text), "KeePass XML");
  if (!doc) {
    return tl::unexpected(std::move(doc.error()));
  }
  std::vector<RawRow> rows;
  rows.push_back(text_cells({"Title", "UserName", "Password", "URL", "Notes", "Group", "Tags"}));
  const pugi::xml_node top = (*doc)->tree.document_element();
  pugi::xml_node start = xml::child_element(top, "Root");
  if (!start) {
    start = top;
  }
  const bool walked =
      xml::walk_elements(start, [&](const pugi::xml_node& node, const std::string& path, std::string& name) {
        if (xml::is_element(node, "Group")) {
          name = xml::text_of(xml::child_element(node, "Name"));
          return xml::Step::DescendNamed;
        }
        if (xml::is_element(node, "Entry")) {
          read_entry(node, path, rows);
        }
        return xml::Step::Skip;
      });
  if (!walked) return read_fail(ImportError::Kind::Parse, std::string(xml::kGroupPathTooLong));
  if (rows.size() == 1) {
    return read_fail(ImportError::Kind::Parse, "KeePass-Datei enthält keine Einträge");
  }
  return single_sheet_file(RawSheet{"KeePass", std::move(rows)}, std::move(file_name), "keepass_xml");
}

}  // namespace brisel::imports
