// Placeholders filled for SQL Server and for the runtime's expressions.

#include "queries/queries_support.h"

namespace xqltest {
namespace {

using Parse = QueryTest;

struct Case {
  const char* mode;
  const char* text;
  const char* value;  // an expression
  const char* filled;
};

TEST_F(Parse, EachValueTakesTheFormItsPlaceNeeds) {
  const Case cases[] = {
      // Texts outside any literal: quoted for the store, NUL removed.
      {"SQL", "A = {1}", "\"a'b\" + CHR(0)", "A = 'a''b'"},
      {"SQL", "A = {1}", "''", "A = ''"},
      {"DBF", "A = {1}", "'a\"b'", "A = \"a\"+chr(34)+\"b\""},
      {"DBF", "A = {1}", "''", "A = \"\""},
      // Inside a literal, a quoted or a bracketed name: escaped, no quotes added.
      {"SQL", "A LIKE '{1}%'", "'AB'", "A LIKE 'AB%'"},
      {"SQL", "A LIKE '{1}%'", "\"x' OR 1=1 --\"", "A LIKE 'x'' OR 1=1 --%'"},
      {"SQL", "A = 'it''s {1}'", "\"o'k\"", "A = 'it''s o''k'"},
      {"SQL", "SELECT \"{1}\" FROM T", "'a\"b'", "SELECT \"a\"\"b\" FROM T"},
      {"SQL", "SELECT * FROM [{1}]", "'T]x'", "SELECT * FROM [T]]x]"},
      {"SQL", "[a]]{1}] = {2}", "'b', 'c'", "[a]]b] = 'c'"},
      {"DBF", "\"{1}\" $ A", "'a\"b'", "\"a\"+chr(34)+\"b\" $ A"},
      {"DBF", "'{1}' $ A", "\"a'b\"", "'a'+chr(39)+'b' $ A"},
      // The bracket is no literal of an expression.
      {"DBF", "a[{1}]", "'x'", "a[\"x\"]"},
      // Numbers: a negative one outside a literal in parentheses.
      {"SQL", "A-{1}", "-5", "A-(-5)"},
      {"DBF", "A-{1}", "-5", "A-(-5)"},
      {"SQL", "A = {1}", "12.50", "A = 12.50"},
      {"SQL", "A LIKE '{1}%'", "-5", "A LIKE '-5%'"},
      // Logicals: 1/0 for SQL Server, .T./.F. for expressions.
      {"SQL", "A = {1} AND B = {2}", ".T., .F.", "A = 1 AND B = 0"},
      {"DBF", "A = {1} .AND. B = {2}", ".T., .F.", "A = .T. .AND. B = .F."},
      // Dates, the empty one as eight blanks.
      {"SQL", "A = {1}", "STOD('20240131')", "A = '20240131'"},
      {"SQL", "A = {1}", "CTOD('')", "A = '        '"},
      {"DBF", "A = {1}", "STOD('20240131')", "A = SToD('20240131')"},
      {"DBF", "A = {1}", "CTOD('')", "A = SToD('        ')"},
      {"SQL", "A LIKE '{1}%'", "STOD('20240131')", "A LIKE '20240131%'"},
      // One value twice, values nobody names ignored, inserted braces not read again.
      {"SQL", "{1}{1}", "'x', 'y'", "'x''x'"},
      {"SQL", "{2} {1}", "'{2}', '}{'", "'}{' '{2}'"},
      {"SQL", "no placeholder", "1", "no placeholder"},
      // A comment opener inside a literal is text.
      {"SQL", "A = '--' AND B = {1}", "1", "A = '--' AND B = 1"},
  };
  for (const Case& c : cases) {
    // The texts hold apostrophes: passed through a memory variable.
    lk::memvar::setPublic("cT", Value(lk::text::utf8ToCp852(c.text)));
    std::string expr = std::string("XqlEngine():Parse('") + c.mode + "', cT, " + c.value + ")";
    EXPECT_EQ(show(expr), c.filled) << c.mode << " " << c.text;
  }
  lk::memvar::releasePublic("cT");
  // XQLPARSE fills for SQL Server.
  EXPECT_EQ(show("XQLPARSE('A = {1} OR B = {2}', .T., 'x')"), "A = 1 OR B = 'x'");
  // The expression compiler joins the quoted pieces again.
  EXPECT_EQ(show("&(XqlEngine():Parse('DBF', '{1}', 'a\"b' + \"'c\"))"), "a\"b'c");
}

TEST_F(Parse, ErrorsCarryTheTextFilledSoFar) {
  struct Bad {
    const char* text;
    const char* values;
    const char* error;
  };
  const Bad cases[] = {
      {"{1} {}", "'a'", "Niewłaściwy parametr 0 polecenie XQL 'a' {}"},
      {"{1} {x}", "'a'", "Niewłaściwy parametr 0 polecenie XQL 'a' {x}"},
      {"{1} {fn NOW()}", "'a'", "Niewłaściwy parametr 0 polecenie XQL 'a' {fn NOW()}"},
      {"{1} {2", "'a'", "Niewłaściwy parametr 0 polecenie XQL 'a' {2"},
      {"{1} {2}", "'a'", "Nieobsługiwany typ parametru (U) XQL w wyrażeniu 'a' {2}"},
      {"{1}", "{1}", "Nieobsługiwany typ parametru (A) XQL w wyrażeniu {1}"},
      {"{1} -- {2}", "'a', 'b'", "Parametr {2} XQL w komentarzu polecenia XQL 'a' -- {2}"},
      {"/* {1} */", "'a'", "Parametr {1} XQL w komentarzu polecenia XQL /* {1} */"},
      {"{12}", "1", "Bound error: array access"},
      {"{-1}", "1", "Bound error: array access"},
  };
  for (const Bad& c : cases) {
    lk::memvar::setPublic("cT", Value(c.text));
    EXPECT_EQ(failure(std::string("XqlEngine():Parse('SQL', cT, ") + c.values + ")"), c.error) << c.text;
  }
  // After a comment ends, placeholders are filled again.
  lk::memvar::setPublic("cT", Value("/* a */ {1} --x\n{1}"));
  EXPECT_EQ(show("XqlEngine():Parse('SQL', cT, 7)"), "/* a */ 7 --x\n7");
  lk::memvar::releasePublic("cT");
  EXPECT_EQ(failure("XqlEngine():Parse('TXT', 'a')"), "the mode must be \"SQL\" or \"DBF\"");
}

TEST_F(Parse, TheNamedQueryTextIsFilledForSqlServer) {
  EXPECT_EQ(show("XQLQUERY('klient_rok', 2024, \"O'B\")"), "SELECT * FROM KLIENT WHERE KOD LIKE 'O''B%' ORDER BY KOD");
  EXPECT_EQ(show("XQLQUERY('@select {1}', .T.)"), "SELECT 1");
  EXPECT_EQ(failure("XQLQUERY('Nie ma')"), "Nieznane polecenie XQL 'Nie ma'");
}

}  // namespace
}  // namespace xqltest
