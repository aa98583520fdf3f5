// EnumeratorRekordow: the records of one table across the year folders.
//
//   EnumeratorRekordow():new(table)  an enumerator over the table's file in
//                        each year folder of DaneRoczne():DostepneLata()
//                        (KatalogKorzenia + "\" + year + "\" + table)
//   Otworz()             opens every year's file that exists, in the years'
//                        order, with OTWORZZBIOR(file, 0): no index files, a
//                        natural-order read. All of them open here, so that
//                        they are routed by what the routing overrides say at
//                        this moment. The first opened is left current; with
//                        none, the current area stays as it was
//   Nastepny()           .T. while a next record exists, its area then
//                        current: the first call takes the first file's first
//                        record, each later one skips on, to the next file at
//                        the end of one
//   rok                  the year of the record Nastepny went to (0 before)
//   Zamknij()            closes every area Otworz opened (ZAMKNIJZBIOR) and
//                        selects again the area current before Otworz
//
// OTWORZZBIOR and ZAMKNIJZBIOR are reached by name.

#include <vector>

#include "host/app/internal.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/value/raise.h"

namespace lk::app {
namespace {

class Enumerator : public Object {
 public:
  explicit Enumerator(ClassDef* c) : Object(c) {}
  struct Year {
    long long area;
    Value year;
  };
  std::string table;
  std::vector<Year> opened;
  size_t at = 0;
  bool started = false;
  Value before;
};

Enumerator& self(const Value& v) { return *nativeOf<Enumerator>(v); }


bool eof() { return callFunction("EOF").logicOr(true); }

Value init(const Value& s, Args a) {
  if (!a[0].isChar()) return raiseArg("ENUMERATORREKORDOW:NEW", "expects the table name", {a[0]});
  self(s).table = a[0].str();
  assignMember(s, "rok", Value(0));
  return s;
}

Value otworz(const Value& s, Args) {
  Enumerator& e = self(s);
  e.before = callFunction("SELECT");
  e.opened.clear();
  e.at = 0;
  e.started = false;
  Value years = send(macro::evaluate("DaneRoczne()"), "DostepneLata");
  if (!years.isArray()) return {};
  std::string root = textOf(memvar::get("KatalogKorzenia").value_or(Value()));
  std::string ext = textOf(callFunction("DBCOMPONENTDATAEXT", {callFunction("DBESETDEFAULT")}));
  for (const Value& y : years.arr()->items) {
    std::string file = root + "\\" + textOf(callFunction("STRTRIM", {y})) + "\\" + e.table;
    if (!callFunction("FEXISTS", {Value(file + "." + ext)}).logicOr(false)) continue;
    Value area = callFunction("OTWORZZBIOR", {Value(file), Value(0)});
    if (area.numOr(-1) > 0) e.opened.push_back({area.intOr(0), y});
  }
  if (!e.opened.empty()) callFunction("DBSELECTAREA", {Value(e.opened.front().area)});
  return {};
}

Value nastepny(const Value& s, Args) {
  Enumerator& e = self(s);
  while (e.at < e.opened.size()) {
    callFunction("DBSELECTAREA", {Value(e.opened[e.at].area)});
    if (e.started) callFunction("DBSKIP");
    e.started = true;
    if (!eof()) {
      assignMember(s, "rok", e.opened[e.at].year);
      return Value(true);
    }
    ++e.at;
    e.started = false;
  }
  return Value(false);
}

Value zamknij(const Value& s, Args) {
  Enumerator& e = self(s);
  for (const Enumerator::Year& y : e.opened) {
    callFunction("DBSELECTAREA", {Value(y.area)});
    callFunction("ZAMKNIJZBIOR");
  }
  e.opened.clear();
  e.at = 0;
  e.started = false;
  if (!e.before.isNil()) callFunction("DBSELECTAREA", {e.before});
  return {};
}

}  // namespace

void defineEnumerator() {
  defineClass("EnumeratorRekordow")
      .native<Enumerator>()
      .var("rok", 0)
      .method("init", init)
      .method("Otworz", otworz)
      .method("Nastepny", nastepny)
      .method("Zamknij", zamknij);
}

}  // namespace lk::app
