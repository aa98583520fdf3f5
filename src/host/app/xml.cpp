// XMLDocument and XmlObject over pugixml, and their C++ face.
//
// A pugixml tree holds UTF-8; texts cross into code page 852 when they are
// read and out of it when they are set. Every element lives in some document:
// one loaded from a file, one made with XMLDocument():new(), or, for an
// element made with no parent, a document of its own. An element made and not
// yet attached waits under a nameless holder element of its document, which
// no path reaches and no save writes. Attaching within one document moves the
// element; attaching across documents copies it and moves every XmlObject
// that stands for a node of the copied subtree onto the copy, so the element
// stays usable through the values the caller holds, whichever order the tree
// is built in.

#include "host/app/xml.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <unordered_map>
#include <utility>

#include "host/app/internal.h"
#include "host/builtins/builtins.h"
#include "host/date/date.h"
#include "host/number/number.h"
#include "host/object/object.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/text/text.h"
#include "host/value/raise.h"

namespace lk::app::xml {

// Loads, queries, builds and saves XML for C++ callers and for the runtime's classes. A file
// passes through toUtf8 into a DocumentData, which owns the buffer and the pugixml tree; Node and
// Document share that data, so a Node keeps its tree alive. ElementObject wraps a Node and
// DocumentObject a Document, and lookups by path end in collect. XmlObjects placed on a node are
// enrolled with its document, because addChild needs that list to switch them over when it copies
// an element into another tree. render writes the tree out for save.
class ElementObject;

struct DocumentData {
  std::string buffer;  // what a loaded tree was parsed from, in place; declared first, so it outlives the tree
  pugi::xml_document doc;
  pugi::xml_node holder;  // made on first use
  // The XmlObjects standing for nodes of this document, so a move into another
  // document can carry them along. Expired ones are dropped now and then.
  std::vector<std::weak_ptr<ElementObject>> handles;
  size_t liveAtCompaction = 0;

  // The holder sits at the top level beside the real root element, so code that walks the
  // document's children has to skip it with isHolder.
  pugi::xml_node waitingRoom() {
    if (!holder) holder = doc.append_child(pugi::node_element);
    return holder;
  }
  // Before waitingRoom has run, holder is an empty node and would compare equal to another empty
  // node; the first test rules that out.
  bool isHolder(pugi::xml_node n) const { return holder && n == holder; }
  void enrol(const std::shared_ptr<ElementObject>& e);
};

// Converts between pugixml nodes and Nodes. A Node stores the bare internal pointer next to a
// shared reference to its document, and the pointer is valid only while that document lives.
struct Access {
  static Node make(std::shared_ptr<DocumentData> d, pugi::xml_node n) {
    Node r;
    r.doc_ = std::move(d);
    r.node_ = n.internal_object();
    return r;
  }
  static pugi::xml_node raw(const Node& n) { return pugi::xml_node(static_cast<pugi::xml_node_struct*>(n.node_)); }
  static const std::shared_ptr<DocumentData>& data(const Node& n) { return n.doc_; }
  static const std::shared_ptr<DocumentData>& data(const Document& d) { return d.doc_; }
  static std::string& error(Document& d) { return d.error_; }
};

namespace {

std::string to852(const char* utf8) { return text::utf8ToCp852(utf8); }

// The steps of a path: "/a/b/@c" gives a, b, @c (UTF-8). Empty steps are skipped.
std::vector<std::string> steps(std::string_view path852) {
  std::vector<std::string> out;
  size_t i = 0;
  // For "a/b", of size 3, i goes 0, 2, 4 and the loop ends. A path of slashes alone gives an empty
  // list, which the callers treat as no match.
  while (i <= path852.size()) {
    size_t end = path852.find('/', i);
    if (end == std::string_view::npos) end = path852.size();
    if (end > i) out.push_back(text::cp852ToUtf8(path852.substr(i, end - i)));
    i = end + 1;
  }
  return out;
}

// Appends, in document order, the elements reached from `n` by steps[i..end).
void collect(pugi::xml_node n, const std::vector<std::string>& s, size_t i, size_t end, std::vector<pugi::xml_node>& out) {
  // With no steps left, n itself is the match, so an empty range gives back the starting node.
  if (i == end) {
    out.push_back(n);
    return;
  }
  // Names are compared as UTF-8 bytes, so letter case counts. steps drops empty names, so the
  // nameless holder cannot match.
  const char* want = s[i].c_str();
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && std::strcmp(c.name(), want) == 0) collect(c, s, i + 1, end, out);
}

std::vector<Node> selectFrom(const std::shared_ptr<DocumentData>& d, pugi::xml_node from, std::string_view path) {
  std::vector<Node> out;
  if (!d || !from) return out;
  std::vector<std::string> s = steps(path);
  if (s.empty()) return out;
  std::vector<pugi::xml_node> found;
  collect(from, s, 0, s.size(), found);
  out.reserve(found.size());
  for (pugi::xml_node n : found) out.push_back(Access::make(d, n));
  return out;
}

// Joins the text and CDATA directly under the element and leaves nested elements out: for x, a
// child element holding y, then z, the result is "xz".
std::string ownText(pugi::xml_node n) {
  std::string own;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) own += c.value();
  return text::utf8ToCp852(own);
}

}  // namespace

