#pragma once
// A small in-memory SQL result for the tests, registered as the engine
// "SQLMEM": DbUseArea(.T., "SQLMEM", cSelect, cAlias) opens the result that a
// test defined under that SELECT text. It answers DBINFO(1002) with the text,
// as a SQL area does, takes appends (a new row gets the table's column
// defaults), and can be told to refuse a number of appends or locks first and
// to answer DBINFO(2) with a given value. It has no key numbers: with its one
// "order" in focus, ORDKEYNO gives NIL.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/rdd/rdd.h"
#include "host/value/value.h"

namespace tablestest {

struct SqlResult {
  std::vector<lk::rdd::FieldInfo> fields;
  std::vector<std::vector<lk::Value>> rows;
  std::vector<lk::Value> defaults;     // per field, for appended rows; NIL: the type's blank
  int refuseAppends = 0;               // appends that fail before one succeeds
  int refuseRecordLocks = 0;           // DbRLock calls that fail first
  int refuseFileLocks = 0;             // FLock calls that fail first
  std::optional<lk::Value> aliasInfo;  // what DBINFO(2) answers instead of the alias
};

// Registers the engine (once) and defines, or replaces, the result of a SELECT text.
std::shared_ptr<SqlResult> defineSqlResult(const std::string& select, std::vector<lk::rdd::FieldInfo> fields);

}  // namespace tablestest
