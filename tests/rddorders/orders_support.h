#pragma once
// Helpers for the order tests: a table of one field of each key type, in
// either engine, and walks of its controlling order.

#include <string>

#include "rdd/rdd_support.h"

namespace rddorders {

using rddtest::ev;
using rddtest::failure;
using rddtest::show;

struct EngineCase {
  const char* engine;
  const char* dataExt;
  const char* orderExt;
};

inline const EngineCase kEngines[] = {{"DBFNTX", "dbf", "ntx"}, {"FOXCDX", "fox", "cdx"}};

inline std::string engineName(const ::testing::TestParamInfo<EngineCase>& p) { return p.param.engine; }

class OrdersTest : public rddtest::TableTest, public ::testing::WithParamInterface<EngineCase> {
 protected:
  void SetUp() override {
    rddtest::TableTest::SetUp();
    ev("DbeSetDefault(" + q(GetParam().engine) + ")");
  }

  bool cdx() const { return std::string(GetParam().engine) == "FOXCDX"; }

  // KLIENT: NAME C(10), AMOUNT N(10,2), DAY D, FLAG L; opened in a new area.
  std::string makeTable(const std::string& name = "klient", bool shared = false) {
    std::string t = dir_.file(name);
    ev("DbCreate(" + q(t) + ", {{'NAME','C',10,0}, {'AMOUNT','N',10,2}, {'DAY','D',8,0}, {'FLAG','L',1,0}})");
    open(t, shared);
    return t;
  }
  void open(const std::string& t, bool shared = false) {
    ev("DbUseArea(.T., NIL, " + q(t) + ", NIL, " + (shared ? ".T." : ".F.") + ")");
  }
  // A record; day as YYYYMMDD ("" for the empty date).
  void add(const std::string& name, const std::string& amount, const std::string& day, bool flag) {
    ev("DbAppend(), FIELD->NAME := '" + name + "', FIELD->AMOUNT := " + amount + ", FIELD->DAY := SToD('" + day +
       "'), FIELD->FLAG := " + (flag ? ".T." : ".F.") + ", DbUnlock()");
  }
  // The index file of an order: one per order under DBFNTX, the table's bag under FOXCDX.
  std::string bagOf(const std::string& t, int order) const {
    return cdx() ? t + ".cdx" : t + std::to_string(order) + ".ntx";
  }
  // Creates order n of the table as the dictionary does: KLIENTn in the file of order n.
  void create(const std::string& t, int n, const std::string& key, bool unique = false) {
    ev("OrdCreate(" + q(bagOf(t, n)) + ", 'KLIENT" + std::to_string(n) + "', " + q(key) + ", NIL, " +
       (unique ? ".T." : "NIL") + ", .T.)");
  }

  // The values of an expression over the controlling order, top to bottom.
  static std::string walk(const std::string& expr = "RecNo()") {
    std::string out;
    for (ev("DbGoTop()"); !ev("Eof()").logic(); ev("DbSkip()")) out += (out.empty() ? "" : " ") + show(expr);
    return out;
  }
  // The same from the bottom up.
  static std::string walkBack(const std::string& expr = "RecNo()") {
    std::string out;
    for (ev("DbGoBottom()"); !ev("Bof()").logic() && !ev("Eof()").logic(); ev("DbSkip(-1)"))
      out = show(expr) + (out.empty() ? "" : " ") + out;
    return out;
  }
};

}  // namespace rddorders
