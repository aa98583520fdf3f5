#pragma once
// The library's assertion runner and its date self-tests.
//
// XUnit is the base of every test class. XUnit():run() takes every class the
// runtime knows (SYMBOLINFO(67)) whose upper-cased name holds XUNIT without
// beginning with it (the non-exact != under EXACT) and that derives from XUnit,
// makes one instance, and sends it each method of classDescribe(4) but the
// reserved ones (INIT, INITCLASS, CLASSOBJECT, CLASSDESCRIBE, NEW, CLASSNAME,
// ISDERIVEDFROM, ASSERT, RUN, CALLSTACK, and, EXACT being off, names that begin
// with one of them). It writes with QOUT:
//   "XUnit " + oApp:cNumerWersji
//   "<class>:"                          per test class
//   "    <METHOD>:"                     per test method
//   "        <stack> OK"                per passed check (assert)
//   "        <stack> Expected x but have y" and the TeamCity line
//       "##teamcity[message text='...' errorDetails='<CALLSTACK()>' status='ERROR']"
//       per failed check, both inserted texts escaped with "|"
//   "", "GENERAL RESULT: OK" or "GENERAL RESULT: ERROR", ""
// and stops at the first test method that returns .F. Errors are not caught:
// they travel through the caller's error block.
//
// DataXUnit (class function DATAXUNIT) checks WIEK and DTOCS against fixed
// dates; its DToCS test leaves Opcje:separatorDaty set to "-".

#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk::core {

Value XUNIT(Args a);      // () -> the class object of XUnit
Value DATAXUNIT(Args a);  // () -> the class object of DataXUnit

// A text escaped for a TeamCity service message: "|" before ' | [ ], and line
// feed and carriage return as |n and |r.
std::string teamCityEscape(std::string_view s);

// The class XUnit alone (a runner with no test class of the library's own).
void defineXUnit();
// The class DataXUnit, with the runner beneath it.
void defineDataXUnit();

}  // namespace lk::core
