#include "tables/records.h"

#include "host/callstack/callstack.h"
#include "tables/locks.h"
#include "tables/support.h"

namespace lk::tables {

Value USUNREKORD(Args a) {
  LK_FRAME("USUNREKORD");
  bool lock = a[0].isNil() ? true : a[0].logicOr(false);
  if (lock) {
    FORCERECLOCK({});
    LK_LINE();
    kDbDelete();
    RECUNLOCK({});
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

}  // namespace lk::tables
