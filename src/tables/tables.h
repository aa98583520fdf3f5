#pragma once
// Table access: record locks and appends with audit stamps (locks.h), record
// deletion and key numbers (records.h), the record copy family (copies.h),
// record objects (dbrecord.h), the kind of a work area (areas.h), the
// temporary-table controller (temporary.h), opening and closing tables by
// name (open.h) and the table pool (pool.h).
//
// Every exported function is registered by name by registerTables() and is
// callable from C++ as lk::tables::NAME(args) with the same behaviour; each
// opens a call frame with its name. The tables are reached through the
// runtime's table functions by name (DBAPPEND, DBRLOCK, FIELDGET, ...), the
// user through CONFIRMBOX and the desktop's POWIADOMIENIE, and the host
// through its hooks (Diagnostyka, Logowanie, RokKsiegowy).

#include "tables/areas.h"
#include "tables/copies.h"
#include "tables/dbrecord.h"
#include "tables/locks.h"
#include "tables/open.h"
#include "tables/pool.h"
#include "tables/records.h"
#include "tables/temporary.h"

namespace lk::tables {

void registerTables();

}  // namespace lk::tables
