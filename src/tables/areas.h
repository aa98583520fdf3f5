#pragma once
// What kind of work area the current one is.

#include "host/value/value.h"

namespace lk::tables {

// () -> .T. when the current work area is a SQL result: its DBINFO(1002) is a text.
Value ISSQL(Args a);

}  // namespace lk::tables
