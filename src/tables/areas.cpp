/*
 * Classifies the current work area by the type of one DBINFO answer, whatever its value.
 */
#include "tables/areas.h"

#include "host/callstack/callstack.h"
#include "tables/support.h"

namespace lk::tables {

Value ISSQL(Args) {
  LK_FRAME("ISSQL");
  return Value(kDbInfo({Value(1002)}).valtype() == 'C');
}

}  // namespace lk::tables
