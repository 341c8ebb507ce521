#pragma once
// The XML rules the KeePass, mRemoteNG and FileZilla readers share.
//
// Loading: the whole text is parsed in place into a read-only pugixml tree (UTF-8;
// comments and processing instructions kept as nodes so "the first child"
// means what it says; white-space-only text kept where it is an element's
// only child). The document type
// declaration is parsed so that it can be checked: one whose internal subset
// holds any markup declaration ("<!" between its brackets) is refused, so no
// entity a file declares is ever expanded. pugixml resolves only the five
// predefined entities and character references; it never reads an external
// DTD.
//
// Names: elements and attributes are matched on their local name (any
// namespace prefix dropped), case-sensitively.
//
// Walking: folders and groups nest as deep as the file likes, so the walk
// keeps its own stack and one shared path text (each level appends "/name"
// and truncates again on the way out): a file of a million nested groups
// costs memory linear in its size and no call stack.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "commands/import/model.hpp"

namespace brisel::imports::xml {

// The tree costs tens of bytes per node and attribute, many times the few
// bytes of text each can take ("<a/>"): what pugixml allocates while it
// loads a text is tallied, and past this the text is refused with
// kTreeTooLarge. A KeePass export of 100,000 entries (96 MB) takes 293 MB.
inline constexpr std::size_t kMaxTreeBytes = std::size_t{320} << 20;
inline constexpr std::string_view kTreeTooLarge = "Datei zu groß: die XML-Struktur braucht mehr als 320 MB Speicher";

// A tree parsed in place: its names and texts lie in `text`, which it keeps.
struct Document {
  std::string text;
  pugi::xml_document tree;
};

// The parsed tree, or Parse "{label}: {description}". The text is taken
// and parsed in place, so a large export is not held twice.
ReadResult<std::unique_ptr<Document>> load(std::string text, std::string_view label);

std::string_view local_name(const char* qualified);
inline std::string_view local_name(const pugi::xml_node& n) { return local_name(n.name()); }
inline bool is_element(const pugi::xml_node& n, std::string_view name) {
  return n.type() == pugi::node_element && local_name(n) == name;
}
// The first child element of that local name, or a null node.
pugi::xml_node child_element(const pugi::xml_node& n, std::string_view name);
// The first attribute of that local name, or a null attribute.
pugi::xml_attribute attribute(const pugi::xml_node& n, std::string_view name);
inline std::string attribute_text(const pugi::xml_node& n, std::string_view name) {
  return attribute(n, name).value();
}

// The element's text: its first child when that is character data (text and
// CDATA directly after it joined, as one text node of the document); empty
// when it has no children or its first child is not text.
std::string text_of(const pugi::xml_node& n);
// The text of the first character-data child, other children passed over.
std::string first_text_among_children(const pugi::xml_node& n);

// What the walk does with one element.
enum class Step {
  Skip,          // not descended into
  Descend,       // its children are walked with the same path
  DescendNamed,  // its children are walked with the path extended by a name
};

// The longest path of group names an entry carries: every entry holds its
// path, so deep nesting of long names would cost depth squared times their
// length. A file past it is refused with this text.
inline constexpr std::size_t kMaxGroupPathBytes = 4096;
inline constexpr std::string_view kGroupPathTooLong = "Datei zu groß: Gruppenpfad länger als 4.096 Bytes";

// Walks the child elements of `start` in document order. `visit(element,
// path, name)` answers a Step; for DescendNamed it puts the level's name
// into `name` (cleared before each call). The path of a level is the name
// alone below the empty path, else the path, "/" and the name. False, the
// walk ended there, when a path grows past kMaxGroupPathBytes.
template <class Visit>
[[nodiscard]] bool walk_elements(const pugi::xml_node& start, Visit&& visit) {
  struct Level {
    pugi::xml_node next;
    std::size_t path_size;
  };
  std::string path;
  std::string name;
  std::vector<Level> stack{{start.first_child(), 0}};
  while (!stack.empty()) {
    const pugi::xml_node node = stack.back().next;
    if (!node) {
      stack.pop_back();
      if (!stack.empty()) {
        path.resize(stack.back().path_size);
      }
      continue;
    }
    stack.back().next = node.next_sibling();
    if (node.type() != pugi::node_element) {
      continue;
    }
    name.clear();
    const Step step = visit(node, std::as_const(path), name);
    if (step == Step::Skip) {
      continue;
    }
    if (step == Step::DescendNamed) {
      if (!path.empty()) {
        path += '/';
      }
      path += name;
      if (path.size() > kMaxGroupPathBytes) return false;
    }
    stack.push_back({node.first_child(), path.size()});
  }
  return true;
}

// A row of Text cells, the texts moved in.
template <class... Texts>
RawRow text_row(Texts&&... texts) {
  RawRow row;
  row.reserve(sizeof...(texts));
  (row.push_back(CellValue::text(std::string(std::forward<Texts>(texts)))), ...);
  return row;
}

}  // namespace brisel::imports::xml
