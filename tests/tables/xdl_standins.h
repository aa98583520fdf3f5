#pragma once
// Stand-ins for the dictionary's writing functions the table open calls by
// name (XDLOPEN, XDLCREATE, XDLCREATEINDEXES, XDLDELETEINDEXES), each
// registered only while no real one is, so the dictionary's own takes over
// once it is there. They do what the open relies on and no more: open a
// table in a new area, create a table from its definition's structure, build
// every keyed index of a definition in the current area (or an exclusive
// open of the file), delete a table's index files.

#include <string>

#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"

namespace tablestest {

inline lk::Value xdlStandIn(const char* expr, lk::Args a) {
  std::vector<lk::Value> args(a.count());
  for (size_t i = 0; i < a.count(); ++i) args[i] = a[i];
  return lk::evalBlock(lk::macro::compileBlock(expr), args);
}

inline void registerXdlStandIns() {
  static const lk::Export standIns[] = {
      {"XDLOPEN",
       [](lk::Args a) {
         const char* open = "{|f, e, s| DbUseArea(.T., e, DBFILENAME(f) + '.' + DBCOMPONENTDATAEXT(e), NIL, s)}";
         if (a[3].isLogic() && a[3].logic()) return xdlStandIn(open, a);
         bool ok = false;
         lk::guarded(
             [&] {
               xdlStandIn(open, a);
               ok = true;
               return lk::Value();
             },
             [](lk::Value) { return lk::Value(); });
         return lk::Value(ok);
       }},
      {"XDLCREATE",
       [](lk::Args a) {
         return xdlStandIn(
             "{|f, t| M->_xf := DBFILENAME(f) + '.' + DBCOMPONENTDATAEXT(DbeSetDefault()),"
             " IF(FEXISTS(M->_xf), NIL, DbCreate(M->_xf, IF(ValType(t) == 'C', XDLTABLE(t), t):Struct)), NIL}",
             a);
       }},
      {"XDLCREATEINDEXES",
       [](lk::Args a) {
         return xdlStandIn(
             "{|f, t| M->_xt := IF(ValType(t) == 'C', XDLTABLE(t), t), M->_xe := Select(),"
             " M->_xown := !(Used() .AND. Upper(DbInfo(1)) == Upper(DBFILENAME(f) + '.' + DBCOMPONENTDATAEXT())),"
             " IF(M->_xown, OTWORZZBIOR(f, 0, NIL, .F., NIL, NIL, .F.), NIL), OrdListClear(),"
             " AEval(M->_xt:Indexes, {|i| IF(Empty(i:Key), NIL,"
             "   OrdCreate(DBTABLEINDEXNAME(f, i:Order), 'T' + LTrim(Str(i:Order)), i:Key))}),"
             " OrdSetFocus(1), IF(M->_xown, DbCloseArea(), NIL), DbSelectArea(M->_xe), .T.}",
             a);
       }},
      {"XDLDELETEINDEXES",
       [](lk::Args a) {
         return xdlStandIn(
             "{|f| DELETEFILE(DBTABLEINDEXNAME(f)), AEval(Array(100), {|x, n| DELETEFILE(DBTABLEINDEXNAME(f, n))}), NIL}",
             a);
       }},
  };
  for (const lk::Export& e : standIns)
    if (!lk::isFunction(e.name)) lk::registerFunctions(std::span<const lk::Export>(&e, 1));
}

}  // namespace tablestest
