#pragma once
// The class PulaZbiorow (table pool): work areas of tables their users have
// finished with, kept open and idle so that the next OTWORZZBIOR of the same
// file takes the area back instead of opening the file again.
//
// Class variables: aPuleZbiorow (every pool made, in the order of making) and
// nMax (25: the number of entries above which idle ones are closed, oldest
// first, never a busy one). A pool's aPula holds its entries in the order
// they were added: {cPlik, nWorkSpace, busy flag, index files requested},
// cPlik the data file's name as poolName gives it. Areas evicted are closed
// directly and keep their records in the registry of open work areas.
//
// Methods: class method InitClass; Init; OtworzZPuli(cPlik[, nIndexes]) ->
// .T. when an idle entry was taken (made busy and current, filter cleared,
// order 1, at the top); DodajDoPuli(cPlik[, nIndexes = 50]) adds the current
// area as busy; Zamknij(lPool) -> .T. when the current area was in the pool
// (idle again, or out of it with lPool .F.: the caller closes it); class
// methods ZamknijWszystkie (the host's table contexts close theirs, then
// every idle area no table context owns is ended with ZAMKNIJZBIOR(.F.)),
// OczekujeWPuli and OtwartyWPuli (the current area idle, busy, in a pool).
//
// An entry is taken or matched only while its area is still open on its
// file (USED(), DBINFO(1) upper-cased equal to cPlik); entries whose area
// was closed or reopened behind the pool's back leave it when found. An idle
// entry serves a request for no more index files than its own open asked.
// Caller's thread only; nothing is locked.

#include "host/value/value.h"

namespace lk::tables {

// Defines the class (its class function is PULAZBIOROW). Idempotent.
void definePulaZbiorow();

// The pool's name for a data file: upper-cased, Polish letters included, and
// doubled backslashes made single unless the name begins with a share's two.
std::string poolName(const std::string& file);

}  // namespace lk::tables
