#pragma once
// The class DbRecord: one record held in memory, detached from its work area.
//
// An object keeps a structure array (aStruct, shared by reference; it decides
// which names are fields and what a field's empty value is) and the values set
// so far (aFields, {name, value} rows in the order first set). A field never
// set reads as the empty value of its type: blanks as long as a C field, ""
// for M, zero with the field's decimals for N, .F. for L, the empty date for D,
// NIL for other types. Names are compared exactly (==) with the structure's.
//
// Fields read and assign as members too (o:NAZWA, o:NAZWA := x): the runtime
// routes undeclared members to getNoIVar and setNoIVar. A name that is not in
// the structure raises "Invalid field name " + name through the error block.
//
// get, put and append leave out ID and FIRMA_ID (the names exactly) and "__"
// fields. put writes every other field of the structure, blanks for unset
// ones and the audit fields included, over the stamps of RECAPPEND and
// RECLOCK. isEqual compares non-exactly and leaves out the audit fields; sumBy
// adds into the caller's objects.
//
// Methods: getFieldNames, init([aStruct = DBSTRUCT()]), get, put([lAppend]),
// append, setNoIVar, getNoIVar, fieldPut, fieldGet, fieldSum, isEqual(oOther,
// [aNames]); class methods sumBy(aRecords, cField...), getRecords,
// appendRecords(aRecords), INITCLASS.

namespace lk::tables {

// Defines the class (its class function is DBRECORD). Idempotent.
void defineDbRecord();

}  // namespace lk::tables
