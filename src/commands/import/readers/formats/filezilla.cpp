// FileZilla server lists (sitemanager.xml and its exports): `Server`
// elements at any depth, grouped by `Folder` elements whose first text is
// the folder's name. Stored passwords are never read.
#include "commands/import/readers/formats/structured.hpp"
#include "commands/import/readers/formats/xml_load.hpp"
#include "commands/import/text_rules.hpp"

namespace brisel::imports {

namespace {

// Trimmed, so a child holding only blanks counts as empty in the checks on host, port and name.
std::string filezilla_child_text(const pugi::xml_node& n, std::string_view child) {
  return std::string(trim(xml::text_of(xml::child_element(n, child))));
}

// Any other value, an empty one included, is shown as FTP.
std::string_view protocol_cell(std::string_view number) {
  if (number == "1") {
    return "SFTP";
  }
  if (number == "3") {
    return "FTPS";
  }
  if (number == "4") {
    return "FTPES";
  }
  return "FTP";
}

}  // namespace

ReadResult<ParsedImportFile> read_filezilla_xml(std::string text, std::string file_name) {
  auto doc = xml::load(std::move(text), "FileZilla XML");
  if (!doc) {
    return tl::unexpected(std::move(doc.error()));
  }
  std::vector<RawRow> rows;
  // The header goes in first, so a row count of 1 after the walk means that no server was found.
  rows.push_back(text_cells({"Name", "Host", "Port", "Username", "Protocol", "Folder"}));
  const bool walked = xml::walk_elements(
      (*doc)->tree.document_element(), [&](const pugi::xml_node& node, const std::string& path, std::string& name) {
        if (xml::is_element(node, "Folder")) {
          // The name goes back through the callback's reference parameter, and DescendNamed tells
          // the walk to use it; servers receive the resulting group path as `path`.
          name = trim(xml::first_text_among_children(node));
          return xml::Step::DescendNamed;
        }
        if (!xml::is_element(node, "Server")) {
          return xml::Step::Descend;
        }
        std::string host = filezilla_child_text(node, "Host");
        // A server without a host gives no row, even if it has a name.
        if (host.empty()) {
          return xml::Step::Skip;
        }
        // Settled before the port, because the default port depends on it.
        const std::string_view protocol = protocol_cell(filezilla_child_text(node, "Protocol"));
        std::string port = filezilla_child_text(node, "Port");
        // A missing port and "0" both mean the default: 22 for SFTP and 21 for the rest, so an
        // FTPS entry without a port gets 21.
        if (port.empty() || port == "0") {
          port = protocol == "SFTP" ? "22" : "21";
        }
        std::string server_name = filezilla_child_text(node, "Name");
        if (server_name.empty()) {
          server_name = host;
        }
        // `host` is moved from here, so the fallback for an empty name has to copy it beforehand.
        rows.push_back(xml::text_row(std::move(server_name), std::move(host), std::move(port),
                                     filezilla_child_text(node, "User"), std::string(protocol), path));
        return xml::Step::Skip;
      });
  if (!walked) return read_fail(ImportError::Kind::Parse, std::string(xml::kGroupPathTooLong));
  if (rows.size() == 1) {
    return read_fail(ImportError::Kind::Parse, "FileZilla-Datei enthält keine Server");
  }
  return single_sheet_file(RawSheet{"FileZilla", std::move(rows)}, std::move(file_name), "filezilla");
}

}  // namespace brisel::imports