// ---- Node ------------------------------------------------------------------

std::string Node::name() const { return to852(Access::raw(*this).name()); }

std::string Node::attribute(std::string_view name) const {
  pugi::xml_attribute a = Access::raw(*this).attribute(text::cp852ToUtf8(name).c_str());
  return a ? to852(a.value()) : std::string();
}

std::string Node::value() const { return ownText(Access::raw(*this)); }

std::vector<Node> Node::children() const {
  std::vector<Node> out;
  if (!doc_) return out;
  // The holder test matters when this is the document node, whose children include the holder.
  for (pugi::xml_node c = Access::raw(*this).first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && !doc_->isHolder(c)) out.push_back(Access::make(doc_, c));
  return out;
}

std::vector<Node> Node::select(std::string_view path) const { return selectFrom(doc_, Access::raw(*this), path); }

std::string Node::selectValue(std::string_view path) const {
  pugi::xml_node self = Access::raw(*this);
  if (!self) return {};
  std::vector<std::string> s = steps(path);
  if (s.empty()) return {};
  std::vector<pugi::xml_node> found;
  if (s.back().front() == '@') {
    // The last step is left out of the walk and read as an attribute name. For "@c" alone the
    // range is empty, so the node's own attribute is read. The first match that has the attribute
    // wins, even if an earlier one lacks it.
    collect(self, s, 0, s.size() - 1, found);
    const char* attr = s.back().c_str() + 1;
    for (pugi::xml_node n : found)
      if (pugi::xml_attribute a = n.attribute(attr)) return to852(a.value());
    return {};
  }
  collect(self, s, 0, s.size(), found);
  // Just the first match counts, even when its text is empty and a later one has some.
  return found.empty() ? std::string() : ownText(found.front());
}

// ---- Document ---------------------------------------------------------------

namespace {

// The encoding named in the XML declaration, lower-cased; "" when none is named.
std::string declaredEncoding(std::string_view body) {
  if (body.substr(0, 5) != "<?xml") return {};
  size_t end = body.find("?>");
  std::string_view decl = body.substr(0, end);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  // 8 is the length of "encoding". Blanks may stand on both sides of the "=", and the closing
  // quote must be of the same kind as the opening one.
  size_t i = at + 8;
  auto blanks = [&] {
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n')) ++i;
  };
  blanks();
  if (i >= decl.size() || decl[i] != '=') return {};
  ++i;
  blanks();
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  size_t close = decl.find(decl[i], i + 1);
  if (close == std::string_view::npos) return {};
  std::string name(decl.substr(i + 1, close - i - 1));
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Turns the file's bytes into UTF-8 in place, by its declared encoding (a
// byte-order mark says UTF-8); false for an encoding we cannot read.
bool toUtf8(std::string& body, std::string& encoding) {
  // The mark wins over whatever the declaration names, and is removed from the text handed to the
  // parser.
  if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    encoding = "utf-8";
    body.erase(0, 3);
    return true;
  }
  encoding = declaredEncoding(body);
  if (encoding.empty() || encoding == "utf-8" || encoding == "utf8") return true;
  if (encoding == "windows-1250" || encoding == "cp1250") body = text::ansiToUtf8(body);
  else if (encoding == "iso-8859-2" || encoding == "latin2") body = text::latin2ToUtf8(body);
  else if (encoding == "852" || encoding == "cp852" || encoding == "ibm852") body = text::cp852ToUtf8(body);
  else return false;
  return true;
}

}  // namespace

