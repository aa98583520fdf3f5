#pragma once
// The phases OTWORZZBIOR runs after the open itself, and the repair it runs
// between attempts. Not part of the folder's contract.

#include <string>

#include "host/value/value.h"

namespace lk::tables {

// What one OTWORZZBIOR call knows when its table is open in the current area.
struct OpenCall {
  int entryArea = 0;
  std::string table;   // the table file name opened (the temporary one for a temporary table)
  std::string engine;  // the engine it was opened with
  double nIndexes = 50;
  bool reportErrors = true;
  bool temporary = false;
  Value definition;    // the temporary table's XdlTable
};

// The index phase: false when OTWORZZBIOR must return -1 (the table has been
// ended and the entry area selected).
bool openIndexPhase(const OpenCall& call);

// The repair tried after the second failed attempt.
void repairTable(const std::string& table, const std::string& engine);

// Whether an error object is the cipher's refusal of a table key.
bool isKeyError(const Value& error);

// The critical-error text of a file that did not open, and BLADKRYTYCZNY with it.
void criticalOpenError(const std::string& file, bool full);

// DELETEFILE, COPYFILE, REMOVEREADONLYFLAG and RENAMEFILE with code page 852 names (they take ANSI).
void deleteFile(const std::string& name);
bool copyFile(const std::string& from, const std::string& to);
void removeReadOnly(const std::string& name);
void renameFile(const std::string& from, const std::string& to);
bool fileExists(const std::string& name);

// Diagnostyka():trace(text[, .T.]).
void trace(const std::string& text, bool end = false);

}  // namespace lk::tables
