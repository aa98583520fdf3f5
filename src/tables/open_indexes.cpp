// The index phase of OTWORZZBIOR: a temporary table gets its definition's
// whole set; a table with index files gets up to the requested number opened;
// a table with none is built from the dictionary (the lazy build).
//
// The lazy build runs under the table's file lock, so that two openers never
// build at once, and looks again once the lock is held: files another opener
// built meanwhile are opened instead. It builds on a copy of the table beside
// it, whose index files are renamed into the table's names only when the
// whole set is complete, so an opener never finds a half-built file. Without
// the lock within kLockTries tries the table is used without orders this time.
//
// An index file that will not open ends the table. With reports on, every
// index file of the table is then deleted (XDLDELETEINDEXES), so that the next
// open builds the whole set, but only while the open-mode lock shows that no
// other open holds the table: Linux removes a file another process has open,
// and that process would go on keeping a deleted order.

#include <string>
#include <vector>

#include "core/tempfiles.h"
#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/rdd/rdd.h"
#include "host/value/compare.h"
#include "host/macro/operators.h"
#include "tables/naming.h"
#include "tables/open.h"
#include "tables/open_steps.h"
#include "tables/support.h"

namespace lk::tables {

namespace {

const RuntimeFn kDbCloseArea("DBCLOSEAREA"), kOrdSetFocus("ORDSETFOCUS"), kDbTableName("DBTABLENAME");

// The file lock is asked for every 25 hundredths, a few seconds in all.
constexpr int kLockTries = 20, kLockWait = 25;
// Numbered index files looked for when a built set is moved into place.
constexpr int kMostIndexFiles = 100;

bool lockFile() {
  for (int i = 0; i < kLockTries; ++i) {
    if (kFLock().logicOr(false)) return true;
    kSleep({Value(kLockWait)});
  }
  return false;
}

// Opens the given files in the current area, up to `most`; false at the first that will not open.
bool openFiles(const std::vector<std::string>& files, double most, std::string& failed) {
  for (size_t i = 0; i < files.size() && double(i) < most; ++i)
    if (!callFunction("DBTABLEINDEXOPEN", {Value(files[i])}).logicOr(false)) {
      failed = files[i];
      return false;
    }
  return true;
}

// The index files of a copy renamed to the table's own names, order by order
// (under CDX every order names the one bag, moved with the first).
void moveIndexesInto(const std::string& copy, const std::string& table, const std::string& engine) {
  for (int order = 0; order <= kMostIndexFiles; ++order) {
    std::string from = dbTableIndexName(copy, order, engine);
    if (fileExists(from)) renameFile(from, dbTableIndexName(table, order, engine));
  }
}

// A copy of the table beside it, whose files go on every way out (a Break included).
class AsideCopy {
 public:
  AsideCopy(const std::string& table, const std::string& engine) : engine_(engine) {
    std::string stem = textOf(core::GETTEMPFILENAME({}));
    size_t cut = stem.find_last_of("\\/");
    size_t dir = table.find_last_of("\\/");
    name_ = (dir == std::string::npos ? std::string() : table.substr(0, dir + 1)) +
            stem.substr(cut == std::string::npos ? 0 : cut + 1);
  }
  ~AsideCopy() {
    close();
    deleteFile(name_ + "." + dbComponentDataExt(engine_));
    deleteFile(name_ + "." + dbComponentMemoExt(engine_));
    for (int order = 0; order <= kMostIndexFiles; ++order) {
      std::string f = dbTableIndexName(name_, order, engine_);
      if (fileExists(f)) deleteFile(f);
    }
  }
  AsideCopy(const AsideCopy&) = delete;
  AsideCopy& operator=(const AsideCopy&) = delete;
  const std::string& name() const { return name_; }
  void opened() { area_ = rdd::currentAreaNumber(); }
  void close() {
    if (area_ && rdd::areaAt(area_)) {
      EntryArea back;
      rdd::selectArea(area_);
      kDbCloseArea();
    }
    area_ = 0;
  }

