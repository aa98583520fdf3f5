// Work areas over DBF tables: structure, values, movement, records,
// filters, areas and aliases, clients, import, and bad input.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "host/error/error.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/rdd/area/windows_path.h"
#include "rdd_support.h"

using lk::Value;
using rddtest::ev;
using rddtest::failure;
using rddtest::show;

namespace {

// One run of the engine tests. The engine name goes into DbCreate and DbUseArea as it stands. The
// extensions carry no dot, because the tests join them to a path that ends in the bare table name.
struct EngineCase {
  const char* engine;
  const char* dataExt;
  const char* memoExt;
};

// The tests build file names from these pairs, so klient becomes klient.dbf with klient.dbt under
// DBFNTX, and klient.fox with klient.fot under FOXCDX.
const EngineCase kEngines[] = {{"DBFNTX", "dbf", "dbt"}, {"FOXCDX", "fox", "fot"}};

// The tests of this fixture run once for each entry of kEngines, so an expectation that differs
// between the engines has to branch on GetParam(). makeTable leaves an empty table open, and
// addRow then appends to whatever area is current.
class EngineTest : public rddtest::TableTest, public ::testing::WithParamInterface<EngineCase> {
 protected:
  // A table KLIENT with one field of every type, opened shared in a new area.
  std::string makeTable() {
    // The path has no extension: the engine adds its own to the data and memo files. Tests that
    // reopen the table or measure its files start from this returned path.
    std::string t = dir_.file("klient");
    ev("DbCreate(" + q(t) + ", {{'NAZWA','C',20,0}, {'KWOTA','N',12,2}, {'DATA','D',8,0}, {'AKTYWNY','L',1,0}," +
       " {'UWAGI','M',10,0}, {'ID','I',4,0}}, " + q(GetParam().engine) + ")");
    ev("DbUseArea(.T., " + q(GetParam().engine) + ", " + q(t) + ", NIL, .T.)");
    return t;
  }
  // The arguments are pasted into expression text. The amount must therefore be a numeric literal
  // such as -0.5, the date eight digits, and a name or memo must hold no single quote, which would
  // end the literal early.
  void addRow(const std::string& name, const std::string& amount, const std::string& date, bool active,
              const std::string& memo, int id) {
    // The table is open shared, where a write needs a lock. The append makes the new record
    // current and writable, so the assignments below need no DbRLock, and the DbUnlock at the end
    // gives that lock back.
    ev("DbAppend()");
    ev("FIELD->NAZWA := '" + name + "'");
    ev("FIELD->KWOTA := " + amount);
    ev("FIELD->DATA := SToD('" + date + "')");
    ev(std::string("FIELD->AKTYWNY := ") + (active ? ".T." : ".F."));
    ev("FIELD->UWAGI := '" + memo + "'");
    ev("FIELD->ID := " + std::to_string(id));
    ev("DbUnlock()");
  }
};

TEST_P(EngineTest, ValuesSurviveCloseAndReopen) {
  std::string t = makeTable();
  // The two rows take the values to their edges: Polish letters in text and memo, a negative and
  // the largest signed 32-bit integer in ID, an empty memo, and an amount with fewer decimals than
  // its field.
  addRow("Zażółć gęślą", "1234.56", "20240131", true, "Notatka o kliencie: żółw", -7);
  addRow("Druga", "-0.5", "19991231", false, "", 2147483647);
  // Closing first makes the checks below read from the files through a new area instead of from
  // anything the writing area still held.
  ev("DbCloseArea()");

  ev("DbUseArea(.T., " + q(GetParam().engine) + ", " + q(t) + ")");
  // The structure comes back as it was asked for, except that FOXCDX reports the memo field with
  // length 4 although 10 was passed to DbCreate.
  EXPECT_EQ(show("DbStruct()"),
            std::string("{{NAZWA, C, 20, 0}, {KWOTA, N, 12, 2}, {DATA, D, 8, 0}, {AKTYWNY, L, 1, 0}, {UWAGI, M, ") +
                (std::string(GetParam().engine) == "FOXCDX" ? "4" : "10") + ", 0}, {ID, I, 4, 0}}");
  EXPECT_EQ(show("LastRec()"), "2");
  EXPECT_EQ(show("RecNo()"), "1");
  // The text has 12 characters and is filled with 8 blanks to the field's 20. Letters such as ż
  // count as one place each, so lengths here are not UTF-8 byte counts.
  EXPECT_EQ(show("'[' + FIELD->NAZWA + ']'"), "[Zażółć gęślą        ]");
  EXPECT_EQ(show("Str(KWOTA)"), "     1234.56");
  EXPECT_EQ(show("DToS(DATA)"), "20240131");
  EXPECT_EQ(show("AKTYWNY"), ".T.");
  EXPECT_EQ(show("UWAGI"), "Notatka o kliencie: żółw");
  EXPECT_EQ(show("ID"), "-7");
  ev("DbSkip()");
  EXPECT_EQ(show("KWOTA"), "-0.50");
  EXPECT_EQ(show("AKTYWNY"), ".F.");
  EXPECT_EQ(show("Len(UWAGI)"), "0");
  EXPECT_EQ(show("ID"), "2147483647");

  // The full path carries the engine's extension, the alias is the upper-cased file name, and the
  // bare file name keeps the case it was created with. A number DbInfo has no answer for gives
  // NIL, not an error.
  EXPECT_EQ(show("DbInfo(1)"), t + "." + GetParam().dataExt);
  EXPECT_EQ(show("DbInfo(2)"), "KLIENT");
  EXPECT_EQ(show("DbInfo(5)"), std::string("klient.") + GetParam().dataExt);
  EXPECT_EQ(show("DbInfo(7)"), GetParam().engine);
  EXPECT_EQ(show("ValType(DbInfo(1002))"), "U");
  EXPECT_EQ(show("OrdBagExt()"), std::string(GetParam().engine) == "FOXCDX" ? ".cdx" : ".ntx");
}

TEST_P(EngineTest, GhostRecordAndTheEnds) {
  makeTable();
  // With no records the ghost record is number LastRec() + 1 = 1, and both ends are true at once.
  // With three records it becomes number 4, and Bof() is then false there.
  EXPECT_EQ(show("{Eof(), Bof(), RecNo(), LastRec()}"), "{.T., .T., 1, 0}");
  for (int i = 1; i <= 3; ++i) addRow("R" + std::to_string(i), std::to_string(i), "20240101", true, "m", i);

  ev("DbGoBottom()");
  EXPECT_EQ(show("{RecNo(), Eof()}"), "{3, .F.}");
  ev("DbSkip()");
  EXPECT_EQ(show("{RecNo(), Eof(), Bof()}"), "{4, .T., .F.}");
  // The ghost record reads blank in every field.
  EXPECT_EQ(show("{NAZWA == Space(20), KWOTA, Empty(DATA), AKTYWNY, UWAGI, ID}"), "{.T., 0.00, .T., .F., , 0}");
  // A skip forward from the ghost record stays on it, so the number does not grow past 4. One step
  // back lands on the last real record.
  ev("DbSkip()");
  EXPECT_EQ(show("RecNo()"), "4");
  ev("DbSkip(-1)");
  EXPECT_EQ(show("{RecNo(), Eof()}"), "{3, .F.}");

  ev("DbGoTop()");
  // Moving back from the first record stays on it and sets Bof(). The position is really record 1,
  // so the next skip of 2 reaches record 3 and clears the flag.
  ev("DbSkip(-1)");
  EXPECT_EQ(show("{RecNo(), Bof(), Eof()}"), "{1, .T., .F.}");
  ev("DbSkip(2)");
  EXPECT_EQ(show("{RecNo(), Bof()}"), "{3, .F.}");
  // A number past the end goes to the ghost record, 4, instead of raising an error.
  ev("DbGoto(99)");
  EXPECT_EQ(show("{RecNo(), Eof()}"), "{4, .T.}");
  ev("DbGoto(2)");
  EXPECT_EQ(show("{RecNo(), Trim(NAZWA)}"), "{2, R2}");
  // Writing the ghost record writes nothing.
  ev("DbGoto(0)");
  ev("DbRLock(1)");
  ev("FieldPut(1, 'X')");
  EXPECT_EQ(show("LastRec()"), "3");
}

TEST_P(EngineTest, DeleteRecallPackAndZap) {
  std::string t = makeTable();
  for (int i = 1; i <= 4; ++i) addRow("R" + std::to_string(i), std::to_string(i), "20240101", true, "memo " + std::to_string(i), i);
  ev("DbGoto(2)");
  ev("DbRLock()");
  ev("DbDelete()");
  ev("DbGoto(4)");
  ev("DbRLock()");
  ev("DbDelete()");
  // Record 4 is marked, unmarked and marked again under one lock, so it ends deleted. A mark
  // removes nothing from the file, which is why LastRec() is still 4.
  ev("DbRecall()");
  ev("DbDelete()");
  ev("DbUnlock()");
  EXPECT_EQ(show("{Deleted(), LastRec()}"), "{.T., 4}");

  // While this setting is on, movement passes over deleted records 2 and 4. DbGoTop follows at
  // once because the current record, 4, is itself deleted. The setting is put back below before
  // the pack.
  ev("Set(11, .T.)");
  ev("DbGoTop()");
  std::string seen;
  while (!ev("Eof()").logic()) {
    seen += show("Trim(NAZWA)") + " ";
    ev("DbSkip()");
  }
  EXPECT_EQ(seen, "R1 R3 ");
  ev("DbGoBottom()");
  EXPECT_EQ(show("RecNo()"), "3");
  ev("Set(11, .F.)");

  // failure() gives the error text, or an empty text when the expression succeeds. The area is
  // still shared here, so the table has to be closed and opened exclusively before DbPack can
  // work.
  EXPECT_NE(failure("DbPack()"), "") << "packing needs an exclusive open";
  ev("DbCloseArea()");
  ev("DbUseArea(.T., " + q(GetParam().engine) + ", " + q(t) + ", NIL, .F.)");
  // Records 1 and 3 survive and become records 1 and 2. Their memos are checked too, since a pack
  // that moved records without their memo texts would still give the right count.
  ev("DbPack()");
  EXPECT_EQ(show("LastRec()"), "2");
  ev("DbGoTop()");
  EXPECT_EQ(show("{Trim(NAZWA), UWAGI, Deleted()}"), "{R1, memo 1, .F.}");
  ev("DbSkip()");
  EXPECT_EQ(show("{Trim(NAZWA), UWAGI, ID}"), "{R3, memo 3, 3}");

  ev("DbZap()");
  EXPECT_EQ(show("{LastRec(), Eof(), Bof()}"), "{0, .T., .T.}");
  // The size is taken while the emptied table is open and compared after a close and reopen, so
  // neither step may add bytes to the file. The memo file must also have shrunk, to 512 bytes.
  auto dataSize = std::filesystem::file_size(t + "." + GetParam().dataExt);
  ev("DbCloseArea()");
  ev("DbUseArea(.T., " + q(GetParam().engine) + ", " + q(t) + ")");
  EXPECT_EQ(show("LastRec()"), "0");
  EXPECT_EQ(std::filesystem::file_size(t + "." + GetParam().dataExt), dataSize);
  EXPECT_EQ(std::filesystem::file_size(t + "." + GetParam().memoExt), 512u);
}

// A pack rewrites the memo file, so the place for the next memo has to be right afterwards. If it
// were not, the second memo would land on the first, and reading both back would show it.
TEST_P(EngineTest, AppendIntoPackedTableKeepsMemos) {
  std::string t = makeTable();
  addRow("A", "1", "20240101", true, "first memo", 1);
  ev("DbCloseArea()");
  ev("DbUseArea(.T., " + q(GetParam().engine) + ", " + q(t) + ", NIL, .F.)");
  ev("DbPack()");
  addRow("B", "2", "20240102", false, "second memo", 2);
  ev("DbCommit()");
  ev("DbGoTop()");
  EXPECT_EQ(show("UWAGI"), "first memo");
  ev("DbSkip()");
  EXPECT_EQ(show("UWAGI"), "second memo");
}

// The engine name becomes the last part of the test name, so it may hold only letters, digits and
// underscores and must differ between entries.
INSTANTIATE_TEST_SUITE_P(BothEngines, EngineTest, ::testing::ValuesIn(kEngines),
                         [](const auto& p) { return std::string(p.param.engine); });

// These tests name no engine in most places and so run on the thread's default, DBFNTX. Tables
// open exclusively unless a test asks for sharing, which lets the tests write to existing records
// without locking them.
class AreaTest : public rddtest::TableTest {
 protected:
  // A table with a character and a numeric field and `rows` records N = 1..rows.
  std::string table(const std::string& name, int rows, bool shared = false) {
    std::string t = dir_.file(name);
    ev("DbCreate(" + q(t) + ", {{'NAZWA','C',10,0}, {'N','N',5,0}})");
    ev("DbUseArea(.T., NIL, " + q(t) + ", NIL, " + (shared ? ".T." : ".F.") + ")");
    for (int i = 1; i <= rows; ++i)
      ev("DbAppend(), FIELD->NAZWA := 'R" + std::to_string(i) + "', FIELD->N := " + std::to_string(i));
    // The appends leave the last record current; the tests count on starting at record 1, where N
    // is 1.
    ev("DbGoTop()");
    return t;
  }
};

TEST_F(AreaTest, AreasAliasesAndSelection) {
  EXPECT_EQ(show("{Select(), Used(), Alias()}"), "{1, .F., }");
  std::string a = table("pierwsza", 2, true);
  std::string b = table("druga", 3, true);
  // Each open with .T. took a new area, so the tables are in 1 and 2 and the last one opened is
  // selected. Select() finds an alias in any case and gives 0 for one that does not exist.
  EXPECT_EQ(show("{Select(), Alias(), Select('PIERWSZA'), Select('druga'), Select('BRAK')}"), "{2, DRUGA, 1, 2, 0}");
  ev("DbSelectArea('pierwsza')");
  EXPECT_EQ(show("{Select(), LastRec()}"), "{1, 2}");
  // Area 0 stands for a free area, here 3. With nothing open in it, the field reads below must go
  // through their aliases, and Select() must still be 3 after them.
  ev("DbSelectArea(0)");
  EXPECT_EQ(show("{Select(), Used()}"), "{3, .F.}");
  EXPECT_NE(failure("DbSelectArea('NIEMA')"), "");

  // Fields of another area, by alias.
  EXPECT_EQ(show("DRUGA->N + PIERWSZA->N"), "2");
  EXPECT_EQ(show("DRUGA->(LastRec())"), "3");
  EXPECT_EQ(show("Select()"), "3");

  // An explicit alias must be free; a table open twice gets a unique alias of its own.
  EXPECT_NE(failure("DbUseArea(.T., NIL, " + q(a) + ", 'DRUGA', .T.)"), "");
  ev("DbUseArea(.T., NIL, " + q(b + ".dbf") + ", NIL, .T.)");
  EXPECT_EQ(show("Left(Alias(), 6)"), "DRUGA_");
  EXPECT_EQ(failure("DbUseArea(.T., NIL, " + q(b) + ", 'TRZECIA', .T.)"), "");
  // DRUGA_ took area 3 and this table area 4, which also shows that the refused open above used up
  // no area.
  EXPECT_EQ(show("Select('TRZECIA')"), "4");

  // Closing keeps the selection on the emptied area; closing all goes back to 1.
  ev("DbCloseArea()");
  EXPECT_EQ(show("{Select(), Used()}"), "{4, .F.}");
  ev("DbCloseAll()");
  EXPECT_EQ(show("{Select(), Used(), Select('PIERWSZA')}"), "{1, .F., 0}");
}

TEST_F(AreaTest, QuestionsWithoutATableAreNeutralAndActionsRaise) {
  EXPECT_EQ(show("{RecNo(), LastRec(), Eof(), Bof(), Deleted(), FieldPos('X'), FCount(), DbStruct(), DbFilter(), "
                 "DbInfo(1), FieldGet(1), DbRLock(), FLock()}"),
            "{0, 0, .T., .T., .F., 0, 0, {}, , NIL, NIL, .F., .F.}");
  // DbLocate belongs to the actions although it answers true or false, because it moves the record
  // pointer. RecNo() and DbRLock() above give neutral answers instead.
  for (const char* call : {"DbGoTop()", "DbSkip()", "DbAppend()", "DbGoto(1)", "DbPack()", "DbLocate()"})
    EXPECT_NE(failure(call).find("not in use"), std::string::npos) << call;
}

TEST_F(AreaTest, FieldsThroughCompiledExpressions) {
  table("pola", 2);
  // FieldPos ignores case and surrounding blanks. FieldName past the last field gives an empty
  // text, not an error.
  EXPECT_EQ(show("{Trim(NAZWA), N, FIELD->N, FieldPos('n'), FieldPos(' NAZWA '), FieldName(2), FieldName(3)}"),
            "{R1, 1, 1, 2, 1, N, }");
  // Without a prefix, N means the field both when read and when assigned: 40 is stored, then 40 +
  // 2 = 42.
  ev("FIELD->N := 40, N := N + 2");
  EXPECT_EQ(show("FieldGet(2)"), "42");
  ev("FieldPut(1, 'Jan')");
  EXPECT_EQ(show("FIELD->NAZWA"), "Jan       ");
  // A longer text is cut to the field, as in every xBase engine.
  ev("FieldPut(1, 'abcdefghijklmnop')");
  EXPECT_EQ(show("NAZWA"), "abcdefghij");
  // A memory variable is not a field, and an unknown field is an error.
  ev("M->N := 'zmienna'");
  EXPECT_EQ(show("{M->N, N}"), "{zmienna, 42}");
  lk::memvar::releasePublic("N");
  EXPECT_NE(failure("FIELD->BRAK := 1"), "");
  EXPECT_NE(failure("FIELD->BRAK"), "");
  EXPECT_EQ(show("FieldPut(0, 1)"), "NIL");
}

TEST_F(AreaTest, RefusedValuesLeaveTheRecordAlone) {
  table("wartosci", 1);
  struct Case {
    const char* expr;
    const char* fault;
  } cases[] = {
      {"FIELD->N := 123456", "does not fit"},
      {"FIELD->N := 'tekst'", "Data type"},
      {"FIELD->NAZWA := 5", "Data type"},
      {"FieldPut(2, NIL)", "Data type"},
  };
  // The record is read back after each refusal, so a value that was rejected only after part of it
  // had been stored would fail here. 123456 has six digits for a field of five.
  for (const Case& c : cases) {
    EXPECT_NE(failure(c.expr).find(c.fault), std::string::npos) << c.expr << ": " << failure(c.expr);
    EXPECT_EQ(show("{Trim(NAZWA), N}"), "{R1, 1}") << c.expr;
  }
}

TEST_F(AreaTest, FilterAndDeletedSetting) {
  table("filtr", 6);
  ev("DbSetFilter({|| N % 2 == 0}, 'N % 2 == 0')");
  EXPECT_EQ(show("DbFilter()"), "N % 2 == 0");
  ev("DbGoTop()");
  EXPECT_EQ(show("N"), "2");
  // The skip counts matching records, not physical ones: from 2 it passes 4 and stops at 6. The
  // next skip finds no match and ends at Eof().
  ev("DbSkip(2)");
  EXPECT_EQ(show("N"), "6");
  ev("DbSkip()");
  EXPECT_EQ(show("Eof()"), ".T.");
  ev("DbGoBottom()");
  ev("DbSkip(-1)");
  EXPECT_EQ(show("N"), "4");
  // DbGoto ignores the filter.
  ev("DbGoto(3)");
  EXPECT_EQ(show("N"), "3");

  // A text filter is compiled.
  ev("DbSetFilter('N > 4')");
  ev("DbGoTop()");
  EXPECT_EQ(show("{N, DbFilter()}"), "{5, N > 4}");
  // The filter and the deleted setting apply together. The filter leaves 5 and 6, the setting
  // hides 5, and the top is therefore 6.
  ev("DbGoto(5), DbDelete(), Set(11, .T.), DbGoTop()");
  EXPECT_EQ(show("N"), "6");
  ev("DbClearFilter(), Set(11, .F.), DbGoTop()");
  EXPECT_EQ(show("{N, DbFilter()}"), "{1, }");
  ev("DbSetFilter({|| .F.}), DbGoTop()");
  EXPECT_EQ(show("{Eof(), Bof()}"), "{.T., .T.}");
}

TEST_F(AreaTest, LocateAndFound) {
  table("szukaj", 5);
  // The array's elements are evaluated from left to right, so Found() and RecNo() report on the
  // DbLocate before them. The skip that follows clears Found().
  EXPECT_EQ(show("{DbLocate({|| N == 4}), Found(), RecNo()}"), "{.T., .T., 4}");
  ev("DbSkip()");
  EXPECT_EQ(show("Found()"), ".F.");
  EXPECT_EQ(show("{DbLocate({|| N == 9}), Found(), Eof()}"), "{.F., .F., .T.}");
  // A while condition ends the search where it fails.
  ev("DbGoto(2)");
  EXPECT_EQ(show("{DbLocate({|| N == 5}, {|| N < 4}), RecNo()}"), "{.F., 4}");
  // The fourth argument names one record to look at. The search starts from neither the top nor
  // the current record 4, so the match is 3, although N > 0 also holds for record 1.
  EXPECT_EQ(show("{DbLocate({|| N > 0}, NIL, NIL, 3), RecNo()}"), "{.T., 3}");
}

TEST_F(AreaTest, ImportAppendsMatchingFieldsByName) {
  std::string src = dir_.file("zrodlo");
  ev("DbCreate(" + q(src) + ", {{'NAZWA','C',30,0}, {'N','N',5,0}, {'OPIS','C',10,0}, {'TYLKO','L',1,0}})");
  ev("DbUseArea(.T., NIL, " + q(src) + ", NIL, .F.)");
  ev("DbAppend(), FIELD->NAZWA := 'Pierwszy dłuższy tekst', FIELD->N := 7, FIELD->OPIS := 'opis 1'");
  ev("DbAppend(), FIELD->NAZWA := 'Drugi', FIELD->N := 8, FIELD->OPIS := 'opis 2', DbDelete()");
  // The source was opened exclusively, so it is closed before DbImport opens it by path.
  ev("DbCloseArea()");

  std::string dst = dir_.file("cel");
  // The fields differ on purpose. NAZWA is shorter and gets cut, OPIS goes from character to memo
  // with its padding to 10, N changes type, NOWE has no source, and TYLKO has no destination.
  ev("DbCreate(" + q(dst) + ", {{'NAZWA','C',10,0}, {'OPIS','M',10,0}, {'N','C',5,0}, {'NOWE','N',3,0}})");
  ev("DbUseArea(.T., NIL, " + q(dst) + ", NIL, .T.)");
  ev("DbImport(" + q(src) + ", NIL, NIL, NIL, NIL, NIL, NIL, 'DBFNTX')");
  EXPECT_EQ(show("LastRec()"), "2");
  ev("DbGoTop()");
  // N changes type (numeric to character): it is left blank.
  EXPECT_EQ(show("{NAZWA, OPIS, N, NOWE, Deleted()}"), "{Pierwszy d, opis 1    , " + std::string(5, ' ') + ", 0, .F.}");
  ev("DbSkip()");
  EXPECT_EQ(show("{Trim(NAZWA), Trim(OPIS), Deleted()}"), "{Drugi, opis 2, .T.}");
  // The destination's file lock was taken for the import only.
  EXPECT_EQ(show("DbRLock(1)"), ".T.");

  // With SET DELETED on, deleted source records stay behind; a FOR block picks.
  ev("Set(11, .T.)");
  ev("DbImport(" + q(src) + ", {'NAZWA'}, {|| N > 0})");
  EXPECT_EQ(show("LastRec()"), "3");
  // Both source records satisfy N > 0, so it is the deleted setting that kept Drugi out and made
  // the count 2 + 1 = 3. OPIS is empty because the field list names NAZWA alone.
  ev("DbGoBottom()");
  EXPECT_EQ(show("{Trim(NAZWA), OPIS}"), "{Pierwszy d, }");
}

// A client object that records its notifications and deregisters itself.
struct Recorder {
  // The log is static because the class method is a lambda without captures, and so it outlives
  // one test. The test clears it before use.
  static inline std::vector<std::string> log;
};

TEST_F(AreaTest, ClientsAreToldBeforeTheAreaCloses) {
  lk::defineClass("RDDTESTCLIENT").method("notify", [](const Value& self, lk::Args a) -> Value {
    // The alias is asked for inside the notification. KLIENCI in the log therefore proves that the
    // area was still open and selected when the client was told.
    Recorder::log.push_back(lk::var2char(a[0]) + "," + lk::var2char(a[1]) + "," + lk::var2char(lk::api::evaluate("DbInfo(2)").value));
    lk::api::evaluate("DbDeregisterClient(oKlient)");
    (void)self;
    return Value();
  });
  Recorder::log.clear();
  table("klienci", 1);
  // The client is kept in a memory variable because notify deregisters it by that name. It does so
  // during the notification, so the closing area must cope with its list of clients changing.
  ev("M->oKlient := RddTestClient():new()");
  EXPECT_EQ(show("{DbRegisterClient(oKlient), DbRegisterClient(oKlient)}"), "{.T., .T.}");
  ev("DbCloseArea()");
  ASSERT_EQ(Recorder::log.size(), 1u);
  EXPECT_EQ(Recorder::log[0], "1049600,1,KLIENCI");

  // Deregistered before the close: not told.
  table("klienci2", 1);
  ev("DbRegisterClient(oKlient)");
  EXPECT_EQ(show("{DbDeregisterClient(oKlient), DbDeregisterClient(oKlient)}"), "{.T., .F.}");
  ev("DbCloseAll()");
  EXPECT_EQ(Recorder::log.size(), 1u);
}

TEST_F(AreaTest, EnginesByName) {
  EXPECT_EQ(show("DbeList()"), "{{DBFNTX, .F.}, {FOXCDX, .F.}, {ODBCDBE, .F.}}");
  // DbeSetDefault gives the engine that was the default before the call, and without an argument
  // it changes nothing. With no table open, OrdBagExt() follows the default engine.
  EXPECT_EQ(show("{DbeSetDefault('FOXCDX'), DbeSetDefault(), OrdBagExt()}"), "{DBFNTX, FOXCDX, .cdx}");
  std::string t = dir_.file("lis");
  ev("DbCreate(" + q(t) + ", {{'A','C',1,0}})");
  EXPECT_TRUE(std::filesystem::exists(t + ".fox"));
  EXPECT_NE(failure("DbeSetDefault('NIEMA')"), "");
  // The answer FOXCDX shows that the refused name just before left the default as it was.
  EXPECT_EQ(show("DbeSetDefault('DBFNTX')"), "FOXCDX");
  // Each thread has its own areas and its own default engine.
  std::string other;
  std::thread([&] { other = rddtest::render(lk::api::evaluate("{Select(), Used(), DbeSetDefault()}").value); }).join();
  EXPECT_EQ(other, "{1, .F., DBFNTX}");
  EXPECT_NE(failure("DbUseArea(.T., 'XYZDBE', " + q(t) + ")"), "");
  // The switches a table open turns off are taken as they are.
  EXPECT_EQ(show("{Set(48, 'OFF'), Set(50, 'OFF'), Set(49, 'OFF'), Set(48)}"), "{NIL, NIL, NIL, OFF}");
}

TEST_F(AreaTest, MissingFilesAreClearErrors) {
  std::string missing = dir_.file("brak");
  EXPECT_NE(failure("DbUseArea(.T., NIL, " + q(missing) + ")").find("Cannot open file " + missing + ".dbf"), std::string::npos);
  // The failed open asked for a new area, yet area 1 is still selected and unused, so nothing is
  // left half open.
  EXPECT_EQ(show("{Used(), Select()}"), "{.F., 1}");
  std::string nowhere = dir_.file("nie/ma/folderu/t");
  EXPECT_NE(failure("DbCreate(" + q(nowhere) + ", {{'A','C',1,0}})").find("Cannot create file"), std::string::npos);
}

TEST_F(AreaTest, NeedsLocksAndWritableOpens) {
  std::string t = table("blokady", 2);
  ev("DbCloseArea()");
  ev("DbUseArea(.T., NIL, " + q(t) + ", NIL, .T.)");
  EXPECT_NE(failure("FIELD->N := 9").find("not locked"), std::string::npos);
  EXPECT_NE(failure("DbDelete()").find("not locked"), std::string::npos);
  EXPECT_NE(failure("DbZap()").find("exclusively"), std::string::npos);
  ev("DbRLock()");
  ev("FIELD->N := 9");
  ev("DbRUnlock()");
  EXPECT_NE(failure("FIELD->N := 10").find("not locked"), std::string::npos);
  // A file lock covers every record, so this write needs no DbRLock of its own.
  ev("FLock()");
  ev("FIELD->N := 11");
  ev("DbUnlock()");
  EXPECT_EQ(show("N"), "11");
  ev("DbCloseArea()");

  ev("DbUseArea(.T., NIL, " + q(t) + ", NIL, .T., .T.)");
  // The lock is asked for first so that the refusal below comes from the read-only open and not
  // from a missing lock.
  ev("DbRLock()");
  EXPECT_NE(failure("FIELD->N := 12").find("read-only"), std::string::npos);
  EXPECT_NE(failure("DbAppend()").find("read-only"), std::string::npos);
  EXPECT_EQ(show("{N, LastRec()}"), "{11, 2}");
}

TEST_F(AreaTest, BadStructuresAreRefusedWithTheirFault) {
  struct Case {
    const char* structure;
    const char* fault;
  } cases[] = {
      {"{{'NAZWA_ZBYT_DLUGA','C',10,0}}", "longer than 10"},
      {"{{'A','X',10,0}}", "unknown type"},
      {"{{'A','C',10}}", "four elements"},
      {"{}", "no fields"},
      {"{{'A','C',10,0}, {'a','N',5,0}}", "twice"},
      {"{{'1A','C',10,0}}", "not a valid field name"},
      {"{{'A','C',0,0}}", "length 0"},
      {"{{'A','N',25,0}}", "(1 to 20)"},
      {"{{'A','N',5,4}}", "decimals"},
      {"{{'A','C','10',0}}", "not a number"},
  };
  std::string t = dir_.file("zla");
  for (const Case& c : cases) {
    std::string f = failure("DbCreate(" + q(t) + ", " + c.structure + ")");
    EXPECT_NE(f.find(c.fault), std::string::npos) << c.structure << ": " << f;
    // The structure has to be checked before the file is made, so a refused one leaves nothing on
    // disk.
    EXPECT_FALSE(std::filesystem::exists(t + ".dbf")) << c.structure;
  }
  // A fifth element is ignored; other types take their fixed lengths.
  ev("DbCreate(" + q(t) + ", {{'A','C',10,0,'extra'}, {'D','D',3,1}, {'L','Logical',9,9}, {'I','I',10,0}})");
  ev("DbUseArea(.T., NIL, " + q(t) + ")");
  // The type is taken from the first letter, so 'Logical' becomes L, and its length and decimals
  // of 9 become 1 and 0.
  EXPECT_EQ(show("DbStruct()"), "{{A, C, 10, 0}, {D, D, 8, 0}, {L, L, 1, 0}, {I, I, 4, 0}}");
}

TEST_F(AreaTest, CreateRefusesToReplaceAnOpenTable) {
  std::string t = table("otwarta", 2);
  EXPECT_NE(failure("DbCreate(" + q(t) + ", {{'X','C',1,0}})").find("in use"), std::string::npos);
  EXPECT_EQ(show("LastRec()"), "2");
  ev("DbCloseArea()");
  // Once the table is closed, the same call replaces the existing file without asking: both
  // records are gone and the first field is X.
  ev("DbCreate(" + q(t) + ", {{'X','C',1,0}})");
  ev("DbUseArea(.T., NIL, " + q(t) + ")");
  EXPECT_EQ(show("{LastRec(), FieldName(1)}"), "{0, X}");
}

// Windows-form names find their files whatever the case on disk.
TEST_F(AreaTest, WindowsPathsResolveIgnoringCase) {
  std::filesystem::create_directories(dir_.file("Baza danych/Dane"));
  std::string t = dir_.file("Baza danych/Dane/KLIENT");
  ev("DbCreate(" + q(t) + ", {{'A','C',1,0}})");
  std::string winDir = "C:" + dir_.path();
  std::replace(winDir.begin(), winDir.end(), '/', '\\');
  struct Case {
    std::string windows, posix;
  } cases[] = {
      {winDir + "\\BAZA DANYCH\\dane\\klient.DBF", t + ".dbf"},
      {winDir + "\\\\Baza Danych\\\\Dane\\KLIENT.dbf", t + ".dbf"},
      {winDir + "\\baza danych\\NOWY\\plik.dbf", dir_.file("Baza danych/NOWY/plik.dbf")},
      {"wzgledna\\ścieżka", "wzgledna/ścieżka"},
  };
  // resolvePath takes code page 852 text, hence the conversion. Doubled separators collapse and
  // the drive letter is dropped. Folders that exist take the case they have on disk, while
  // NOWY\plik.dbf, which does not exist, keeps the case it was given.
  for (const Case& c : cases)
    EXPECT_EQ(lk::rdd::resolvePath(lk::text::utf8ToCp852(c.windows)), c.posix) << c.windows;
  ev("DbUseArea(.T., 'DBFNTX', " + q(winDir + "\\BAZA DANYCH\\DANE\\Klient") + ")");
  EXPECT_EQ(show("{Alias(), FieldName(1)}"), "{KLIENT, A}");
  // A network share that no folder stands for is a clear error, not a guess.
  EXPECT_NE(failure("DbUseArea(.T., 'DBFNTX', '\\\\serwer\\dane\\klient')").find("No folder stands for"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Damaged tables

class DamageTest : public rddtest::TableTest {
 protected:
  // A DBFNTX table with a memo field and three records; gives its path without extension.
  std::string healthy() {
    std::string t = dir_.file("tabela");
    ev("DbCreate(" + q(t) + ", {{'A','C',5,0}, {'M','M',10,0}})");
    ev("DbUseArea(.T., NIL, " + q(t) + ", NIL, .F.)");
    for (int i = 1; i <= 3; ++i)
      ev("DbAppend(), FIELD->A := 'r" + std::to_string(i) + "', FIELD->M := 'memo " + std::to_string(i) + "'");
    // The table must be closed before a test edits its bytes. The file is then 97 header bytes,
    // three records of 16 (the deletion mark, 5 for A, 10 for M) and the end mark, 146 in all.
    ev("DbCloseArea()");
    return t;
  }
  std::string openFault(const std::string& t) { return failure("DbUseArea(.T., NIL, " + q(t) + ")"); }
};

TEST_F(DamageTest, DamagedHeadersAreRefusedWithAClearError) {
  struct Case {
    const char* name;
    // Changes the bytes of a healthy file in place. Bytes 4 to 7 hold the record count, 8 and 9
    // the header length, 10 and 11 the record length. Field descriptors of 32 bytes start at 32,
    // with the type at +11 and the length at +16, so the terminator is at 32 + 2 * 32 = 96.
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* fault;
  } cases[] = {
      {"truncated to 20 bytes", [](auto& b) { b.resize(20); }, "shorter than"},
      {"cut inside the descriptors", [](auto& b) { b.resize(50); }, "ends inside the header"},
      {"unknown version byte", [](auto& b) { b[0] = 0x42; }, "Not a DBF table"},
      {"no terminator", [](auto& b) { b[96] = 'X'; }, "terminator"},
      {"record length off", [](auto& b) { b[10] = 9; }, "record length"},
      {"header length too small", [](auto& b) { b[8] = 40, b[9] = 0; }, "too small"},
      {"count larger than the file", [](auto& b) { b[4] = 9; }, "counts 9 records but the file holds 3"},
      {"unknown field type", [](auto& b) { b[32 + 11] = 'T'; }, "type T"},
      {"garbage field type", [](auto& b) { b[32 + 11] = 0x01; }, "type byte"},
      {"name without end", [](auto& b) { std::memset(&b[32], 'A', 11); }, "longer than 10"},
      {"memo of odd length", [](auto& b) { b[64 + 16] = 7; }, "memo of length 7"},
      {"FoxPro table under DBFNTX", [](auto& b) { b[0] = 0x30; }, "too small"},
  };
  for (const Case& c : cases) {
    // The table is made anew for each case over the damaged file of the one before. That works
    // because a refused open leaves the file unused.
    std::string t = healthy();
    auto bytes = rddtest::readBytes(t + ".dbf");
    auto original = bytes;
    c.damage(bytes);
    rddtest::writeBytes(t + ".dbf", bytes);
    std::string f = openFault(t);
    EXPECT_NE(f.find(c.fault), std::string::npos) << c.name << ": " << f;
    EXPECT_EQ(show("Used()"), ".F.") << c.name;
    EXPECT_EQ(rddtest::readBytes(t + ".dbf"), bytes) << c.name << ": the damaged file was changed";
  }
}

TEST_F(DamageTest, DamagedMemosAreRefusedWhenRead) {
  std::string t = healthy();
  // Record 2's memo pointer past the end of the memo file.
  auto bytes = rddtest::readBytes(t + ".dbf");
  // This is 97 + 16 = 113. The memo pointer lies 6 bytes into a record, after the deletion mark
  // and the 5 bytes of A, so record 2's is at 119 and record 3's at 135.
  size_t rec2 = 32 + 2 * 32 + 1 + 16;  // header, then record 2 (16 bytes each)
  std::memcpy(&bytes[rec2 + 6], "    999999", 10);
  std::memcpy(&bytes[rec2 + 16 + 6], "    12x456", 10);
  rddtest::writeBytes(t + ".dbf", bytes);
  ev("DbUseArea(.T., NIL, " + q(t) + ")");
  // Memo pointers are followed when the field is read, not at the open. Record 1 and the other
  // field of record 2 therefore stay readable. A missing memo file, tested last, already fails the
  // open.
  EXPECT_EQ(show("M"), "memo 1");
  ev("DbSkip()");
  EXPECT_EQ(show("A"), "r2   ");
  EXPECT_NE(failure("M").find("past its end"), std::string::npos) << failure("M");
  ev("DbSkip()");
  EXPECT_NE(failure("M").find("memo pointer"), std::string::npos) << failure("M");
  ev("DbCloseArea()");

  std::filesystem::remove(t + ".dbt");
  EXPECT_NE(openFault(t).find("Memo file"), std::string::npos) << openFault(t);
}

TEST_F(DamageTest, CrashInsideAnAppendKeepsEveryWholeRecord) {
  std::string t = healthy();
  auto bytes = rddtest::readBytes(t + ".dbf");
  // The header still counts one record; the file holds three and half a fourth.
  bytes[4] = 1;
  bytes.pop_back();  // the end-of-file mark
  // The file is now 149 bytes long: 97 of header, 48 of whole records and 4 of a broken one. The
  // count must come from the size, (149 - 97) / 16 = 3 whole records, and not from the header's 1.
  bytes.insert(bytes.end(), {' ', 'h', 'a', 'l'});
  rddtest::writeBytes(t + ".dbf", bytes);

  ev("DbUseArea(.T., NIL, " + q(t) + ", NIL, .T.)");
  EXPECT_EQ(show("LastRec()"), "3");
  ev("DbGoBottom()");
  EXPECT_EQ(show("{A, M}"), "{r3   , memo 3}");
  ev("DbAppend(), FIELD->A := 'r4'");
  // The bytes are read from disk while the area is still open, so the append has to be written out
  // first. Record 4 takes the place of the broken one, giving 97 + 4 * 16 + 1 = 162 bytes and a
  // corrected count in the header.
  ev("DbCommit()");
  auto after = rddtest::readBytes(t + ".dbf");
  EXPECT_EQ(after[4], 4);
  EXPECT_EQ(after.size(), 32 + 2 * 32 + 1 + 4 * 16 + 1u);
  EXPECT_EQ(after.back(), 0x1A);
}

}  // namespace
