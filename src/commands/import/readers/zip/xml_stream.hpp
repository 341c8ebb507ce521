#pragma once
// An XML part of an archive read as a stream of nodes (those libxml2's
// xmlTextReader gives), fed from the entry as it decompresses, so a sheet
// part of any size is walked in bounded memory.
//
// Safety: no network, no DTD loading, no entity substitution; a document
// type declaration is refused before the parser sees it (no part of a
// workbook has one, and its internal subset is where entity bombs live).
// A text node is at most libxml2's normal 10 MB; longer text is an error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/import/readers/zip/zip_archive.hpp"
#include "result.hpp"

namespace brisel::imports::zip {

class XmlStream {
 public:
  // libxml2's xmlReaderTypes values, named.
  enum class Node : int {
    None = 0,
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    EntityReference = 5,
    ProcessingInstruction = 7,
    Comment = 8,
    DocumentType = 10,
    Whitespace = 13,
    SignificantWhitespace = 14,
    EndElement = 15,
  };

  ~XmlStream();
  XmlStream(XmlStream&&) noexcept;
  XmlStream& operator=(XmlStream&&) noexcept;

  // Takes the entry; nothing is read until `next`.
  static Result<XmlStream> open(std::unique_ptr<EntryStream> entry);
  // The same over bytes in memory (tests, fuzz targets).
  static Result<XmlStream> open_memory(std::string bytes);

  // Moves to the next node: false at the end of the document; the error
  // text for malformed XML or a failing entry (its own text, e.g. the bound).
  Result<bool> next();

  // The current node, valid until the next call of `next`.
  Node node() const { return at_.node; }
  int depth() const { return at_.depth; }
  bool is_empty_element() const { return at_.empty; }
  // The current node's local name and namespace URI ("" when none).
  std::string_view local_name() const { return at_.name; }
  std::string_view namespace_uri() const { return at_.uri; }
  // A text, CDATA or whitespace node's text.
  std::string_view value() const { return at_.value; }
  // An attribute of the current element by qualified name as written
  // ("r", "table:number-columns-repeated"), or by local name and namespace.
  std::optional<std::string> attribute(const char* qualified_name) const;
  std::optional<std::string> attribute_ns(const char* local_name, const char* namespace_uri) const;
  // The same into `out`, reusing its buffer (no allocation per lookup for
  // the readers' per-cell attributes); false, with `out` empty, when the
  // attribute is absent. `name` is one without a prefix.
  bool attribute_into(const char* name, std::string& out) const;
  bool attribute_ns_into(const char* local_name, const char* namespace_uri, std::string& out) const;
  // The same as a view, valid until the next call of `next`.
  std::optional<std::string_view> attribute_view(const char* name) const;
  // The concatenated text inside the current element (its descendants'
  // text), leaving the stream on the element's end.
  Result<std::string> element_text();
  // Skips the current element's content, leaving the stream on its end.
  Status skip_element();

 private:
  struct Impl;
  // The node the stream is on, read out of the queue once per step: the
  // sheet loops ask for it several times per node.
  struct At {
    Node node = Node::None;
    int depth = 0;
    bool empty = false;
    std::string_view name, uri, value;
  };
  explicit XmlStream(std::unique_ptr<Impl> impl);
  void take_current();
  std::unique_ptr<Impl> impl_;
  At at_;
};

}  // namespace brisel::imports::zip
