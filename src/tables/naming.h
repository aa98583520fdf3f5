#pragma once
// Engine, table and index-file naming.
//
// An engine name is six letters, a data component and an order component of
// three each ("DBFNTX": DBFDBE + NTXDBE; "FOXCDX": FOXDBE + CDXDBE), cut by
// position whatever the name. The engine in force is the caller's, else the
// current work area's (DBINFO(7)), else the runtime's default. Extensions are
// lower case without the dot: "fox"/"fot" for FOXDBE data, "dbf"/"dbt" for any
// other; "cdx" for CDXDBE orders, "ntx" for any other. Components compare exactly.
//
// A table file name is a path without its data or memo extension (DBFILENAME);
// a table name is its last component upper-cased (DBTABLENAME). A CDX table
// has one index bag (table file name + ".cdx"); an NTX table one file per
// order, numbered from 1 (table file name + order + ".ntx"), or one plain file
// without a number. With the host's option
// Opcje:uzywajSystemowegoKataloguPlikowTymczasowychDlaIndeksow on, NTX index
// files go to a per-installation folder under the system temporary folder
// (Varto_ + the flattened program folder, then "\Quelmo\" + gFirma or
// "\Dane\"), unless the table already lies under the system temporary folder.
//
// DBTABLEINDEXES lists the index files that exist: the bag or the plain file,
// else the numbered ones up to the first missing number and at most 50.
// DBTABLEINDEXOPEN adds one to the current area's orders, four attempts 250
// hundredths apart with the read-only flag cleared before each wait; after
// the fourth failure the host's Diagnostyka gets raportujBlad with the error,
// and the result is .F.; no error escapes.
//
// Names are code page 852 texts; DELETEFILE and REMOVEREADONLYFLAG get them
// converted to ANSI. Stateless; every function runs on the caller's thread
// and acts on its current work area and default engine. A name of another
// type than text (NIL where a default applies) raises an argument error
// through the error block, whose answer is the result.

#include <string>
#include <string_view>
#include <vector>

#include "host/value/value.h"

namespace lk::tables {

Value ISDBE(Args a);                  // (engine) -> a row of DBELIST() has exactly that name
Value DBENGINE(Args a);               // ([engine]) -> the engine in force
Value DBCOMPONENTDATA(Args a);        // ([engine]) -> letters 1-3 of DBENGINE + "DBE"
Value DBCOMPONENTORDER(Args a);       // ([engine]) -> letters 4-6 of DBENGINE + "DBE"
Value DBCOMPONENTDATAEXT(Args a);     // ([engine]) -> "fox" for FOXDBE data, else "dbf"
Value DBCOMPONENTMEMOEXT(Args a);     // ([engine]) -> "fot" for FOXDBE data, else "dbt"
Value DBCOMPONENTORDEREXT(Args a);    // ([order component DBCOMPONENTORDER()]) -> "cdx" for CDXDBE, else "ntx"
Value DBFILENAME(Args a);             // (file or path) -> the table file name
Value DBTABLENAME(Args a);            // (file, path or name) -> the table name
Value DBTABLEINDEXSUBFOLDER(Args a);  // () -> the index subfolder, created on demand; "" with the option off
Value DBTABLEINDEXNAME(Args a);       // (table file name[, order]) -> the index file's full name
Value DBTABLEINDEXES(Args a);         // (table file name) -> the existing index files, in order
Value DBTABLEINDEXOPEN(Args a);       // (index file name) -> .T. when added to the current area's orders

// For C++ callers (the temporary-table controller among them). `engine` ""
// means the engine in force, as the exported functions do; another name
// answers for that engine, whatever the thread's areas and default.
std::string dbComponentDataExt(std::string_view engine = {});
std::string dbComponentMemoExt(std::string_view engine = {});
std::string dbFileName(std::string_view name);
// DBTABLEINDEXNAME(table, order), order 0 meaning none (the bag or the plain file).
std::string dbTableIndexName(std::string_view table, int order = 0, std::string_view engine = {});
// DBTABLEINDEXES(table).
std::vector<std::string> dbTableIndexes(std::string_view table, std::string_view engine = {});

}  // namespace lk::tables
