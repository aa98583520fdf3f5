// Index orders of work areas, in both engines: keys of every type walked and
// sought in order, orders kept up to date by every change, the order list
// (numbers, names, focus), unique and FOR orders, filters over an order, the
// structural bag of FoxPro tables, and the errors of bad calls.

#include <gtest/gtest.h>

#include <filesystem>

#include "host/macro/macro.h"
#include "host/rdd/area/work_area.h"
#include "host/rdd/ntx/ntx.h"
#include "host/rdd/rdd.h"
#include "rddorders/orders_support.h"

namespace rddorders {
namespace {

class Orders : public OrdersTest {
 protected:
  // Five records whose keys tie and sort differently in each field.
  std::string fiveRecords(const std::string& name = "klient") {
    std::string t = makeTable(name);
    add("Ola", "10.5", "20240105", true);
    add("adam", "-3", "20231231", false);
    add("Ewa", "10.5", "20240101", true);
    add("Bartek", "0", "20240105", false);
    add("Ola", "7", "", true);
    return t;
  }
};

struct KeyCase {
  const char* key;
  const char* walk;                                        // record numbers in key order
  std::vector<std::pair<const char*, const char*>> seeks;  // DbSeek call, then {Found(), RecNo()}
};

TEST_P(Orders, KeysOfEveryTypeWalkAndSeekInOrder) {
  const KeyCase cases[] = {
      {"NAME",
       "4 3 1 5 2",
       {{"DbSeek('Ola')", "{.T., 1}"},
        {"DbSeek('Ola', .F., .T.)", "{.T., 5}"},
        {"DbSeek('O')", "{.T., 1}"},
        {"DbSeek('Olb')", "{.F., 6}"},
        {"DbSeek('Olb', .T.)", "{.F., 2}"},
        {"DbSeek('Ol', .T., NIL, .T.)", "{.T., 5}"},
        {"DbSeek('zz', .T.)", "{.F., 6}"},
        {"DbSeek('')", "{.T., 4}"}}},
      {"AMOUNT",
       "2 4 5 1 3",
       {{"DbSeek(10.5)", "{.T., 1}"},
        {"DbSeek(10.5, .F., .T.)", "{.T., 3}"},
        {"DbSeek(5)", "{.F., 6}"},
        {"DbSeek(5, .T.)", "{.F., 5}"},
        {"DbSeek(-3)", "{.T., 2}"},
        {"DbSeek(-4, .T.)", "{.F., 2}"},
        {"DbSeek(11, .T.)", "{.F., 6}"}}},
      {"DAY",
       "5 2 3 1 4",
       {{"DbSeek(SToD('20240105'))", "{.T., 1}"},
        {"DbSeek(SToD('20240105'), .F., .T.)", "{.T., 4}"},
        {"DbSeek(SToD('20240102'), .T.)", "{.F., 1}"},
        {"DbSeek(SToD(''))", "{.T., 5}"}}},
      {"FLAG",
       "2 4 1 3 5",
       {{"DbSeek(.T.)", "{.T., 1}"}, {"DbSeek(.T., .F., .T.)", "{.T., 5}"}, {"DbSeek(.F.)", "{.T., 2}"}}},
      {"UPPER(NAME) + DTOS(DAY)",
       "2 4 3 5 1",
       {{"DbSeek('OLA')", "{.T., 5}"},
        {"DbSeek('OLA       2024')", "{.T., 1}"},
        {"DbSeek('EWA       2023', .T.)", "{.F., 3}"}}},
  };
  std::string t = fiveRecords();
  int n = 0;
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    create(t, ++n, c.key);
    EXPECT_EQ(show("{OrdNumber(), OrdKey(), RecNo()}"),
              "{" + std::to_string(n) + ", " + c.key + ", " + c.walk[0] + "}");
    EXPECT_EQ(walk(), c.walk);
    EXPECT_EQ(walkBack(), c.walk);
    for (auto& [call, want] : c.seeks) EXPECT_EQ(show("{" + std::string(call) + ", RecNo()}"), want) << call;
  }
  // Positions in the order, and the orders as they are read back from the files.
  ev("OrdSetFocus(1), DbGoto(5)");
  EXPECT_EQ(show("OrdKeyNo()"), "4");
  ev("DbCloseArea()");
  open(t);
  for (int i = 1; i <= n; ++i) ev("OrdListAdd(" + q(bagOf(t, i)) + ")");
  for (int i = 1; i <= n; ++i) {
    SCOPED_TRACE(cases[i - 1].key);
    ev("DbSetOrder(" + std::to_string(i) + ")");
    EXPECT_EQ(show("OrdKey()"), cases[i - 1].key);
    EXPECT_EQ(walk(), cases[i - 1].walk);
    for (auto& [call, want] : cases[i - 1].seeks) EXPECT_EQ(show("{" + std::string(call) + ", RecNo()}"), want) << call;
  }
}

TEST_P(Orders, EveryChangeKeepsTheOpenOrders) {
  std::string t = fiveRecords();
  create(t, 1, "NAME");
  create(t, 2, "AMOUNT");
  // The walk in the controlling order, then in order 1 and in order 2.
  auto both = [] {
    std::string out = walk() + " | ";
    ev("OrdSetFocus(1)");
    out += walk() + " | ";
    ev("OrdSetFocus(2)");
    return out + walk();
  };
  // Appends and replaced keys, with the focus on another order than the one changed.
  ev("OrdSetFocus(1)");
  add("Celina", "1", "20240301", false);
  ev("DbGoto(2), FIELD->NAME := 'Zenon', FIELD->AMOUNT := 8");
  ev("DbGoto(3), FieldPut(2, 100), DbSkip(0)");
  EXPECT_EQ(both(), "4 6 3 1 5 2 | 4 6 3 1 5 2 | 4 6 5 2 1 3");
  // An unchanged value changes nothing; several changes of one record count once.
  ev("DbGoto(1), FIELD->NAME := 'Ola', FIELD->NAME := 'Ala', FIELD->NAME := 'Bolek', DbCommit()");
  EXPECT_EQ(both(), "4 6 5 2 1 3 | 4 1 6 3 5 2 | 4 6 5 2 1 3");
  // Deleted records stay in the orders; SET DELETED hides them in the walk.
  ev("DbGoto(4), DbDelete(), DbGoto(6), DbDelete(), Set(11, .T.)");
  ev("OrdSetFocus(1)");
  EXPECT_EQ(walk(), "1 3 5 2");
  ev("Set(11, .F.), DbGoto(4), DbRecall()");
  EXPECT_EQ(walk(), "4 1 6 3 5 2");
  // Pack rebuilds them, zap empties them, and they go on after both.
  ev("DbPack()");
  EXPECT_EQ(show("LastRec()"), "5");
  EXPECT_EQ(walk("TRIM(NAME)"), "Bartek Bolek Ewa Ola Zenon");
  ev("OrdSetFocus(2)");
  EXPECT_EQ(walk("AMOUNT"), "0.00 7.00 8.00 10.50 100.00");
  ev("DbZap()");
  EXPECT_EQ(walk(), "");
  add("Xawery", "5", "", false);
  add("Borys", "2", "", false);
  EXPECT_EQ(walk("TRIM(NAME)"), "Borys Xawery");
  ev("OrdSetFocus(1)");
  EXPECT_EQ(walk("TRIM(NAME)"), "Borys Xawery");
  // What the files hold is what the next user of the table finds.
  ev("DbCloseArea()");
  open(t, true);
  ev("OrdListAdd(" + q(bagOf(t, 1)) + ")");
  if (!cdx()) ev("OrdListAdd(" + q(bagOf(t, 2)) + ")");
  EXPECT_EQ(show("{DbSeek('Xawery'), RecNo(), OrdKeyNo()}"), "{.T., 1, 2}");
  ev("DbSetOrder(2)");
  EXPECT_EQ(walk("TRIM(NAME)"), "Borys Xawery");
}

// Held exclusively, a seek leaves its record in the file until the record is
// first used. Every use must see the record found, never the one the area
// stood on before (a deleted record here), and a change must start from it.
TEST_P(Orders, EveryUseAfterASeekSeesTheRecordFound) {
  struct Case {
    const char* use;
    const char* answer;
    const char* record3;  // after a commit and a reopen
    const char* walk;     // order NAME after the reopen
  };
  const Case cases[] = {
      {"TRIM(NAME) + STR(AMOUNT, 6, 1)", "Ewa  10.5", "{Ewa, 10.50, 20240101, .T., .F.}", "4 3 1 5 2"},
      {"Deleted()", ".F.", "{Ewa, 10.50, 20240101, .T., .F.}", "4 3 1 5 2"},
      {"FIELD->AMOUNT := 1, AMOUNT", "1.00", "{Ewa, 1.00, 20240101, .T., .F.}", "4 3 1 5 2"},
      {"DbDelete(), Deleted()", ".T.", "{Ewa, 10.50, 20240101, .T., .T.}", "4 3 1 5 2"},
      {"FIELD->NAME := 'Zofia', RecNo()", "3", "{Zofia, 10.50, 20240101, .T., .F.}", "4 1 5 3 2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.use);
    std::string t = fiveRecords("seek" + std::to_string(++n));
    create(t, 1, "NAME");
    ev("DbGoto(2), DbDelete(), DbSeek('Ewa')");
    EXPECT_EQ(show(c.use), c.answer);
    ev("DbCommit(), DbCloseArea()");
    open(t);
    ev("OrdListAdd(" + q(bagOf(t, 1)) + "), DbGoto(3)");
    EXPECT_EQ(show("{TRIM(NAME), AMOUNT, DToS(DAY), FLAG, Deleted()}"), c.record3);
    EXPECT_EQ(walk(), c.walk);
    ev("DbCloseArea()");
  }
}

TEST_P(Orders, AnOrderAddedDuringAChangeTakesItOnce) {
  std::string t = fiveRecords();
  std::string a = dir_.file(std::string("a.") + GetParam().orderExt), b = dir_.file(std::string("b.") + GetParam().orderExt);
  ev("OrdCreate(" + q(a) + ", 'A', 'NAME'), OrdCreate(" + q(b) + ", 'B', 'AMOUNT'), OrdListClear(), OrdListAdd(" + q(a) +
     ")");
  // The record's change is pending when the second file joins the list: it
  // is written first, so the file that was not open keeps the record once,
  // at its old key, as it would after any change made without it.
  ev("DbGoto(4), FIELD->AMOUNT := 99, OrdListAdd(" + q(b) + "), DbSkip(0), DbSetOrder(2)");
  EXPECT_EQ(walk(), "2 4 5 1 3");
  ev("DbGoto(1), FIELD->NAME := 'Aga', OrdCreate(" + q(dir_.file("c")) + ", 'C', 'FLAG'), DbSetOrder(1)");
  EXPECT_EQ(walk(), "1 4 3 5 2");
}

TEST_P(Orders, TheOrderListNumbersNamesAndFocus) {
  std::string t = fiveRecords();
  // Twelve orders: numbered as they were made, never alphabetically.
  for (int n = 1; n <= 12; ++n) create(t, n, n % 2 ? "NAME" : "AMOUNT");
  ev("OrdListClear()");
  EXPECT_EQ(show("{OrdNumber(), OrdKey(), OrdSetFocus(), OrdKeyNo()}"), "{0, , , 0}");
  ev("DbGoTop()");
  EXPECT_EQ(show("RecNo()"), "1");
  if (cdx()) {
    ev("OrdListAdd(" + q(t + ".cdx") + ")");
  } else {
    for (int n = 1; n <= 12; ++n) ev("OrdListAdd(" + q(bagOf(t, n)) + ")");
  }
  std::string names;
  for (int n = 1; n <= 12; ++n) names += show("OrdSetFocus(" + std::to_string(n) + ")") + " ";
  EXPECT_EQ(names,
            "KLIENT1 KLIENT1 KLIENT2 KLIENT3 KLIENT4 KLIENT5 KLIENT6 KLIENT7 KLIENT8 KLIENT9 KLIENT10 KLIENT11 ");
  EXPECT_EQ(show("{OrdSetFocus('klient2'), OrdNumber(), OrdKey(), OrdKey(3), OrdKey('KLIENT4'), OrdKey(13)}"),
            "{KLIENT12, 2, AMOUNT, NAME, AMOUNT, }");
  EXPECT_EQ(walk(), "2 4 5 1 3");
  // A name or number the list lacks leaves the area in natural order.
  EXPECT_EQ(show("{OrdSetFocus('NIEMA'), OrdNumber(), OrdSetFocus(0), DbSetOrder(13), OrdNumber()}"),
            "{KLIENT2, 0, , NIL, 0}");
  EXPECT_EQ(walk(), "1 2 3 4 5");
  ev("DbSetOrder(3)");
  EXPECT_EQ(walk(), "4 3 1 5 2");
  // A file already in the list is not opened twice; after OrdListClear the
  // first file added takes the focus.
  ev("OrdListAdd(" + q(bagOf(t, 1)) + ")");
  EXPECT_EQ(show("{OrdNumber(), OrdKey(12), OrdKey(13)}"), "{3, AMOUNT, }");
  ev("OrdListClear(), OrdListAdd(" + q(bagOf(t, 2)) + ")");
  EXPECT_EQ(show("{OrdNumber(), OrdKey()}"), cdx() ? "{1, NAME}" : "{1, AMOUNT}");
  // The bag extension is added to a name without one.
  ev("OrdListClear(), OrdListAdd(" + q(cdx() ? t : t + "3") + ")");
  EXPECT_EQ(show("OrdKey()"), "NAME");
  EXPECT_EQ(show("OrdBagExt()"), std::string(".") + GetParam().orderExt);
}

TEST_P(Orders, OrdCreateOverAnOpenOrderReplacesIt) {
  std::string t = fiveRecords();
  create(t, 1, "NAME");
  create(t, 2, "AMOUNT");
  create(t, 1, "FLAG");
  // The file (or tag) made again counts once, after the orders made before it.
  EXPECT_EQ(show("{OrdNumber(), OrdKey(1), OrdKey(2), OrdKey(3)}"), "{2, AMOUNT, FLAG, }");
  EXPECT_EQ(walk(), "2 4 1 3 5");
  ev("DbCloseArea()");
  open(t);
  ev("OrdListAdd(" + q(bagOf(t, 1)) + ")");
  EXPECT_EQ(show("{OrdKey(), OrdSetFocus()}"), cdx() ? "{AMOUNT, KLIENT2}" : "{FLAG, KLIENT1}");
}

TEST_P(Orders, UniqueOrdersHoldTheFirstRecordOfEachKey) {
  std::string t = fiveRecords();
  create(t, 1, "NAME", true);
  EXPECT_EQ(walk(), "4 3 1 2");
  add("Ewa", "1", "", false);  // record 6: a key the order holds already
  EXPECT_EQ(walk(), "4 3 1 2");
  // The holder's key moves away: the others of its old key stay out until a rebuild.
  ev("DbGoto(1), FIELD->NAME := 'Zofia', DbSkip(0)");
  EXPECT_EQ(walk("TRIM(NAME)"), "Bartek Ewa Zofia adam");
  ev("DbPack()");
  EXPECT_EQ(walk(), "4 3 5 1 2");
  ev("DbCloseArea()");
  open(t);
  ev("OrdListAdd(" + q(bagOf(t, 1)) + ")");
  add("Bartek", "0", "", false);
  EXPECT_EQ(walk(), "4 3 5 1 2");
  EXPECT_EQ(show("RecCount()"), "7");
}

TEST_P(Orders, ForConditionsChooseTheRecordsOfAnOrder) {
  std::string t = fiveRecords();
  lk::rdd::OrderSpec s;
  s.bag = bagOf(t, 1);
  s.tag = "DODATNIE";
  s.keyText = "NAME";
  s.key = lk::macro::compileBlock("NAME");
  s.forText = "AMOUNT > 0 .AND. !DELETED()";
  lk::rdd::WorkArea* w = lk::rdd::currentArea();
  ASSERT_NE(w, nullptr);
  w->orders().create(s);
  EXPECT_EQ(walk(), "3 1 5");
  // Records enter and leave the order as they come to pass the condition or not.
  ev("DbGoto(2), FIELD->AMOUNT := 1, DbGoto(5), DbDelete(), DbSkip(0)");
  add("Celina", "-1", "", true);
  EXPECT_EQ(walk(), "3 1 2");
  ev("DbGoto(5), DbRecall(), DbGoto(6), FIELD->AMOUNT := 2, DbCommit()");
  EXPECT_EQ(walk(), "6 3 1 5 2");
  // The condition is kept in the file, and honoured after it is opened again.
  ev("DbCloseArea()");
  open(t);
  ev("OrdListAdd(" + q(bagOf(t, 1)) + ")");
  w = lk::rdd::currentArea();
  EXPECT_EQ(w->orders().orderInfo(lk::rdd::OrderItem::For, lk::Value()).str(), "AMOUNT > 0 .AND. !DELETED()");
  EXPECT_EQ(show("OrdSetFocus()"), "DODATNIE");
  ev("DbGoto(3), DbDelete(), DbGoto(4), FIELD->AMOUNT := 3, DbCommit()");
  EXPECT_EQ(walk(), "4 6 1 5 2");
  // A record outside the order: skipping from it goes on from where its key would stand.
  ev("DbGoto(3), DbSkip()");
  EXPECT_EQ(show("RecNo()"), "1");
  ev("DbGoto(3), DbSkip(-1)");
  EXPECT_EQ(show("RecNo()"), "6");
}

TEST_P(Orders, FiltersAndDeletedRecordsOverAnOrder) {
  std::string t = fiveRecords();
  create(t, 1, "NAME");
  ev("DbSetFilter({|| AMOUNT <> 7}, 'AMOUNT <> 7')");
  EXPECT_EQ(walk(), "4 3 1 2");
  EXPECT_EQ(walkBack(), "4 3 1 2");
  // Seeks stop on visible records only; OrdKeyNo counts those alone.
  EXPECT_EQ(show("{DbSeek('Ola', .F., .T.), RecNo(), OrdKeyNo()}"), "{.T., 1, 3}");
  ev("DbGoto(3), DbDelete(), Set(11, .T.)");
  EXPECT_EQ(show("{DbSeek('Ewa'), RecNo()}"), "{.F., 6}");
  EXPECT_EQ(show("{DbSeek('Ewa', .T.), RecNo(), OrdKeyNo()}"), "{.F., 1, 2}");
  EXPECT_EQ(show("{DbSeek('B', .T., NIL, .T.), RecNo(), OrdKeyNo()}"), "{.T., 4, 1}");
  EXPECT_EQ(show("{DbSeek('Ola'), OrdKeyNo(), Found()}"), "{.T., 2, .T.}");
  ev("DbGoBottom()");
  EXPECT_EQ(show("{RecNo(), OrdKeyNo()}"), "{2, 3}");
  ev("DbClearFilter(), Set(11, .F.)");
  EXPECT_EQ(show("{DbSeek('Ewa'), RecNo(), OrdKeyNo()}"), "{.T., 3, 2}");
  EXPECT_EQ(show("{DbSeek('Ola', .F., .T.), RecNo(), OrdKeyNo()}"), "{.T., 5, 4}");
}

TEST_P(Orders, DbSeekInAGivenOrderMakesItControlling) {
  std::string t = fiveRecords();
  create(t, 1, "NAME");
  create(t, 2, "AMOUNT");
  EXPECT_EQ(show("{DbSeek('Ola', .F., 1), RecNo(), OrdNumber()}"), "{.T., 1, 1}");
  ev("DbSkip()");
  EXPECT_EQ(show("RecNo()"), "5");
  EXPECT_EQ(show("{DbSeek(10.5, .F., 'KLIENT2', .T.), RecNo(), OrdNumber()}"), "{.T., 3, 2}");
  EXPECT_NE(failure("DbSeek('Ola', .F., 'NIEMA')").find("has no order NIEMA"), std::string::npos);
}

TEST_P(Orders, BadCallsAreRefusedClearly) {
  std::string t = fiveRecords();
  create(t, 1, "NAME");
  struct Bad {
    std::string call, says;
  };
  const Bad cases[] = {
      {"DbSeek(5)", "character keys: a value of type N cannot be sought"},
      {"DbSeek(NIL)", "a value of type U cannot be sought"},
      {"OrdListAdd(" + q(dir_.file("brak") + "." + GetParam().orderExt) + ")", "cannot open index file"},
      {"OrdCreate(" + q(bagOf(t, 2)) + ", 'KLIENT_DLUGIE', 'NAME')", "longer than 10 characters"},
      {"OrdCreate(" + q(bagOf(t, 2)) + ", 'K2', 'NIEMA_POLA')", "does not work for this table"},
      {"OrdCreate(" + q(bagOf(t, 2)) + ", 'K2', '{1}')", "a key must be a character, numeric, date or logical value"},
      {"OrdCreate(" + q(bagOf(t, 2)) + ", 'K2', 'NAME +')", "Syntax error"},
      {"OrdCreate(" + q(t + "." + GetParam().dataExt) + ", 'K2', 'NAME')", "not of an index file"},
      // The key gives a number on the current (blank) record and a text on others.
      {"OrdCreate(" + q(bagOf(t, 2)) + ", 'K2', 'IIF(FLAG, NAME, AMOUNT)')",
       "gave a value of type C where its keys are numeric"},
  };
  for (const Bad& b : cases) {
    std::string got = failure(b.call);
    EXPECT_NE(got.find(b.says), std::string::npos) << b.call << ": " << got;
  }
  // None of it disturbed the order that was there, nor left a half-built one.
  EXPECT_EQ(show("{OrdNumber(), OrdKey(2)}"), "{1, }");
  EXPECT_EQ(walk(), "4 3 1 5 2");
  if (!cdx()) {
    EXPECT_FALSE(std::filesystem::exists(bagOf(t, 2)));
  }
  ev("OrdListClear()");
  EXPECT_NE(failure("DbSeek('Ola')").find("no controlling order"), std::string::npos);

  // A key that fails on a record at a pack leaves no half-built order behind.
  create(t, 3, "NAME + IIF(AMOUNT > 100, 1, '')");
  EXPECT_NE(failure("DbGoto(2), FIELD->AMOUNT := 200, DbSkip(0)"), "");
  EXPECT_NE(failure("DbPack()"), "");
  EXPECT_EQ(show("{OrdNumber(), OrdKey(1), LastRec()}"), "{0, , 5}");
  EXPECT_FALSE(std::filesystem::exists(bagOf(t, 3)));
}

TEST_P(Orders, AFileMadeForAnotherTableIsRefused) {
  std::string t = fiveRecords();
  std::string other = dir_.file("inna");
  ev("DbCreate(" + q(other) + ", {{'KOD','C',5,0}})");
  ev("DbUseArea(.T., NIL, " + q(other) + ", NIL, .F.)");
  ev("DbAppend(), FIELD->KOD := 'A'");
  ev("OrdCreate(" + q(other + "1." + GetParam().orderExt) + ", 'INNA1', 'KOD')");
  ev("DbCloseArea()");
  ev("DbSelectArea(1)");
  std::string got = failure("OrdListAdd(" + q(other + "1." + GetParam().orderExt) + ")");
  EXPECT_NE(got.find("the key \"KOD\" of order INNA1 does not work for this table"), std::string::npos) << got;
  EXPECT_EQ(show("OrdNumber()"), "0");
}

TEST_P(Orders, FoxProTablesOpenTheirStructuralBag) {
  std::string t = fiveRecords();
  if (!cdx()) {
    // dBase tables know no structural index: nothing opens by itself.
    create(t, 1, "NAME");
    ev("DbCloseArea()");
    open(t);
    EXPECT_EQ(show("{OrdKey(1), OrdNumber()}"), "{, 0}");
    EXPECT_EQ(rddtest::readBytes(t + ".dbf")[28], 0);
    return;
  }
  // Bytes 28 of the header: no mark until the table's own bag is built.
  EXPECT_EQ(rddtest::readBytes(t + ".fox")[28] & 1, 0);
  ev("OrdCreate(" + q(dir_.file("inny.cdx")) + ", 'INNY', 'FLAG')");
  EXPECT_EQ(rddtest::readBytes(t + ".fox")[28] & 1, 0);
  create(t, 1, "NAME");
  create(t, 2, "AMOUNT");
  EXPECT_EQ(rddtest::readBytes(t + ".fox")[28] & 1, 1);
  ev("DbCloseArea()");
  // Opened with the table, in natural order, and kept up to date without being asked for.
  open(t);
  EXPECT_EQ(show("{OrdNumber(), OrdKey(1), OrdKey(2), RecNo()}"), "{0, NAME, AMOUNT, 1}");
  add("Aga", "50", "", false);
  ev("OrdListClear()");
  EXPECT_EQ(show("OrdKey(2)"), "AMOUNT");
  // OrdListAdd of it opens nothing twice and gives it the focus.
  ev("OrdListAdd(" + q(t + ".cdx") + ")");
  EXPECT_EQ(show("{OrdNumber(), OrdKey(3)}"), "{1, }");
  EXPECT_EQ(walk("TRIM(NAME)"), "Aga Bartek Ewa Ola Ola adam");
  ev("DbSetOrder(2)");
  EXPECT_EQ(walk("TRIM(NAME)"), "adam Bartek Ola Ola Ewa Aga");
  // A damaged structural bag does not stop the table from opening; OrdListAdd says what is wrong.
  ev("DbCloseArea()");
  std::vector<uint8_t> bytes = rddtest::readBytes(t + ".cdx");
  bytes.resize(bytes.size() - 100);
  rddtest::writeBytes(t + ".cdx", bytes);
  open(t);
  EXPECT_EQ(show("{OrdKey(1), LastRec()}"), "{, 6}");
  EXPECT_NE(failure("OrdListAdd(" + q(t + ".cdx") + ")").find("truncated"), std::string::npos);
  // OrdCreate puts a fresh bag in its place.
  create(t, 1, "NAME");
  EXPECT_EQ(show("{OrdKey(1), OrdKey(2)}"), "{NAME, }");
  EXPECT_EQ(walk("TRIM(NAME)"), "Aga Bartek Ewa Ola Ola adam");
}

// An NTX file whose header records no order name (as other programs may
// write them) is named after the file, and keeps recording none when pack
// and zap make it again.
TEST_P(Orders, AnNtxFileWithoutANameIsNamedAfterItsFile) {
  if (cdx()) GTEST_SKIP() << "CDX tags always have names";
  makeTable();
  std::string file = dir_.file("bez") + ".ntx";
  lk::rdd::ntx::CreateOptions o;
  o.key = "NAME";
  o.keySize = 10;
  lk::rdd::ntx::NtxIndex::create(file, o);
  ev("OrdListAdd(" + q(file) + ")");
  add("Ola", "1", "", false);
  add("Ewa", "2", "", false);
  // The name finds it again once the focus has left it.
  EXPECT_EQ(show("{OrdSetFocus(), OrdSetFocus(0), OrdSetFocus('bez'), OrdNumber()}"), "{BEZ, BEZ, , 1}");
  EXPECT_EQ(walk("TRIM(NAME)"), "Ewa Ola");
  ev("DbZap()");
  add("Ula", "3", "", false);
  ev("DbPack()");
  EXPECT_EQ(show("OrdSetFocus()"), "BEZ");
  EXPECT_EQ(walk("TRIM(NAME)"), "Ula");
  ev("DbCloseArea()");
  EXPECT_EQ(lk::rdd::ntx::NtxIndex::open(file)->tagName(), "");
}

INSTANTIATE_TEST_SUITE_P(BothEngines, Orders, ::testing::ValuesIn(kEngines), engineName);

}  // namespace
}  // namespace rddorders
