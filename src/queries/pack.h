#pragma once
// XQLPACK(table, [quiet]): removes a DBF table's deleted records from its
// data and memo files, and says whether every live record came through.
//
// The table (a name or path, through DBFILENAME, with the default engine's
// extensions at the time of the call) is opened exclusively through XDLOPEN,
// so an encrypted table is read in clear with the key in force, together with
// its index files, so that every order is kept in step. Held so, it is copied
// to a pack backup in the library's temporary folder, each copy checked for
// its length; then DBPACK runs. When the pack fails, the backup is copied
// beside the table as the damaged-table copy (table + "-1", or the first free
// "-2", "-3", ...), and only then the table is emptied and refilled from the
// backup record by record, every field by position, records marked deleted
// left out; a record that cannot be read is left out and counted. The
// damaged-table copy goes again when every live record came back; otherwise
// it stays and NIEPOWODZENIE names the data file (unless quiet). An index
// file that would not open is deleted with the table's whole set afterwards
// (XDLDELETEINDEXES), so that the next open builds them all again.
//
// The exclusive open is not trapped: when it fails, the runtime's error goes
// to the caller's error block and nothing has been copied. A backup that
// cannot be made changes nothing. The result is .T. when the table was packed
// or rebuilt with every live record, .F. otherwise. Runs on the caller's
// thread; the area current before is not selected again.

#include "host/value/value.h"

namespace lk::queries {

// Registers XQLPACK. Idempotent.
void registerPack();

Value XQLPACK(Args a);

}  // namespace lk::queries
