// mRemoteNG connection files: a tree of `Node` elements, "Container" nodes
// naming folders and "Connection" nodes giving one row each. The file's
// (encrypted) passwords are never read.
#include <fmt/format.h>

#include "commands/import/readers/formats/structured.hpp"
#include "commands/import/readers/formats/xml_load.hpp"

namespace brisel::imports {

ReadResult<ParsedImportFile> read_mremoteng_xml(std::string text, std::string file_name) {
  // The text is moved in because the parser works inside that buffer, so nodes and attribute
  // values point into it. The document must stay alive until the last row has been built.
  auto doc = xml::load(std::move(text), "mRemoteNG XML");
  if (!doc) {
    return tl::unexpected(std::move(doc.error()));
  }
  std::vector<RawRow> rows;
  rows.push_back(text_cells({"Name", "Hostname", "Port", "Username", "Protocol", "Description", "Folder"}));
  std::size_t skipped = 0;
  const bool walked = xml::walk_elements((*doc)->tree.document_element(), [&](const pugi::xml_node& node,
                                                                              const std::string& path,
                                                                              std::string& name) {
    if (!xml::is_element(node, "Node")) {
      return xml::Step::Skip;
    }
    // A missing Type reads as an empty string and so takes the same way as an unknown type below.
    const std::string_view type = xml::attribute(node, "Type").value();
    if (type == "Container") {
      // The name set here extends the path that the nodes below this folder receive.
      name = xml::attribute_text(node, "Name");
      return xml::Step::DescendNamed;
    }
    // The children of such a node are still visited, but it adds no folder to their path.
    if (type != "Connection") {
      return xml::Step::Descend;
    }
    std::string conn_name = xml::attribute_text(node, "Name");
    std::string host = xml::attribute_text(node, "Hostname");
    // Either text is enough: a node named "db1" with no Hostname still gives a row.
    if (conn_name.empty() && host.empty()) {
      ++skipped;
      return xml::Step::Skip;
    }
    // The attribute is kept rather than its text so that absence can be told from emptiness: no
    // Protocol gives "RDP", while Protocol="" gives an empty cell. In the same way an empty Descr
    // still keeps Description from being looked up.
    const pugi::xml_attribute protocol = xml::attribute(node, "Protocol");
    pugi::xml_attribute descr = xml::attribute(node, "Descr");
    if (!descr) {
      descr = xml::attribute(node, "Description");
    }
    // The cells must keep the order of the header row pushed above.
    rows.push_back(xml::text_row(std::move(conn_name), std::move(host), xml::attribute_text(node, "Port"),
                                  xml::attribute_text(node, "Username"), protocol ? protocol.value() : "RDP",
                                  descr.value(), path));
    return xml::Step::Skip;
  });
  if (!walked) return read_fail(ImportError::Kind::Parse, std::string(xml::kGroupPathTooLong));
  // The header is always the first row, so a size of 1 means no connection was kept. A file whose
  // connections were all skipped ends here with the error, not with the warning below.
  if (rows.size() == 1) {
    return read_fail(ImportError::Kind::Parse, "E_PARSE: mRemoteNG file contains no connections");
  }
  ParsedImportFile out = single_sheet_file(RawSheet{"mRemoteNG", std::move(rows)}, std::move(file_name), "mremoteng");
  if (skipped > 0) {
    out.warnings.push_back(
        fmt::format("E_PARSE: mRemoteNG: {} connection node(s) skipped (missing name and hostname)", skipped));
  }
  return out;
}

}  // namespace brisel::imports
