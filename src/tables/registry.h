#pragma once
// The class OtwartePliki: a registry of the work areas the library opened,
// each with the call-stack text of the moment it was registered, so that the
// host can find out who left a table open.
//
// The class variable aOtwartePliki holds every registry made (in the order of
// making); each registry's aPliki holds {nWorkSpace, call-stack text} records
// in the order of registration. Nothing keeps a number unique: an area closed
// without WyrejestrujWorkSpace keeps its record, and a later open of the same
// number adds a second one; searches take the first, the oldest, record.
//
// Methods: class method InitClass (aOtwartePliki emptied; run on first use),
// Init, ZarejestrujWorkSpace([nWorkSpace]), WyrejestrujWorkSpace([nWorkSpace]),
// class method CallStack([nWorkSpace]) -> the text, or "<Nieznany>". The work
// area defaults to the current one. Caller's thread only; nothing is locked.

namespace lk::tables {

// Defines the class (its class function is OTWARTEPLIKI). Idempotent.
void defineOtwartePliki();

}  // namespace lk::tables
