#pragma once
// The host's XML classes, over pugixml.
//
//   XMLDocument (names ignore case, so also XmlDocument)   new(); load(path) → .T. when the file was read
//       and parsed, .F. for a missing or unparsable file (lastError() then says
//       why); select(path) → the elements an absolute path matches, in document
//       order; getRootElement() → the node under which the top element is
//       added; member indent; save(NIL, path) writes the document.
//   XmlObject                        new(parent or NIL, name[, text]) → a new
//       element, attached to nothing (addChild attaches it); getAtribute(name),
//       setAtribute(name, value), setAtributes({{name, value}, …}),
//       addChild(element) → the element, getValue(), getName(), getChild(name),
//       getChildList(), select(path), selectValue(path).
//
// Paths are the plain form the library writes: "/a/b" from the document (or,
// on an element, from the element: its children named a, their children
// named b), optionally ending in "/@attr" for selectValue. No other XPath.
//
// Texts are code page 852 in the runtime. Load honours the declared encoding
// (UTF-8 when none is declared; windows-1250, ISO-8859-2 and 852 are
// converted before parsing); save writes UTF-8, indented when `indent` is
// set, through a temporary file and a rename, and raises when it cannot. An
// element's value is its own text (its text and CDATA children), never its
// child elements' text. Numbers, dates and logicals given as texts or
// attribute values are written so that VAL, STOD and ".T." read them back:
// a number as STR would show it trimmed, a date as DTOS, a logical as .T./.F.
//
// An element made with new waits in its parent's document (or, with no parent,
// in one of its own) until addChild attaches it; XmlObject values keep
// working on an element after it is attached, in whichever order a tree is
// built, also when attaching carries it into another document.
//
// Library code that reads many elements uses the C++ face below instead of
// messages: Node is a cheap handle that keeps its document alive. A Node on an
// element that addChild later carries into another document keeps showing
// the element as it was before the move.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/value/value.h"

namespace lk::app::xml {

struct DocumentData;

class Node {
 public:
  Node() = default;
  bool valid() const { return node_ != nullptr; }
  std::string name() const;                                 // 852
  std::string attribute(std::string_view name) const;       // 852; "" when absent
  std::string value() const;                                // 852; own text only
  std::vector<Node> children() const;                       // child elements, in order
  std::vector<Node> select(std::string_view path) const;    // relative "/a/b"
  std::string selectValue(std::string_view path) const;     // relative, ending "/@attr"; "" when none

 private:
  friend struct Access;
  std::shared_ptr<DocumentData> doc_;
  void* node_ = nullptr;  // pugi::xml_node_struct*
};

class Document {
 public:
  Document();
  // Reads and parses the file (a path in the runtime's form, 852). False for
  // a missing or unparsable file; error() then holds the reason.
  bool load(std::string_view path852);
  bool missing() const { return missing_; }
  const std::string& error() const { return error_; }
  // The elements an absolute path ("/xdl/table") matches, in document order.
  std::vector<Node> select(std::string_view path) const;

 private:
  friend struct Access;
  std::shared_ptr<DocumentData> doc_;
  bool missing_ = false;
  std::string error_;
};

// Defines XMLDocument, XmlDocument and XmlObject. Idempotent.
void defineXml();

}  // namespace lk::app::xml
