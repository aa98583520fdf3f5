/*
 * Gives the built-ins one shared signature, Value(Args), so that their addresses fit into a single
 * table of names and functions. The groups follow the source files that define them. A declaration
 * alone does not make a function callable by name; it also needs its row in that table.
 */
#pragma once
// The built-ins by their runtime names, for the one table that registers them
// (initRuntime in core.cpp). Each takes its arguments by position.

#include "host/value/value.h"

namespace lk::builtins {

// core.cpp
Value EMPTY(Args a);
Value VALTYPE(Args a);
Value VAR2CHAR(Args a);
Value LEN(Args a);
Value EVAL(Args a);
Value ERRORBLOCK(Args a);
// Declared with a Value only to fit the table; its body passes control to breakWith and has no
// return statement.
Value BREAK(Args a);
Value CLASSOBJECT(Args a);
Value SYMBOLINFO(Args a);
Value ISMEMBERVAR(Args a);
Value ISMETHOD(Args a);
Value ISFUNCTION(Args a);
Value ISMEMVAR(Args a);
Value SET(Args a);
Value PROCNAME(Args a);
Value PROCLINE(Args a);
Value QOUT(Args a);
Value QQOUT(Args a);
Value GETENV(Args a);
Value CONVTOANSICP(Args a);
Value CONVTOOEMCP(Args a);

// strings.cpp
Value UPPER(Args a);
Value LOWER(Args a);
Value RTRIM(Args a);
// Does the same as RTRIM and forwards to it, but has a table row of its own.
Value TRIM(Args a);
Value LTRIM(Args a);
Value ALLTRIM(Args a);
Value SUBSTR(Args a);
Value LEFT(Args a);
Value RIGHT(Args a);
Value AT(Args a);
Value RAT(Args a);
Value STRTRAN(Args a);
Value REPLICATE(Args a);
Value SPACE(Args a);
Value PADR(Args a);
// Pads on the right exactly like PADR; only the name in its errors differs.
Value PAD(Args a);
Value PADL(Args a);
Value PADC(Args a);
Value CHR(Args a);
Value ASC(Args a);
Value ISALPHA(Args a);
Value ISDIGIT(Args a);
Value ISUPPER(Args a);
Value ISLOWER(Args a);
Value STUFF(Args a);

// numbers.cpp
Value STR(Args a);
Value STRZERO(Args a);
Value VAL(Args a);
Value TRANSFORM(Args a);
Value INT(Args a);
Value ROUND(Args a);
Value ABS(Args a);
Value MAX(Args a);
Value MIN(Args a);
Value LOG(Args a);
Value EXP(Args a);
Value SQRT(Args a);
Value MOD(Args a);

// dates.cpp
Value DATE(Args a);
Value TIME(Args a);
Value SECONDS(Args a);
Value YEAR(Args a);
Value MONTH(Args a);
Value DAY(Args a);
Value DOW(Args a);
Value CTOD(Args a);
Value DTOC(Args a);
Value DTOS(Args a);
Value STOD(Args a);
Value CDOW(Args a);
Value CMONTH(Args a);

// arrays.cpp
Value ARRAY(Args a);
Value AADD(Args a);
Value ASIZE(Args a);
Value ADEL(Args a);
Value AINS(Args a);
Value ATAIL(Args a);
Value ACLONE(Args a);
Value AFILL(Args a);
Value ACOPY(Args a);
Value ASCAN(Args a);
Value AEVAL(Args a);
Value ASORT(Args a);

}  // namespace lk::builtins
