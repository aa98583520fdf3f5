#pragma once
// Record locks and appends with audit stamps, on the current work area.
//
// An append stamps who added the record and when (WST_UZYTK, WST_DATA), a
// lock who changed it and when (ZMI_UZYTK, ZMI_DATA); a pair is stamped when
// the table has its first field, the user's name read afresh from the host's
// Logowanie every time. An append into a SQL area also fills ROK with the
// accounting year and FIRMA_ID with 0. None of these functions selects another
// area or moves the record pointer.
//
// The retry boxes go to the runtime's CONFIRMBOX directly, whatever the
// library's interactive mode; the deleted-record notice goes through
// POWIADOMIENIE; every wait goes through SLEEP. Two exceptions keep a process
// from hanging where no one can act:
//   - RECAPPEND when the library is not interactive shows no box: it tries
//     10 more times 50 hundredths apart and then raises the last append error
//     through the caller's error block; when that block returns, RECAPPEND
//     gives .F. and has appended nothing. Its callers stop there.
//   - When no one answers the boxes (the Gui is unattended) the forced locks,
//     FILELOCK and an interactive RECAPPEND ask and report once, then retry
//     quietly with a wait between; they still never give up.

#include "host/value/value.h"

namespace lk::tables {

Value CZYPOLESPECJALNEBAZYDANYCH(Args a);  // (name) -> whether it is exactly one of the four audit field names
Value RECAPPEND(Args a);                   // () -> .T. with a new record current and locked; .F. (see above)
Value RECLOCK(Args a);                     // () -> whether the current record is locked
Value RECUNLOCK(Args a);                   // () -> commits, then releases the current record's lock
Value FORCERECLOCK(Args a);                // () -> .T., with the lock; never gives up
Value FILELOCK(Args a);                    // () -> whether the file is locked
Value FILEUNLOCK(Args a);                  // () -> commits, then releases every lock of the area
Value FORCEFILELOCK(Args a);               // () -> .T., with the file lock; never gives up

// The pause between the quiet retries of an unattended lock, in hundredths.
constexpr int kUnattendedRetryWait = 50;

}  // namespace lk::tables
