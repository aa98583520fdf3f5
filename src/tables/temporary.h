#pragma once
// The class KontrolerPlikowTymczasowych: deletes a temporary table's files
// once its work area has closed, on a worker thread of its own.
//
// The opener of a temporary table creates one controller while the table's
// area is current (init counts it and notes the area) and registers it with
// DBREGISTERCLIENT. When the area closes, notify(1049600, 1) deregisters it,
// drops the area from the open temporary areas and queues the data file
// (DBINFO(1)) together with the area's own engine (DBINFO(7)), then signals
// the worker: a list search, an append and a signal, nothing on disk. Any
// other notification is ignored and the controller stays registered.
//
// The worker, started by the class initialiser, lives for the process. It
// waits on the signal (1000 hundredths at a time) while the queue is empty,
// then hands every queued name to usunPlik, oldest first, names queued while
// it works included. usunPlik(cFile, [cEngine]) deletes the data file (once,
// then up to 50 more times 10 hundredths apart while it still exists) and,
// when the name ends in the engine's data extension, its companions as that
// engine names them: the memo file, the numbered index files up to the first
// gap and the plain index file or bag beside the data file, and the same
// where DBTABLEINDEXNAME puts a table's index files when that differs (the
// index subfolder). The engine is the queued one (NIL: the worker's default
// engine). Names reach DELETEFILE in the ANSI code page. An error in one
// deletion ends that deletion alone; the count falls all the same.
//
// ilosc() gives the temporary tables counted and not yet handled by the
// worker; toPlikTymczasowy() whether the current area holds an open one. The
// counts and the queue are shared by the callers' threads and the worker under
// one lock; the worker holds it neither while it deletes nor while it sleeps.
// At process end the worker first deletes the names already queued, then ends.
//
// Methods: init, notify; class methods initClass, ilosc, waitFor, usunPlik,
// toPlikTymczasowy.

#include "host/value/value.h"

namespace lk::tables {

// The class function: builds the class on first use (starting the worker) and gives the class object.
Value KONTROLERPLIKOWTYMCZASOWYCH(Args a);
// Defines the class; registerTables() does it before it registers the class function.
void defineTemporaryController();

}  // namespace lk::tables
