#pragma once
// The data dictionary engine: the definition of every table, column and index
// (Xdl.xml), read once into the shared engine XdlEngine():oInstance, and the
// exported functions that ask it.
//
//   XDLENGINE()                  the class object; the first call reads the default
//                                dictionary (KatalogProgramu + "\Rdzen\Varto\Baza
//                                danych\Xdl.xml"), a call after a failed first read
//                                reads it again
//   XDLTABLES()                  the engine's own array of XdlTable objects
//   XDLTABLE(name)               the table's XdlTable; an unknown table raises
//   XDLDATA(name)                the table's initial records (read from its
//                                initial-data file once, when the dictionary asks)
//   XDLTABLETYPE(name)           the type text, "" for an unknown table
//   XDLEXISTSTABLE(name)         whether the dictionary defines the table
//   XDLINDEX(name, order|key)    the index's ordering text for SQL or DBF use, or NIL
//   XDLISSINGLETABLE(name|table) whether it is one table for all companies
//   XDLLENGTH(name, column)      the column's length
//   XDLDESCRIPTION(name, column) the column's description (or the table's for no column)
//   XDLISSQLTABLE(name)          oSqlManager:isSQLTable(name); .F. with no manager
//   XDLFILL(value, name, column) the value as a text of the column's length
//   XDLWITH(edition, block)      runs the block with that edition's dictionary
//   STR2HEX(text)                the key-text form of a text (two digits a character)
//   XDLOPEN(file, engine, shared, raise)
//                                opens the table in a new work area (the given or
//                                default engine, the engine's data extension); .T.
//                                when a trapped open (raise flag .F., the default)
//                                succeeded. An encrypted table gets the cipher with
//                                the engine's key; a refused key closes the new area
//                                and raises the error with subCode kWrongTableKey,
//                                whatever the raise flag
//   XDLCREATE(file, table, encrypt, noData)
//                                makes the table's files (definition, name or structure
//                                array) with its initial records; a table whose initial
//                                records cannot be written is deleted again and the
//                                error raised. Encryption is decided by the default
//                                engine, which makes the file
//   XDLCREATEINDEXES(file, table, sql, silent, evenEmpty)
//                                builds the table's indexes: through oSqlManager's
//                                CreateIndex for an SQL table, else with ORDCREATE in the
//                                current area when it holds exactly that file, or in one
//                                OTWORZZBIOR opens (exclusive, packed, closed afterwards);
//                                five attempts an index; .F. when one failed for good
//   XDLDELETE(file)              deletes the data, memo and index files
//   XDLDELETEINDEXES(file)       deletes the .cdx bag and every numbered .ntx file from
//                                1 to 100, beside the table and in the index subfolder
//
// Table and column names, folder texts and messages are code page 852.

#include "host/rdd/area/rdd_error.h"
#include "host/value/value.h"

namespace lk::dictionary {

// The subCode of the "wrong table key" error: the table is encrypted under
// another key than the one given, or no key was given.
inline constexpr int kWrongTableKey = rdd::kSubWrongTableKey;

void registerDictionary();

Value XDLENGINE(Args a);
Value XDLTABLES(Args a);
Value XDLTABLE(Args a);
Value XDLDATA(Args a);
Value XDLTABLETYPE(Args a);
Value XDLEXISTSTABLE(Args a);
Value XDLINDEX(Args a);
Value XDLISSINGLETABLE(Args a);
Value XDLLENGTH(Args a);
Value XDLDESCRIPTION(Args a);
Value XDLISSQLTABLE(Args a);
Value XDLFILL(Args a);
Value XDLWITH(Args a);
Value STR2HEX(Args a);
Value XDLOPEN(Args a);
Value XDLCREATE(Args a);
Value XDLDELETE(Args a);
Value XDLDELETEINDEXES(Args a);
Value XDLCREATEINDEXES(Args a);

}  // namespace lk::dictionary