Document::Document() : doc_(std::make_shared<DocumentData>()) {}

bool Document::load(std::string_view path852) {
  // The old tree is let go first, so a failed load leaves an empty document and not the previous
  // one. Nodes taken from the earlier tree still hold their own reference to it.
  doc_ = std::make_shared<DocumentData>();
  missing_ = false;
  error_.clear();
  std::string path(path852);
  std::optional<std::string> posix = os::posixPath(path852, os::CodePage::Cp852);
  std::optional<std::string> content = posix ? os::readFile(*posix) : std::nullopt;
  if (!content) {
    // errno is picked up before the message is built, as the calls made for that could change it.
    int err = posix ? errno : ENOENT;
    missing_ = err == ENOENT || err == ENOTDIR;
    error_ = "Cannot read the XML file " + path + ": " + std::strerror(err);
    return false;
  }
  std::string encoding;
  if (!toUtf8(*content, encoding)) {
    error_ = "The XML file " + path + " declares the encoding " + text::utf8ToCp852(encoding) +
             ", which is not read (UTF-8, windows-1250, ISO-8859-2 and 852 are)";
    return false;
  }
  // Parsing goes into a separate document that replaces doc_ only on success, so callers do not
  // see a tree cut short by an error.
  auto fresh = std::make_shared<DocumentData>();
  // Parsed in place: the tree points into the buffer, which the document keeps.
  fresh->buffer = std::move(*content);
  // The encoding is stated outright, since the text may still carry a declaration naming the one
  // it had before toUtf8. parse_default drops comments, processing instructions and whitespace
  // between elements, so a later save does not write them.
  pugi::xml_parse_result r = fresh->doc.load_buffer_inplace(fresh->buffer.data(), fresh->buffer.size(),
                                                            pugi::parse_default, pugi::encoding_utf8);
  if (!r) {
    const std::string& text = fresh->buffer;
    size_t offset = std::min(size_t(r.offset), text.size());
    // Line and column count from 1, the column in bytes of the UTF-8 buffer. With a line break at
    // index 3 and offset 6, line is 2, lineStart is 4 and the column is 6 - 4 + 1 = 3.
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < offset; ++i)
      if (text[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    error_ = "The XML file " + path + " cannot be parsed: " + r.description() + " at line " + std::to_string(line) +
             ", column " + std::to_string(offset - lineStart + 1) + " (offset " + std::to_string(offset) + ")";
    return false;
  }
  doc_ = std::move(fresh);
  return true;
}

std::vector<Node> Document::select(std::string_view path) const { return selectFrom(doc_, doc_->doc, path); }

// ---- the classes by name ----------------------------------------------------

class ElementObject : public Object {
 public:
  explicit ElementObject(ClassDef* c) : Object(c) {}
  Node node;
};

class DocumentObject : public Object {
 public:
  explicit DocumentObject(ClassDef* c) : Object(c) {}
  Document doc;
};

// The object's node must be set before this call: the sweep drops entries whose node belongs to
// another document, and would drop the new one too.
void DocumentData::enrol(const std::shared_ptr<ElementObject>& e) {
  handles.push_back(e);
  // The limit grows with what the last sweep kept, which spreads its cost over many calls: the
  // first sweep comes at 64 entries, and if 40 survive, the next at 2 * 40 + 64 = 144.
  if (handles.size() < 2 * liveAtCompaction + 64) return;
  std::erase_if(handles, [this](const std::weak_ptr<ElementObject>& w) {
    auto h = w.lock();
    return !h || Access::data(h->node).get() != this;
  });
  liveAtCompaction = handles.size();
}

namespace {

Value wrap(Node n) {
  // Looked up once and kept. The class must be registered before the first wrap, as cls is used
  // untested.
  static ClassDef* const cls = findClass("XmlObject");
  std::shared_ptr<Object> obj = cls->allocate();
  auto e = std::static_pointer_cast<ElementObject>(obj);
  std::shared_ptr<DocumentData> d = Access::data(n);
  e->node = std::move(n);
  if (d) d->enrol(e);
  return Value(obj);
}

Value wrapAll(const std::vector<Node>& nodes) {
  std::vector<Value> items;
  items.reserve(nodes.size());
  for (const Node& n : nodes) items.push_back(wrap(n));
  return Value::array(std::move(items));
}

ElementObject& element(const Value& self) { return *nativeOf<ElementObject>(self); }
Document& document(const Value& self) { return nativeOf<DocumentObject>(self)->doc; }

// A value as the text written for it (852): numbers as STR shows them trimmed,
// dates as DTOS, logicals as .T./.F., NIL as "".
std::optional<std::string> asText(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil: return std::string();
    case Kind::Char: return v.str();
    case Kind::Num: return number::display(v.numInfo());
    case Kind::Date: return date::dtos(v.date());
    case Kind::Logic: return std::string(v.logic() ? ".T." : ".F.");
    // The remaining kinds have no text form here; the callers turn nullopt into an argument error.
    default: return std::nullopt;
  }
}

bool isName(const Value& v) { return v.isChar() && !v.str().empty(); }

// Moves the XmlObjects standing for nodes of `from`'s subtree (in document
// `src`) onto the matching nodes of its copy `to` (in document `dst`).
void carryHandles(const std::shared_ptr<DocumentData>& src, pugi::xml_node from, const std::shared_ptr<DocumentData>& dst,
                  pugi::xml_node to) {
  // wrap makes a new XmlObject on each call, so one node may have several, hence a list per node.
  // The strong references keep them from expiring during the walk.
  std::unordered_map<pugi::xml_node_struct*, std::vector<std::shared_ptr<ElementObject>>> held;
  for (const auto& w : src->handles)
    if (auto h = w.lock(); h && Access::data(h->node) == src) held[Access::raw(h->node).internal_object()].push_back(h);
  // Both trees are walked in step, which works because append_copy keeps the order of the
  // children. The explicit stack keeps a deep tree from using up the call stack, and the walk ends
  // early once held is empty.
  std::vector<std::pair<pugi::xml_node, pugi::xml_node>> todo{{from, to}};
  while (!todo.empty() && !held.empty()) {
    auto [a, b] = todo.back();
    todo.pop_back();
    if (auto it = held.find(a.internal_object()); it != held.end()) {
      for (const auto& h : it->second) {
        // The old entry in src stays until a sweep there removes it; until then the document test
        // above passes over it.
        h->node = Access::make(dst, b);
        dst->enrol(h);
      }
      held.erase(it);
    }
    for (pugi::xml_node x = a.first_child(), y = b.first_child(); x && y; x = x.next_sibling(), y = y.next_sibling())
      if (x.type() == pugi::node_element) todo.emplace_back(x, y);
  }
}

Value addChild(const Value& self, Args a) {
  ElementObject* child = nativeOf<ElementObject>(a[0]);
  pugi::xml_node parentNode = Access::raw(element(self).node);
  pugi::xml_node childNode = child ? Access::raw(child->node) : pugi::xml_node();
  // Besides other values, this turns away the document node that getRootElement gives.
  if (!childNode || childNode.type() != pugi::node_element)
    return argError("XMLOBJECT:ADDCHILD", a, "expects an element");
  std::shared_ptr<DocumentData> dst = Access::data(element(self).node);
  // Held by value on purpose: carryHandles points child->node at the other document, which may
  // drop the last other reference to this one, and waitingRoom is still called on it afterwards.
  std::shared_ptr<DocumentData> src = Access::data(child->node);
  if (dst == src) {
    // append_move takes the element from its old parent, or from the holder, and puts it last
    // under the new one. It gives an empty node when the target is the element itself or lies
    // inside it.
    if (!parentNode.append_move(childNode)) return argError("XMLOBJECT:ADDCHILD", a, "cannot put an element inside itself");
    return a[0];
  }
  pugi::xml_node copy = parentNode.append_copy(childNode);
  if (!copy) return argError("XMLOBJECT:ADDCHILD", a, "cannot add an element here");
  carryHandles(src, childNode, dst, copy);
  // The original leaves its old parent; C++ Nodes still on it stay valid.
  src->waitingRoom().append_move(childNode);
  // The caller's object now stands for the copy, since carryHandles has switched its node.
  return a[0];
}

Value setAttribute(pugi::xml_node n, const std::string& name852, const std::string& value852) {
  std::string name = text::cp852ToUtf8(name852);
  pugi::xml_attribute attr = n.attribute(name.c_str());
  if (!attr) attr = n.append_attribute(name.c_str());
  // append_attribute gives an empty attribute on a node that can have none, such as the document
  // node; the callers turn this false into an argument error.
  if (!attr) return Value(false);
  attr.set_value(text::cp852ToUtf8(value852).c_str());
  return Value(true);
}

Value raiseSave(const std::string& path852, int err, Document& d) {
  // Stored before raising, so that lastError already has the text while the error block runs.
  Access::error(d) = "Cannot write the XML file " + path852 + ": " + std::strerror(err);
  return raiseFileWrite("XMLDOCUMENT", "Cannot write the XML file " + path852, path852, err, false);
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

std::string render(const DocumentData& d, bool indent) {
  StringWriter w;
  // The output is UTF-8 whatever encoding the file was loaded from, so the declaration is written
  // here. A declaration node in the tree is skipped below, because a second one would make the
  // file malformed.
  w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  for (pugi::xml_node c = d.doc.first_child(); c; c = c.next_sibling()) {
    if (d.isHolder(c) || c.type() == pugi::node_declaration) continue;
    c.print(w, "  ", indent ? pugi::format_indent : pugi::format_raw, pugi::encoding_utf8);
    // With format_indent, print ends the node with a line break itself; with format_raw it does
    // not.
    if (!indent) w.out += '\n';
  }
  return w.out;
}

void defineAll() {
  defineClass("XmlObject")
      .native<ElementObject>()
      .method("init", [](const Value& self, Args a) -> Value {
        if (!isName(a[1])) return argError("XMLOBJECT:NEW", a, "expects the element's name");
        std::optional<std::string> content = asText(a[2]);
        if (!content) return argError("XMLOBJECT:NEW", a, "expects the text as a text, number, date or logical");
        std::shared_ptr<DocumentData> home;
        // The first argument only picks the document in which the new element lives; the element
        // is not a child of it until addChild is called. Given neither an XmlObject nor an
        // XMLDocument, it gets a document of its own.
        if (auto* p = nativeOf<ElementObject>(a[0])) home = Access::data(p->node);
        else if (auto* d = nativeOf<DocumentObject>(a[0])) home = Access::data(d->doc);
        if (!home) home = std::make_shared<DocumentData>();
        pugi::xml_node n = home->waitingRoom().append_child(text::cp852ToUtf8(a[1].str()).c_str());
        // Empty text makes no text node. Characters such as "&" go in as they are, and pugixml
        // escapes them when printing.
        if (!content->empty()) n.append_child(pugi::node_pcdata).set_value(text::cp852ToUtf8(*content).c_str());
        auto e = std::static_pointer_cast<ElementObject>(self.object());
        e->node = Access::make(home, n);
        home->enrol(e);
        return self;
      })
      .method("getAtribute", [](const Value& self, Args a) -> Value {
        if (!a[0].isChar()) return argError("XMLOBJECT:GETATRIBUTE", a, "expects the attribute's name");
        return Value(element(self).node.attribute(a[0].str()));
      })
      .method("setAtribute", [](const Value& self, Args a) -> Value {
        if (!isName(a[0])) return argError("XMLOBJECT:SETATRIBUTE", a, "expects the attribute's name");
        std::optional<std::string> v = asText(a[1]);
        if (!v) return argError("XMLOBJECT:SETATRIBUTE", a, "expects a text, number, date or logical value");
        if (!setAttribute(Access::raw(element(self).node), a[0].str(), *v).logic())
          return argError("XMLOBJECT:SETATRIBUTE", a, "a document has no attributes");
        return self;
      })
      .method("setAtributes", [](const Value& self, Args a) -> Value {
        const char* op = "XMLOBJECT:SETATRIBUTES";
        if (!a[0].isArray()) return argError(op, a, "expects a list of {name, value} pairs");
        // The pairs are all checked and converted before the first is set, so a bad one leaves the
        // element as it was. When a name occurs twice, the later value wins.
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const Value& p : a[0].arr()->items) {
          std::optional<std::string> v;
          if (p.isArray() && p.arr()->size() >= 2 && isName(p.arr()->items[0])) v = asText(p.arr()->items[1]);
          if (!v) return argError(op, a, "expects a list of {name, value} pairs");
          pairs.emplace_back(p.arr()->items[0].str(), std::move(*v));
        }
        pugi::xml_node n = Access::raw(element(self).node);
        for (const auto& [name, value] : pairs)
          if (!setAttribute(n, name, value).logic()) return argError(op, a, "a document has no attributes");
        return self;
      })
      .method("addChild", addChild)
      .method("getValue", [](const Value& self, Args) -> Value { return Value(element(self).node.value()); })
      .method("getName", [](const Value& self, Args) -> Value { return Value(element(self).node.name()); })
      .method("getChild", [](const Value& self, Args a) -> Value {
        if (!a[0].isChar()) return argError("XMLOBJECT:GETCHILD", a, "expects the element's name");
        std::string want = text::cp852ToUtf8(a[0].str());
        const Node& n = element(self).node;
        const auto& d = Access::data(n);
        // Unlike a path step, the name may be "" here, which would match the holder when this is
        // the document node; isHolder keeps it out.
        for (pugi::xml_node c = Access::raw(n).first_child(); c; c = c.next_sibling())
          if (c.type() == pugi::node_element && !d->isHolder(c) && want == c.name()) return wrap(Access::make(d, c));
        return Value();
      })
      .method("getChildList", [](const Value& self, Args) -> Value { return wrapAll(element(self).node.children()); })
      .method("select", [](const Value& self, Args a) -> Value {
        if (!a[0].isChar()) return argError("XMLOBJECT:SELECT", a, "expects a path");
        return wrapAll(element(self).node.select(a[0].str()));
      })
      .method("selectValue", [](const Value& self, Args a) -> Value {
        if (!a[0].isChar()) return argError("XMLOBJECT:SELECTVALUE", a, "expects a path");
        return Value(element(self).node.selectValue(a[0].str()));
      });

  defineClass("XMLDocument")
      .native<DocumentObject>()
      .var("indent", false)
      .method("load", [](const Value& self, Args a) -> Value {
        if (!a[0].isChar()) return argError("XMLDOCUMENT:LOAD", a, "expects the file's path");
        return Value(document(self).load(a[0].str()));
      })
      .method("select", [](const Value& self, Args a) -> Value {
        if (!a[0].isChar()) return argError("XMLDOCUMENT:SELECT", a, "expects a path");
        return wrapAll(document(self).select(a[0].str()));
      })
      .method("getRootElement", [](const Value& self, Args) -> Value {
        const auto& d = Access::data(document(self));
        // Gives the document node, the parent of the top element: getChild on it finds the top
        // element, and addChild on it adds one at the top level.
        return wrap(Access::make(d, d->doc));
      })
      .method("lastError", [](const Value& self, Args) -> Value { return Value(document(self).error()); })
      .method("save", [](const Value& self, Args a) -> Value {
        if (!a[1].isChar() || a[1].str().empty()) return argError("XMLDOCUMENT:SAVE", a, "expects the file's path");
        Document& d = document(self);
        bool indent = send(self, "indent").logicOr(false);
        // The whole text is rendered in memory before the file is touched.
        std::string content = render(*Access::data(d), indent);
        const std::string& path = a[1].str();
        std::optional<std::string> posix = os::posixPath(path, os::CodePage::Cp852);
        if (!posix) return raiseSave(path, ENOENT, d);
        // A file that is replaced keeps its permissions: a private one stays private.
        unsigned mode = os::fileMode(*posix).value_or(0644u);
        if (!os::writeFileAtomic(*posix, content, true, mode)) return raiseSave(path, errno, d);
        // A successful save also clears the message an earlier load or save left behind.
        Access::error(d).clear();
        return Value(true);
      });
}

}  // namespace

void defineXml() {
  static std::once_flag once;
  std::call_once(once, defineAll);
}

}  // namespace lk::app::xml
