#pragma once
// Record deletion and key numbers, on the current work area.

#include "host/value/value.h"

namespace lk::tables {

// ([lLock = .T.]) -> NIL. With the lock: FORCERECLOCK (waits, stamps the
// change), DBDELETE, RECUNLOCK. Without: DBDELETE alone, so the caller holds
// the lock or the table exclusively.
Value USUNREKORD(Args a);
// () -> the key number of the last record in the controlling order; the record pointer stays.
Value RECCOUNTFILTER(Args a);
// () -> ORDKEYNO(); 1 without a controlling order or when that is not a number.
Value SAFEORDKEYNO(Args a);

}  // namespace lk::tables
