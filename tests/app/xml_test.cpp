/*
 * Drives the XML reader and writer from two sides: the C++ Document and Node classes, and the
 * XmlDocument and XmlObject messages a program sends. Files are written to a temporary folder in a
 * chosen encoding, loaded and queried by path, or trees are built element by element and compared
 * with the exact text a save leaves. Creating an element with a parent does not place it; addChild
 * does, and it moves an element already placed elsewhere. Several cases pass values through public
 * variables, because evaluated expressions reach them by name.
 */
#include "host/app/xml.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/support.h"
#include "host/text/text.h"
#include "os/os_support.h"

using lk::Value;
using lktest::eval;
using lktest::failure;
using lktest::show;
namespace xml = lk::app::xml;

namespace {

// UTF-8 text in another character set, for fixtures in the encodings files declare.
std::string recode(const std::string& utf8, const char* charset) {
  // iconv_open takes the target charset first; one it does not know gives the -1 checked here.
  iconv_t cd = iconv_open(charset, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
  // Four bytes per input byte is more than these charsets need, so the conversion cannot stop for
  // lack of room.
  std::string out(utf8.size() * 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = out.data();
  size_t outLeft = out.size();
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), size_t(-1)) << charset;
  iconv_close(cd);
  // iconv counts outLeft down as it writes, so the difference is the length really used: 10 input
  // bytes give a 40-byte buffer, and with 33 left over the result is 7 bytes.
  out.resize(out.size() - outLeft);
  return out;
}

// The XML classes give and take CP852, while this file's literals, eval and show work in UTF-8. A
// forgotten conversion shows up only in texts with letters outside ASCII.
std::string u8(const std::string& s852) { return lk::text::cp852ToUtf8(s852); }
std::string c852(const std::string& utf8) { return lk::text::utf8ToCp852(utf8); }

// A dictionary-like file: Polish letters in attributes and texts, an index
// whose own text is empty while its children have text, one with its own text.
const char* const kBody = R"(
<xdl>
  <table name="Księgi" description="Źródło ąś ŚĄŹ">
    <structure extends="BAZA">
      <column type="C" length="10">NAZWĘ</column>
      <column type="D">DATA</column>
    </structure>
    <index order="1">
      <dbf>UPPER(NAZWA)</dbf>
      <sql createIndex="false">NAZWA</sql>
    </index>
    <index order="2">DTOS(DATA)</index>
    <data provider="" load="true"/>
  </table>
  <table name="Drugi"><mixed>own <b>child</b>more<![CDATA[ & <raw>]]></mixed></table>
</xdl>
)";

class XmlTest : public lktest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    lk::app::registerApp();
  }
  std::string write(const std::string& name, const std::string& content) {
    lktest::writeText(dir / name, content);
    return dir / name;
  }
  // Sets a public variable for the expressions of a test.
  static void let(const char* name, Value v) { lk::memvar::setPublic(name, std::move(v)); }
  static Value newDocument() { return eval("XmlDocument():new()"); }
  // Runs the class's new with parent, name and text. The name is converted here but the text is
  // passed as given, so a caller with Polish text converts it first. Naming a parent does not
  // attach the element; that takes addChild.
  static Value element(const std::string& name, Value parent = {}, Value text = {}) {
    return lk::send(lk::classObject("XmlObject"), "new", {std::move(parent), Value(c852(name)), std::move(text)});
  }
  static std::vector<std::string> names(const Value& list) {
    std::vector<std::string> out;
    for (const Value& e : list.arr()->items) out.push_back(u8(lk::send(e, "getName").str()));
    return out;
  }
  // What saving the document writes.
  std::string saved(const Value& doc, bool indent = false) {
    // indent is set on each call, so one document can be saved both ways in turn; the same
    // saved.xml is replaced each time.
    lk::assignMember(doc, "indent", indent);
    std::string path = dir / "saved.xml";
    lk::send(doc, "save", {Value(), Value(c852(path))});
    return lktest::readText(path);
  }
  lktest::TempFolder dir;
};