 private:
  std::string engine_, name_;
  int area_ = 0;
};

// Builds the definition's index files on a copy and moves the complete set
// into the table's names. False when nothing was moved.
bool buildAside(const OpenCall& call, const Value& definition) {
  EntryArea back;
  AsideCopy copy(call.table, call.engine);
  for (const std::string& ext : {dbComponentDataExt(call.engine), dbComponentMemoExt(call.engine)}) {
    std::string from = call.table + "." + ext;
    if (fileExists(from) && !copyFile(from, copy.name() + "." + ext)) return false;
  }
  callFunction("XDLOPEN", {Value(copy.name()), Value(call.engine), Value(false), Value(true)});
  copy.opened();
  bool complete = callFunction("XDLCREATEINDEXES", {Value(copy.name()), definition, Value(true)}).logicOr(false);
  copy.close();
  if (!complete) return false;
  moveIndexesInto(copy.name(), call.table, call.engine);
  return true;
}

enum class Phase { Done, Failed };

// Ends the table whose index file will not open; with reports on, deletes the
// table's index files when nobody else holds it, and raises the critical error.
Phase indexFailed(const OpenCall& call, const std::string& file) {
  tables::call(ZAMKNIJZBIOR);
  if (call.reportErrors) {
    {
      rdd::TableProbe probe = rdd::probeTable(call.engine, call.table + "." + dbComponentDataExt(call.engine));
      if (probe.held) callFunction("XDLDELETEINDEXES", {Value(call.table)});
    }
    criticalOpenError(file, false);
  }
  rdd::selectArea(call.entryArea);
  return Phase::Failed;
}

Phase openExisting(const OpenCall& call, const std::vector<std::string>& files, double most) {
  std::string failed;
  if (openFiles(files, most, failed)) return Phase::Done;
  return indexFailed(call, failed);
}

// Releases the file lock of the table's area on every way out (an error of the build's included).
class FileLockHeld {
 public:
  FileLockHeld() : number_(rdd::currentAreaNumber()), area_(rdd::currentArea()) {}
  ~FileLockHeld() {
    if (area_ && rdd::areaAt(number_) == area_) area_->unlockAll();
  }
  FileLockHeld(const FileLockHeld&) = delete;
  FileLockHeld& operator=(const FileLockHeld&) = delete;

 private:
  int number_;
  rdd::WorkArea* area_;
};

// The lazy build, under the table's file lock.
Phase lazyBuild(const OpenCall& call, const Value& definition) {
  if (!lockFile()) return Phase::Done;
  FileLockHeld held;
  std::vector<std::string> found = dbTableIndexes(call.table);
  if (found.empty() && buildAside(call, definition)) {
    found = dbTableIndexes(call.table);
    if (openExisting(call, found, double(found.size())) == Phase::Failed) return Phase::Failed;
    kOrdSetFocus({Value(1)});
  } else if (!found.empty() && openExisting(call, found, call.nIndexes) == Phase::Failed) {
    return Phase::Failed;
  }
  return Phase::Done;
}

bool neverBuilt(const Value& name) {
  for (const char* special : {"KONTROLA", "FIRMA", "INWENT", "USTAW"})
    if (ops::eqLoose(name, Value(special))) return true;
  return false;
}

}  // namespace

bool openIndexPhase(const OpenCall& call) {
  if (call.temporary) {
    callFunction("XDLCREATEINDEXES", {Value(call.table), call.definition});
    return true;
  }
  if (call.nIndexes < 0) return true;
  std::vector<std::string> files = dbTableIndexes(call.table);
  if (!files.empty()) return openExisting(call, files, call.nIndexes) == Phase::Done;

  Value name = kDbTableName({Value(call.table)});
  if (neverBuilt(name) || callFunction("XDLISSQLTABLE", {name}).logicOr(false)) return true;
  std::string line = "LazyIndexes(\"" + textOf(name) + "\")";
  trace(line);
  if (!callFunction("XDLEXISTSTABLE", {name}).logicOr(false)) {
    trace(line + " -> NIE ODNALEZIONO TABELI", true);
    return true;
  }
  Value definition = callFunction("XDLTABLE", {name});
  if (definition.valtype() == 'O') {
    const int area = rdd::currentAreaNumber();
    if (lazyBuild(call, definition) == Phase::Failed) return false;
    rdd::selectArea(area);
  }
  trace(line, true);
  return true;
}

}  // namespace lk::tables
