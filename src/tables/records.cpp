#include "tables/records.h"

#include <string>
#include <vector>

#include "core/errors.h"
#include "host/callstack/callstack.h"
#include "host/macro/macro.h"
#include "host/value/compare.h"
#include "tables/locks.h"
#include "tables/open.h"
#include "tables/support.h"

namespace lk::tables {

Value USUNREKORD(Args a) {
  LK_FRAME("USUNREKORD");
  bool lock = a[0].isNil() ? true : a[0].logicOr(false);
  if (lock) {
    call(FORCERECLOCK);
    LK_LINE();
    kDbDelete();
    call(RECUNLOCK);
  } else {
    kDbDelete();
  }
  return {};
}

Value RECCOUNTFILTER(Args) {
  LK_FRAME("RECCOUNTFILTER");
  Value recno = kRecNo();
  kDbGoBottom();
  Value last = kOrdKeyNo();
  kDbGoto({recno});
  return last;
}

Value SAFEORDKEYNO(Args) {
  LK_FRAME("SAFEORDKEYNO");
  // Without a controlling order the runtime answers 0, its way of saying
  // there is no key number.
  if (kOrdNumber().intOr(0) == 0) return Value(1);
  Value n = kOrdKeyNo();
  return n.isNum() ? n : Value(1);
}

namespace {
const RuntimeFn kDbSeek("DBSEEK"), kDbSelectArea("DBSELECTAREA");
}

Value PODMIEN(Args a) {
  LK_FRAME("PODMIEN");
  EntryArea entry;
  Value opened = call(OTWORZZBIOR, {a[0]});
  if (opened.isNum() && opened.num() == -1) {
    // Whatever is current now is not the table: write nothing anywhere.
    std::vector<Value> v{Value("PODMIEN: nie otwarto pliku " + (a[0].isChar() ? a[0].str() : std::string()))};
    core::RAISEERROR(Args(v));
    return {};
  }
  const Value& keyText = elem(a[2], 0);
  const Value& keyValue = elem(a[2], 1);
  // The matches are collected before anything is written: a field list that
  // changes the key moves the record in the order, and a walk would lose its place.
  std::vector<Value> matches;
  if (kDbSeek({keyValue, Value(false), a[1]}).logicOr(false)) {
    std::string expr = keyText.isChar() ? keyText.str() : std::string();
    while (!kEof().logicOr(false) && exactEquals(macro::evaluate(expr), keyValue)) {
      matches.push_back(kRecNo());
      kDbSkip();
    }
  }
  for (const Value& recno : matches) {
    kDbGoto({recno});
    call(FORCERECLOCK);
    for (const Value& row : rowsOf(a[3]))
      if (elem(row, 0).isChar()) assignFieldByName(elem(row, 0).str(), elem(row, 1));
    call(RECUNLOCK);
  }
  call(ZAMKNIJZBIOR);
  return {};
}

}  // namespace lk::tables