TEST_F(XmlTest, ReadsFilesInEveryDeclaredEncoding) {
  struct {
    const char* declared;  // nullptr: no declaration
    const char* charset;   // the bytes of the file
    bool bom;
  } cases[] = {
      {nullptr, "UTF-8", false},   {nullptr, "UTF-8", true},          {"UTF-8", "UTF-8", false},
      {"windows-1250", "CP1250", false}, {"WINDOWS-1250", "CP1250", false}, {"cp1250", "CP1250", false},
      {"ISO-8859-2", "ISO-8859-2", false}, {"latin2", "ISO-8859-2", false}, {"852", "CP852", false},
      {"IBM852", "CP852", false},
  };
  for (const auto& c : cases) {
    std::string label = std::string(c.declared ? c.declared : "none") + (c.bom ? " with BOM" : "");
    // The declaration has to open the file, so it goes ahead of kBody, which begins with a line
    // break.
    std::string text = c.declared ? std::string("<?xml version=\"1.0\" encoding=\"") + c.declared + "\"?>" : "";
    text += kBody;
    // The byte order mark is put on after recoding, since its three bytes must reach the file
    // unchanged.
    std::string path = write("enc.xml", (c.bom ? "\xEF\xBB\xBF" : "") + recode(text, c.charset));
    xml::Document d;
    ASSERT_TRUE(d.load(c852(path))) << label << ": " << d.error();
    std::vector<xml::Node> tables = d.select("/xdl/table");
    ASSERT_EQ(tables.size(), 2u) << label;
    EXPECT_EQ(u8(tables[0].attribute("name")), "Księgi") << label;
    EXPECT_EQ(u8(tables[0].attribute("description")), "Źródło ąś ŚĄŹ") << label;
    EXPECT_EQ(u8(tables[0].select("/structure/column")[0].value()), "NAZWĘ") << label;

    // Saved again, the file is UTF-8 whatever it was read from.
    Value doc = newDocument();
    ASSERT_TRUE(lk::send(doc, "load", {Value(c852(path))}).logic()) << label;
    std::string out = saved(doc);
    EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << label << out;
    EXPECT_NE(out.find("description=\"Źródło ąś ŚĄŹ\""), std::string::npos) << label << out;
  }
}

