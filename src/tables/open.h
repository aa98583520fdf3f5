#pragma once
// Opening and closing tables by name.
//
// OTWORZZBIOR(cTable, [nIndexes 50], [lReportErrors .T.], [lShared .T.], ,
// [lPool .T.], [lTempAllowed .T.]) -> the work-area number, left current on
// its first record, or -1. cTable is a table name, a table file path with or
// without extension, or a SELECT text. FIRMA gets no index files (and, when
// it lives in SQL Server, the accounting year's query), INWENT no index
// files, a type R table an exclusive open, KONTROLA the DBFNTX engine; a
// single table lands in KatalogKorzenia + "\Tabele\" (UZYTK and type R stay);
// a name that is not absolute (no ":", no leading "\\" or "/") gets
// KatalogDanych before it. An exclusive open that allows temporary tables,
// while the host's Siec():zezwalajNaPlikiTymczasowe allows them, works on a
// fresh temporary table of the definition, deleted after its area closes.
// SQL tables come from oSqlManager:executeReader and are never pooled; DBF
// tables are tried four times (read-only flags cleared after each failure,
// 250 hundredths waited when quiet, one repair after the second, one report
// after the fourth), then their index files are opened or, when the table
// has none, built (index phase below). Shared opens with nIndexes not 0 are
// taken from, and put into, the pool in oPulaZbiorow (pool.h); exclusive
// opens never are. Every area opened is recorded in oOtwartePliki.
//
// The ways out: -1 for a missing data file when quiet (raised otherwise), a
// table that never opened, an index file that will not open, a table refused
// for its cipher key (one error when reporting, never retried or repaired),
// and a critical error whose box returns; each leaves the entry area current
// and nothing of this call open.
//
// ZAMKNIJZBIOR([lPool .F.]) ends the current area: with .T. a pooled DBF area
// is committed, unlocked and kept idle; otherwise it leaves the pool and the
// registry and is closed. The ended area stays selected.
//
// NORMALIZEFILENAME([cName DBINFO(1)]) -> lower-case text: a path as given,
// a "SELECT " text reduced to what follows FROM (tags TOP, SELECT and SCAN
// handled by oSqlManager), "" when no area is open.
//
// PODMIEN(cTable, order, {key text, key value}, {{field, value}, ...}):
// every record the seek finds while the key equals is locked, written and
// unlocked; the entry area is selected again. A table that does not open
// raises an error naming it.

#include "host/value/value.h"

namespace lk::tables {

Value OTWORZZBIOR(Args a);
Value ZAMKNIJZBIOR(Args a);
Value NORMALIZEFILENAME(Args a);
Value PODMIEN(Args a);

}  // namespace lk::tables
