#pragma once
// The named-query engine: queries by name from Xql.xml (or inline SQL after
// "!", "@" or "#"), their placeholders filled for the store that runs them,
// run on SQL Server through oSqlManager or on a year's DBF table through the
// table context KontekstZbioru, and the results they leave open.
//
// The class XqlEngine (class function XQLENGINE) is never instantiated: its
// class object holds the state of the process and answers the class messages
// InitClass, Load, Find, Process, ProcessSQL, ProcessDBF, NextResult, Close,
// Parse, GetSQLQuery, Release, AutoPack, Exec, RecNo and DbGoTo; its exported
// class variable oKontekstZbioru is the table context. InitClass (run on the
// first use of the class, and again when sent) reads the query file
// KatalogProgramu + "\Rdzen\Varto\Baza Danych\Xql.xml" afresh and empties the
// open-result stack; a missing or unparsable file leaves no queries and a
// trace line.
//
//   XQL(name, x1..x11)          runs the query: OPEN .T./.F., USE .T., GET the value (.T. for NIL)
//   XQLEXISTS / XQLCOUNT        whether it yields a record / how many; leave nothing open
//   XQLDELETE(name, ...)        deletes while the OPEN query yields a record; the count
//   XQLDELETERECORD(table)      deletes the current record (a tagged SQL page through a fresh query)
//   XQLQUERY(name, ...)         the query's SQL text filled for SQL Server
//   XQLEXEC(call)               runs a stored procedure: .T., or .F. after an error
//   XQLNEXT / XQLCLOSE / XQLRELEASE   walk, end, or hand over the innermost result
//   XQLREOPEN(name, ...)        the query's result in place of the current work area
//   XQLAUTOPACK(lOn)            pack each result's table when it is closed
//   XQLPARSE(text, ...)         a text filled for SQL Server
//   XQLRECNO([lAppended]) / XQLDBGOTO(n)   a record's identity (ID or RECNO) and back
//
// Placeholders {1}..{11} are filled by their place in the template: outside
// any literal, as a literal of the store; inside a literal, a quoted or a
// bracketed name, escaped for it without quotes added; inside an SQL comment
// they are refused. Logicals are 1/0 for SQL and .T./.F. for DBF; a negative
// number outside a literal is written in parentheses.
//
// Everything runs on the caller's thread; the state is the process's, as the
// host runs its queries from one thread. Texts are code page 852.

#include <cstddef>

#include "host/value/value.h"

namespace lk::queries {

// Defines the class and registers the XQL* names. Idempotent.
void registerQueries();

Value XQLENGINE(Args a);
Value XQL(Args a);
Value XQLEXISTS(Args a);
Value XQLCOUNT(Args a);
Value XQLDELETE(Args a);
Value XQLDELETERECORD(Args a);
Value XQLQUERY(Args a);
Value XQLEXEC(Args a);
Value XQLNEXT(Args a);
Value XQLAUTOPACK(Args a);
Value XQLCLOSE(Args a);
Value XQLRELEASE(Args a);
Value XQLREOPEN(Args a);
Value XQLPARSE(Args a);
Value XQLRECNO(Args a);
Value XQLDBGOTO(Args a);

// How many results are open (the depth of the open-result stack).
size_t openResults();

}  // namespace lk::queries