TEST_F(XmlTest, PathsAttributesAndOwnText) {
  std::string path = write("x.xml", kBody);
  xml::Document d;
  ASSERT_TRUE(d.load(c852(path))) << d.error();
  xml::Node table = d.select("/xdl/table")[0];
  std::vector<xml::Node> indexes = table.select("/index");
  ASSERT_EQ(indexes.size(), 2u);
  // Own text leaves out what child elements hold: for mixed it joins the pieces around the child,
  // CDATA included, and drops the word child. selectValue gives an attribute when the path ends in
  // @name and otherwise the element's text. With several matches the first counts, here order 1 of
  // the two indexes. A missing element or attribute reads as an empty text, just like an empty
  // attribute.
  struct {
    const char* what;
    std::string got, want;
  } cases[] = {
      // An index keyed by its children has no text of its own.
      {"index with children", indexes[0].value(), ""},
      {"index with own text", indexes[1].value(), "DTOS(DATA)"},
      {"mixed content", d.select("/xdl/table/mixed")[0].value(), "own more & <raw>"},
      {"relative attribute", table.selectValue("/structure/@extends"), "BAZA"},
      {"deeper attribute", table.selectValue("/index/sql/@createIndex"), "false"},
      {"first match that has it", table.selectValue("/index/@order"), "1"},
      {"empty attribute", table.selectValue("/data/@provider"), ""},
      {"no such element", table.selectValue("/nothing/@x"), ""},
      {"no such attribute", table.selectValue("/data/@nothing"), ""},
      {"own attribute", table.selectValue("/@name"), c852("Księgi")},
      {"absent attribute", table.attribute("nothing"), ""},
      {"element by path", table.selectValue("/index/dbf"), "UPPER(NAZWA)"},
      {"name", table.name(), "table"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  EXPECT_EQ(table.select("/structure/column").size(), 2u);
  EXPECT_EQ(table.select("/column").size(), 0u);  // relative to the element: its children only
  EXPECT_EQ(d.select("/table").size(), 0u);       // absolute: from the document
  EXPECT_EQ(d.select("/xdl/table/structure/column").size(), 2u);
  std::vector<std::string> children;
  for (const xml::Node& n : table.children()) children.push_back(n.name());
  EXPECT_EQ(children, (std::vector<std::string>{"structure", "index", "index", "data"}));

  // The messages give what the C++ face gives.
  Value doc = newDocument();
  // The second half repeats the queries as messages, where arrays count from 1: [1] here is the
  // node that select gave at index 0 above.
  lk::send(doc, "load", {Value(c852(path))});
  let("oDoc", doc);
  EXPECT_EQ(show("LEN(oDoc:select('/xdl/table'))"), "2");
  EXPECT_EQ(show("LEN(oDoc:select('/xdl/nothing'))"), "0");
  EXPECT_EQ(show("oDoc:select('/xdl/table')[1]:getAtribute('description')"), "Źródło ąś ŚĄŹ");
  EXPECT_EQ(show("oDoc:select('/xdl/table')[1]:select('/index')[1]:getValue()"), "");
  EXPECT_EQ(show("oDoc:select('/xdl/table')[1]:select('/index')[2]:getValue()"), "DTOS(DATA)");
  EXPECT_EQ(show("oDoc:select('/xdl/table')[1]:selectValue('/structure/@extends')"), "BAZA");
  EXPECT_EQ(show("oDoc:select('/xdl/table')[1]:getChild('structure'):getChildList()[1]:getValue()"), "NAZWĘ");
  EXPECT_EQ(show("VALTYPE(oDoc:select('/xdl/table')[1]:getChild('nothing'))"), "U");
  EXPECT_EQ(names(eval("oDoc:select('/xdl/table')[1]:getChildList()")),
            (std::vector<std::string>{"structure", "index", "index", "data"}));
}

TEST_F(XmlTest, MissingUnparsableOrUnknownEncodingLoadsNothing) {
  std::string good = write("good.xml", kBody);
  // missing tells a file that could not be read from one that could not be parsed, so the empty
  // file, which does exist, has it false.
  struct {
    const char* what;
    std::string path;
    const char* message;  // a part of lastError
    bool missing;
  } cases[] = {
      {"missing file", dir / "none.xml", "Cannot read", true},
      {"missing folder", dir / "none/x.xml", "Cannot read", true},
      {"mismatched tags", write("bad.xml", "<a>\n<b></a>"), "Start-end tags mismatch at line 2", false},
      {"empty file", write("empty.xml", ""), "No document element found", false},
      {"unknown encoding", write("koi.xml", "<?xml version='1.0' encoding='KOI8-R'?><a/>"), "koi8-r", false},
  };
  for (const auto& c : cases) {
    xml::Document d;
    EXPECT_FALSE(d.load(c852(c.path))) << c.what;
    EXPECT_NE(d.error().find(c.message), std::string::npos) << c.what << ": " << d.error();
    EXPECT_EQ(d.missing(), c.missing) << c.what;
    EXPECT_TRUE(d.select("/xdl/table").empty()) << c.what;

    // Through the messages: .F., the reason kept, and nothing of an earlier load left.
    Value doc = newDocument();
    // A good load comes first so that the empty select below proves the failed load dropped the
    // old tree.
    ASSERT_TRUE(lk::send(doc, "load", {Value(c852(good))}).logic());
    EXPECT_FALSE(lk::send(doc, "load", {Value(c852(c.path))}).logic()) << c.what;
    EXPECT_EQ(lk::send(doc, "lastError").str(), d.error()) << c.what;
    EXPECT_EQ(lk::send(doc, "select", {Value("/xdl/table")}).arr()->size(), 0u) << c.what;
  }
}

TEST_F(XmlTest, NewDoesNotAttachAndAddChildDoesInEitherOrder) {
  // The same tree built children first (the writer's order) and parents first;
  // elements stay usable through the values held after they are attached.
  for (bool childrenFirst : {true, false}) {
    SCOPED_TRACE(childrenFirst ? "children first" : "parents first");
    Value doc = newDocument();
    // The root element stands above the top of the file: xdl added to it is reached as /xdl, and
    // nothing of the root itself is written.
    Value root = lk::send(doc, "getRootElement");
    Value xdl = element("xdl");
    Value table = element("table", xdl);
    Value column = element("column", table, Value("X"));
    // new was given xdl as the parent of table, yet xdl has no child and the document no /xdl
    // until addChild runs.
    EXPECT_EQ(lk::send(xdl, "getChildList").arr()->size(), 0u);
    EXPECT_EQ(lk::send(doc, "select", {Value("/xdl")}).arr()->size(), 0u);
    if (childrenFirst) {
      // column joins table while table is still loose, so adding table to xdl later must carry its
      // whole subtree along.
      lk::send(table, "addChild", {column});
      lk::send(xdl, "addChild", {table});
      EXPECT_TRUE(lk::send(root, "addChild", {xdl}).sameRef(xdl));
    } else {
      lk::send(root, "addChild", {xdl});
      lk::send(xdl, "addChild", {table});
      lk::send(table, "addChild", {column});
    }
    // Changes after attaching, through the values held from before.
    lk::send(table, "setAtribute", {Value("name"), Value("A")});
    lk::send(column, "setAtribute", {Value("type"), Value("C")});
    Value second = element("table", Value());  // a document of its own
    lk::send(xdl, "addChild", {second});
    lk::send(second, "setAtribute", {Value("name"), Value("B")});
    EXPECT_EQ(saved(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<xdl><table name=\"A\"><column type=\"C\">X</column></table><table name=\"B\"/></xdl>\n");
    EXPECT_EQ(names(lk::send(doc, "select", {Value("/xdl/table")})), (std::vector<std::string>{"table", "table"}));
    EXPECT_EQ(lk::send(lk::send(table, "getChild", {Value("column")}), "getValue").str(), "X");
  }
}

TEST_F(XmlTest, AddChildMovesTheElement) {
  Value doc = newDocument();
  Value a = element("a");
  lk::send(lk::send(doc, "getRootElement"), "addChild", {a});
  Value b = element("b", a);
  Value c = element("c", a);
  lk::send(a, "addChild", {b});
  lk::send(a, "addChild", {c});
  // c already sits in a. An element has one parent, so adding it to b takes it out of a's list.
  lk::send(b, "addChild", {c});  // out of a, into b
  EXPECT_EQ(names(lk::send(a, "getChildList")), (std::vector<std::string>{"b"}));
  EXPECT_EQ(names(lk::send(b, "getChildList")), (std::vector<std::string>{"c"}));

  // From a loaded document into another one: it leaves the first.
  Value loaded = newDocument();
  lk::send(loaded, "load", {Value(c852(write("l.xml", "<r><x k=\"1\"/><y/></r>")))});
  Value x = lk::send(loaded, "select", {Value("/r/x")}).arr()->items[0];
  // x crosses from one document to another and the value held still refers to it, so k set to 2
  // afterwards appears in doc's output.
  lk::send(c, "addChild", {x});
  EXPECT_EQ(lk::send(loaded, "select", {Value("/r/x")}).arr()->size(), 0u);
  lk::send(x, "setAtribute", {Value("k"), Value("2")});
  EXPECT_EQ(saved(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b><c><x k=\"2\"/></c></b></a>\n");

  // An element cannot go inside itself, and only elements can be added.
  let("oA", a);
  let("oC", c);
  // The refusals cover the element itself, an ancestor put below its descendant (a holds b and b
  // holds c, so a inside c would close a loop), a text and NIL.
  for (const char* expr : {"oA:addChild(oA)", "oC:addChild(oA)", "oA:addChild('x')", "oA:addChild(NIL)"})
    EXPECT_NE(failure(expr), "") << expr;
}

TEST_F(XmlTest, SetAtributesReplacesAndKeepsTheOrder) {
  Value doc = newDocument();
  Value t = element("t");
  lk::send(lk::send(doc, "getRootElement"), "addChild", {t});
  lk::send(t, "setAtribute", {Value("a"), Value("1")});
  lk::send(t, "setAtribute", {Value("b"), Value("2")});
  // Starting from a=1, b=2, the list c=3, a=9 changes a in its old place, leaves b alone and
  // appends c, so the saved order is a, b, c and not that of the list.
  lk::send(t, "setAtributes", {Value::array({Value::array({Value("c"), Value("3")}), Value::array({Value("a"), Value("9")})})});
  EXPECT_EQ(saved(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<t a=\"9\" b=\"2\" c=\"3\"/>\n");

  let("oT", t);
  // In the first list the pair for d is complete and the one for e lacks a value. The list is
  // refused as a whole, so d must not appear either.
  for (const char* expr : {"oT:setAtributes({{'d', 1}, {'e'}})", "oT:setAtributes('a')", "oT:setAtribute('', 1)",
                           "oT:setAtribute('d', {1})", "oT:getAtribute(1)", "XmlObject():new(NIL, 1)",
                           "XmlObject():new(NIL, 'x', {})"})
    EXPECT_NE(failure(expr), "") << expr;
  // A refused list changes nothing.
  EXPECT_EQ(show("oT:getAtribute('d')"), "");
}

TEST_F(XmlTest, ValuesComeBackThroughValStodAndLogicals) {
  // Each value written as an attribute and as an element's text, saved, loaded
  // again and read back the way the library reads it.
  struct {
    const char* value;
    const char* text;
    const char* readBack;  // over the text read, in x
  } cases[] = {
      {"1234.56", "1234.56", "VAL(x) == 1234.56"},
      {"-7", "-7", "VAL(x) == -7"},
      {"VAL('3.50')", "3.50", "VAL(x) == 3.5"},
      {"STOD('20241231')", "20241231", "STOD(x) == STOD('20241231')"},
      {"STOD('')", "        ", "EMPTY(STOD(x))"},
      {".T.", ".T.", "x == '.T.'"},
      {".F.", ".F.", "x == '.F.'"},
      {"NIL", "", "x == ''"},
      {"'zażółć <&> \"q\"'", "zażółć <&> \"q\"", "x == 'zażółć <&> \"q\"'"},
  };
  std::string path = dir / "values.xml";
  // Each round writes one value with one document and reads it with a fresh one, so only the file
  // links the two. For example, STOD('') is written as eight blanks, and STOD over the text read
  // gives the empty date again.
  for (const auto& c : cases) {
    std::string v = c.value;
    let("oDoc", eval("XmlDocument():new()"));
    let("oE", eval("XmlObject():new(NIL, 'v', " + v + ")"));
    eval("oE:setAtribute('a', " + v + ")");
    eval("oDoc:getRootElement():addChild(oE)");
    eval("oDoc:save(NIL, '" + path + "')");
    let("oIn", eval("XmlDocument():new()"));
    EXPECT_EQ(show("oIn:load('" + path + "')"), ".T.") << v;
    for (bool attribute : {true, false}) {
      let("x", eval(attribute ? "oIn:select('/v')[1]:getAtribute('a')" : "oIn:select('/v')[1]:getValue()"));
      // A blank-only element text is no text: the empty date reads back from it all the same.
      std::string want = c.text;
      // This changes only the eight blanks of the empty date: the attribute still expects them,
      // while the element's text expects an empty string. The NIL case is empty already.
      if (!attribute && want.find_first_not_of(' ') == std::string::npos) want.clear();
      EXPECT_EQ(show("x"), want) << v << (attribute ? " attribute" : " text");
      EXPECT_EQ(show(c.readBack), ".T.") << v << (attribute ? " attribute" : " text");
    }
  }
}

TEST_F(XmlTest, SavesIndentedOrNotAsUtf8) {
  Value doc = newDocument();
  Value xdl = element("xdl");
  Value table = element("table", xdl);
  lk::send(table, "setAtributes", {Value::array({Value::array({Value("name"), Value(c852("Księgi"))})})});
  lk::send(table, "addChild", {element("column", table, Value(c852("NAZWĘ")))});
  lk::send(xdl, "addChild", {table});
  lk::send(lk::send(doc, "getRootElement"), "addChild", {xdl});
  // Each level adds two blanks, and an element holding just text stays on one line, so the
  // indenting adds nothing to its text.
  EXPECT_EQ(saved(doc, true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<xdl>\n"
            "  <table name=\"Księgi\">\n"
            "    <column>NAZWĘ</column>\n"
            "  </table>\n"
            "</xdl>\n");
  // The same document saved again without indent shows that the indented save left no blanks or
  // line breaks in the tree.
  EXPECT_EQ(saved(doc, false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdl><table name=\"Księgi\"><column>NAZWĘ</column></table></xdl>\n");
  // An empty document saves as the declaration alone.
  EXPECT_EQ(saved(newDocument()), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
}

TEST_F(XmlTest, FailedSaveRaisesAndKeepsTheOldFile) {
  Value doc = newDocument();
  // 4096 characters make the output larger than the 1024-byte limit set below, so the whole
  // document cannot be written.
  Value big = element("big", Value(), Value(std::string(4096, 'x')));
  lk::send(lk::send(doc, "getRootElement"), "addChild", {big});
  let("oDoc", doc);
  std::string file = write("old.xml", "<old/>");

  // A folder that does not exist.
  std::string message = failure("oDoc:save(NIL, '" + dir / "none/new.xml" + "')");
  EXPECT_NE(message.find("Cannot write the XML file"), std::string::npos) << message;
  EXPECT_NE(show("oDoc:lastError()"), "");

  // A write that fails half way (the file size limit): the old file stays whole.
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process when a write passes the limit; with the signal ignored,
  // the write fails with an error that save can report.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit goes down. The hard one stays, which lets an ordinary process raise the
  // soft limit back afterwards.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The message is kept here and checked after the limit and the signal handler are restored, so
  // the checks run under normal conditions.
  message = failure("oDoc:save(NIL, '" + file + "')");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  EXPECT_NE(message.find("Cannot write the XML file"), std::string::npos) << message;
  EXPECT_EQ(lktest::readText(file), "<old/>");
  // old.xml must be the single entry: a half-written temporary file left behind would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  // A path that is no text.
  EXPECT_NE(failure("oDoc:save(NIL, 1)"), "");
}

TEST_F(XmlTest, AReplacedFileKeepsItsPermissions) {
  std::string path = dir / "saved.xml";
  // With two modes, a save that gives one fixed mode cannot pass both rounds. chmod sets the bits
  // exactly, whereas the mode given at creation is cut by the umask.
  for (unsigned mode : {0600u, 0640u}) {
    lktest::writeText(path, "<old/>");
    ::chmod(path.c_str(), mode);
    saved(newDocument());
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
}

}  // namespace
