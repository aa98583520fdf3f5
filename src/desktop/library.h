#pragma once
// Outside DLLs held open: the class Biblioteka and the archiver wrappers on it.
//
// A Biblioteka object loads one DLL by the file name its owner gives
// (zaladuj), keeps the handle (nDll, 0 while nothing is loaded), runs its
// after-load block (bInicjalizuj) after every successful load, calls the DLL's
// functions by name with five argument values (funkcja; 0 without a call while
// nothing is loaded) and unloads it when asked (wyladuj) or before another load.
// Arguments pass by the runtime's DLL rules; one the caller passed by reference
// (@x) gets back what the function left in it.
//
// Biblioteka7Zip, BibliotekaAddZIP and BibliotekaAddUnZIP each name one entry
// point per method and run their DLL's initialisation after every load. Their
// methods return -1 without a call while no DLL is loaded: their DLLs answer 0
// for success, so a call that never happened must not read as one. SevenZip
// sets the DLL's Unicode mode (1) before each command, passes "-hide " and the
// command with a 1000-character output buffer, and reads 33025 as success.

#include "host/value/value.h"

namespace lk::desktop {

Value BIBLIOTEKA(Args a);          // () -> the class object
Value BIBLIOTEKA7ZIP(Args a);      // () -> the class object
Value BIBLIOTEKAADDZIP(Args a);    // () -> the class object
Value BIBLIOTEKAADDUNZIP(Args a);  // () -> the class object

void defineLibraryClasses();

}  // namespace lk::desktop
