// A table's file following its definition: StructureUpdate, with Compare and
// Import, which it uses and which are exported on their own.
//
// The old table is never lost. The new pair is written beside the table under
// a name of this run's own, made durable and checked, and then put in place by
// renames while the old pair keeps second names (hard links) under the backup
// names; a marker file says that the backup pair is whole and is to be put
// back. Every step leaves the old table, the new one, or a marked backup pair
// that the next update of the table puts back first. From the comparison to
// the replacement this run holds the old table open exclusively, so a second
// run skips the table instead of rebuilding it too.

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>

#include "core/arrays.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "core/strings.h"
#include "desktop/messages.h"
#include "dictionary/model.h"
#include "dictionary/update.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/os/file.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::dictionary {
namespace {

using namespace lk::literals;

std::function<void(std::string_view)>& stepHook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

void reached(std::string_view step) {
  if (stepHook()) stepHook()(step);
}

std::string text(const Value& v) { return v.isChar() ? v.str() : std::string(); }

Value fn(std::string_view name, std::vector<Value> args = {}) { return callFunction(name, std::move(args)); }

void selectArea(const Value& area) { fn("DBSELECTAREA", {area}); }

void trace(const std::string& line852) { send(macro::evaluate("Diagnostyka()"), "trace", {Value(line852)}); }

bool hidden(const std::string& field) { return field.compare(0, 2, "__") == 0; }

// A structure row's parts, tolerant of rows that are not arrays.
struct Row {
  std::string name, type;
  int length = 0, decimals = 0;
};
Row rowOf(const Value& row) {
  Row r;
  if (!row.isArray()) return r;
  const auto& el = row.arr()->items;
  if (el.size() > 0) r.name = text(el[0]);
  if (el.size() > 1) r.type = text(el[1]);
  if (el.size() > 2) r.length = int(el[2].intOr(0));
  if (el.size() > 3) r.decimals = int(el[3].intOr(0));
  return r;
}
std::vector<Row> rowsOf(const Value& structure) {
  std::vector<Row> out;
  if (structure.isArray())
    for (const Value& row : structure.arr()->items) out.push_back(rowOf(row));
  return out;
}

// The runtime's file functions take code page 852 names; the Windows-side ones
// (DELETEFILE) take ANSI, as the calls under them do.
std::string ansi(const std::string& name852) { return text(fn("CONVTOANSICP", {Value(name852)})); }
void deleteFile(const std::string& name852) { fn("DELETEFILE", {Value(ansi(name852))}); }
bool exists(const std::string& name852) { return fn("FEXISTS", {Value(name852)}).logicOr(false); }

std::string posix(const std::string& name852) {
  std::optional<std::string> p = os::posixPath(name852);
  return p ? *p : name852;
}

// ---- Compare --------------------------------------------------------------

Value comparable(const Value& structure) {
  Value copy = fn("ACLONE", {structure});
  if (!copy.isArray()) return copy;
  auto& rows = copy.arr()->items;
  for (size_t i = rows.size(); i-- > 0;) {
    if (!rows[i].isArray()) continue;
    auto& el = rows[i].arr()->items;
    if (!el.empty() && el[0].isChar() && hidden(el[0].str())) {
      rows.erase(rows.begin() + long(i));
      continue;
    }
    if (el.size() > 2 && el[1].isChar() && el[1].str() == "M") el[2] = Value(0);
  }
  return copy;
}

// ---- Import ---------------------------------------------------------------

// The DELETED setting goes on when Import ends, by an error too.
struct DeletedOnAtEnd {
  ~DeletedOnAtEnd() {
    try {
      fn("SET", {Value(11), Value(true)});
    } catch (...) {
    }
  }
};

// The functions of the record-by-record copy, found once: it calls them for
// every record and field.
struct CopyCalls {
  const FunctionEntry* select = findFunction("DBSELECTAREA");
  const FunctionEntry* eof = findFunction("EOF");
  const FunctionEntry* skip = findFunction("DBSKIP");
  const FunctionEntry* get = findFunction("FIELDGET");
  const FunctionEntry* put = findFunction("FIELDPUT");
  const FunctionEntry* deleted = findFunction("DELETED");
  const FunctionEntry* remove = findFunction("DBDELETE");
  const FunctionEntry* append = findFunction("RECAPPEND");
  const FunctionEntry* unlock = findFunction("RECUNLOCK");
  const FunctionEntry* release = findFunction("DBRUNLOCK");
  Value call(const FunctionEntry* f, std::vector<Value> args = {}) const { return invoke(*f, Args(args)); }
};

void copyRecordByRecord(const Value& source, const Value& destination, const std::vector<std::string>& fields) {
  CopyCalls c;
  selectArea(destination);
  // Other users see each record of a shared destination as it is committed.
  // No one sees an exclusive one, which the commit at the end makes durable
  // whole: a commit a record would write the file to disk once per record.
  const rdd::WorkArea* area = rdd::currentArea();
  const bool commitEach = area && area->shared();
  selectArea(source);
  std::vector<std::pair<Value, Value>> positions;  // source, destination
  for (const std::string& name : fields) {
    Value s = fn("FIELDPOS", {Value(name)});
    selectArea(destination);
    positions.emplace_back(s, fn("FIELDPOS", {Value(name)}));
    selectArea(source);
  }
  std::vector<Value> values(positions.size());
  while (!c.call(c.eof).logicOr(true)) {
    for (size_t i = 0; i < positions.size(); ++i) values[i] = c.call(c.get, {positions[i].first});
    bool deleted = c.call(c.deleted).logicOr(false);
    c.call(c.select, {destination});
    c.call(c.append);
    for (size_t i = 0; i < positions.size(); ++i) c.call(c.put, {positions[i].second, values[i]});
    // The mark travels with the record, as DbImport carries it.
    if (deleted) c.call(c.remove);
    if (commitEach) c.call(c.unlock);
    else c.call(c.release);
    c.call(c.select, {source});
    c.call(c.skip);
  }
}

// ---- StructureUpdate ------------------------------------------------------

// The names of one table's files during an update.
struct Files {
  std::string folder, name, dataExt, memoExt;
  std::string stem() const { return folder + name; }
  std::string data() const { return stem() + "." + dataExt; }
  std::string memo() const { return stem() + "." + memoExt; }
  // The old pair under its second names while the new one is put in place.
  std::string backupStem() const { return stem() + "~KOPIA"; }
  std::string backupData() const { return backupStem() + "." + dataExt; }
  std::string backupMemo() const { return backupStem() + "." + memoExt; }
  // Present while the backup pair is whole and the table may hold a part of the new one.
  std::string marker() const { return backupStem() + ".pelna"; }
  std::string scratchPrefix() const { return name + "~NOWA"; }
};

std::string uniqueSuffix() {
  static std::atomic<unsigned> sequence{0};
  static const unsigned long long run = [] {
    std::random_device rd;
    return (static_cast<unsigned long long>(rd()) << 32) ^ rd() ^
           static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%llx_%u", run, ++sequence);
  return buf;
}

// The marker's content when the old pair had a memo file ("" when not).
const char* const kMarkerWithMemo = "memo";

bool syncFolder(const Files& f) { return os::syncPath(posix(f.folder.empty() ? "." : f.folder)); }

// Renames by the platform boundary; a failure becomes an error with the name.
void renameTo(const std::string& from852, const std::string& to852) {
  try {
    os::renameFile(posix(from852), posix(to852));
  } catch (const std::exception&) {
    raiseText(std::string("Nie można zmienić nazwy pliku "_852) + from852 + " na " + to852);
  }
}

// Puts a marked backup pair back over the table's names and drops the
// marker. Each step may be repeated after an interruption: the marker says
// whether the old pair had a memo, so a memo already put back is told from one
// the old table never had.
void putBackBackup(const Files& f) {
  std::optional<std::string> marker = os::readFile(posix(f.marker()));
  bool hadMemo = marker && *marker == kMarkerWithMemo;
  // A rename between two names of one file leaves both: the backup name goes then.
  if (exists(f.backupData())) renameTo(f.backupData(), f.data());
  os::removeFile(posix(f.backupData()));
  if (!hadMemo) os::removeFile(posix(f.memo()));
  else if (exists(f.backupMemo())) renameTo(f.backupMemo(), f.memo());
  os::removeFile(posix(f.backupMemo()));
  syncFolder(f);
  os::removeFile(posix(f.marker()));
  syncFolder(f);
}

// What an interrupted update left: a marked backup pair is put back, second
// names without the marker are dropped.
// Called while no other run can be replacing the table. False when a
// run that is still replacing it holds the backup.
bool recoverInterrupted(const Files& f) {
  bool marker = exists(f.marker()), data = exists(f.backupData()), memo = exists(f.backupMemo());
  if (marker || data || memo) {
    // A run between its renames holds the old data file, now the backup's, exclusively.
    if (data) {
      if (!fn("XDLOPEN", {Value(f.backupStem()), Value(), Value(false)}).logicOr(false)) return false;
      fn("DBCLOSEAREA");
    }
    if (marker) {
      putBackBackup(f);
      trace(std::string("XdlEngine:StructureUpdate: tabela "_852) + f.name +
            std::string(" przywrócona z kopii przerwanej aktualizacji struktury"_852));
    } else {
      deleteFile(f.backupData());
      deleteFile(f.backupMemo());
      deleteFile(f.marker());
    }
  }
  return true;
}

// Scratch tables of this table are an interrupted run's while this run holds
// the table: a live run holds it from its comparison to its replacement.
void dropStaleScratch(const Files& f) {
  Value scratch = fn("DIRECTORY", {Value(f.folder + f.scratchPrefix() + "*.*")});
  if (scratch.isArray())
    for (const Value& entry : scratch.arr()->items)
      if (entry.isArray() && !entry.arr()->items.empty()) deleteFile(f.folder + text(entry.arr()->items[0]));
}

// Opens the table exclusively for the update; false (traced) when it is in use.
bool holdTable(const Files& f) {
  if (fn("XDLOPEN", {Value(f.stem()), Value(), Value(false)}).logicOr(false)) return true;
  trace(std::string("XdlEngine:StructureUpdate: pominięto tabelę "_852) + f.name +
        std::string(": nie można jej otworzyć na wyłączność"_852));
  return false;
}

// Whether a number fits a numeric column of that length and decimals.
bool fitsNumeric(double v, int length, int decimals) {
  Value s = fn("STR", {Value(v), Value(length), Value(decimals)});
  return s.isChar() && s.str().find('*') == std::string::npos;
}
bool fitsInteger(double v) {
  return std::isfinite(v) && v == std::floor(v) && v >= -2147483648.0 && v <= 2147483647.0;
}

// Stops the update (raises) when a field pair's values cannot be carried;
// the old table is the current area and is walked for the numeric pairs.
void checkCarried(const Files& f, const Value& oldStructure, const Value& newStructure, long count) {
  std::vector<Row> olds = rowsOf(oldStructure);
  for (const Row& to : rowsOf(newStructure)) {
    if (hidden(to.name)) continue;
    for (const Row& from : olds) {
      if (from.name != to.name || hidden(from.name)) continue;
      const std::string pair = from.type + to.type;
      if (from.type == to.type || pair == "CM" || pair == "MC") break;
      std::string field = std::string(" pola "_852) + to.name + " (" + from.type + " na " + to.type + ")";
      if (pair != "NI" && pair != "IN") {
        raiseText(std::string("Aktualizacja struktury tabeli "_852) + f.name + std::string(": nie można przenieść wartości"_852) +
                  field);
        return;
      }
      Value pos = fn("FIELDPOS", {Value(from.name)});
      for (long r = 1; r <= count; ++r) {
        fn("DBGOTO", {Value(double(r))});
        double v = fn("FIELDGET", {pos}).numOr(0);
        bool fits = pair == "NI" ? fitsInteger(v) : fitsNumeric(v, to.length, to.decimals);
        if (!fits) {
          raiseText(std::string("Aktualizacja struktury tabeli "_852) + f.name + std::string(": wartość"_852) + field +
                    std::string(" w rekordzie "_852) + std::to_string(r) + std::string(" nie mieści się w nowym typie"_852));
          return;
        }
      }
      break;
    }
  }
}

std::string countQuestion(const Files& f, long before, long after) {
  const std::string nl = "\r\n";
  return std::string("Wystąpił problem z aktualizacją struktury bazy danych dla tabeli "_852) + f.name + "." + nl +
         nl + "Plik: " + f.stem() + nl + std::string("Liczba rekordów przed importem: "_852) +
         std::to_string(before) + nl + std::string("Liczba rekordów po imporcie: "_852) + std::to_string(after) + nl +
         std::string("Spróbuj uruchomić program ponownie, jeżeli problem będzie się powtarzał, skontaktuj się z "
                     "producentem oprogramowania."_852) +
         nl + nl +
         std::string("Jeżeli kontynuujesz struktura danych bazy danych nie zostanie zmieniona, a pliki źródłowe nie "
                     "naruszone."_852) +
         nl + nl + std::string("Czy chcesz spróbować kontynuować działanie programu pomimo błędu?"_852);
}

// The rebuild of one table, whose old data file is open exclusively in
// `oldArea` (current); gives with the old area still open, unless `closed`.
struct Rebuild {
  Engine& e;
  const Files& f;
  const Value& definition;
  Value oldArea;
  Value oldStructure, newStructure;
  long count = 0;
  std::string scratch;  // stem
  Value scratchArea;
  bool markerMade = false, committed = false;

  std::string scratchData() const { return scratch + "." + f.dataExt; }
  std::string scratchMemo() const { return scratch + "." + f.memoExt; }

  void dropScratch() {
    if (!scratchArea.isNil()) {
      selectArea(scratchArea);
      fn("DBCLOSEAREA");
      scratchArea = Value();
    }
    deleteFile(scratchData());
    deleteFile(scratchMemo());
  }

  // Abandons the rebuild, the table as it was; the old area is closed.
  void abandon(const std::string& reason852) {
    dropScratch();
    selectArea(oldArea);
    fn("DBCLOSEAREA");
    trace(std::string("XdlEngine:StructureUpdate: porzucono aktualizację struktury tabeli "_852) + f.name + ": " +
          reason852);
  }

  // True when the new pair stands in place of the old one.
  bool run() {
    checkCarried(f, oldStructure, newStructure, count);
    scratch = f.folder + f.scratchPrefix() + uniqueSuffix();
    fn("XDLCREATE", {Value(scratch), definition, Value(), Value(true)});
    if (!exists(scratchData())) {
      raiseText(std::string("Nie można utworzyć tabeli tymczasowej "_852) + scratchData());
      return false;
    }
    if (!fn("XDLOPEN", {Value(scratch), Value(), Value(false)}).logicOr(false)) {
      raiseText(std::string("Nie można otworzyć tabeli tymczasowej "_852) + scratchData() +
                std::string(" aktualizacji struktury tabeli "_852) + f.name);
      return false;
    }
    scratchArea = fn("SELECT");
    if (count != 0) {
      reached("import");
      fn("XDLIMPORT", {oldArea});
      selectArea(scratchArea);
    }
    long after = long(fn("RECCOUNT").intOr(-1));
    if (after != count) {
      // Asked with the scratch still open, as the answer decides what becomes of it.
      bool yes = fn("PYTANIE", {Value(countQuestion(f, count, after))}).logicOr(false);
      if (!yes) {
        dropScratch();
        selectArea(oldArea);
        fn("DBCLOSEAREA");
        fn("BLADKRYTYCZNY", {Value("Zatrzymano działanie programu"_852)});
        return false;
      }
      abandon(std::string("liczba rekordów po imporcie ("_852) + std::to_string(after) + ") " +
              std::string("różni się od liczby przed importem ("_852) + std::to_string(count) + ")" +
              (desktop::trybInteraktywny() ? std::string(", wybrano kontynuację"_852)
                                           : std::string(", biblioteka nie pracuje interaktywnie"_852)));
      return false;
    }
    if (!exactEquals(fn("XDLCOMPARE", {fn("DBSTRUCT"), newStructure}), Value(true))) {
      raiseText(std::string("Tabela tymczasowa "_852) + scratchData() +
                std::string(" ma inną strukturę niż definicja tabeli "_852) + f.name);
      return false;
    }
    fn("DBCOMMIT");
    fn("DBCLOSEAREA");
    scratchArea = Value();
    replace();
    return true;
  }

  void carryMode(const std::string& from, const std::string& to) {
    std::optional<unsigned> mode = os::fileMode(posix(from));
    if (mode && exists(to)) os::setFileMode(posix(to), *mode);
  }

  void replace() {
    bool newMemo = exists(scratchMemo()), oldMemo = exists(f.memo());
    carryMode(f.data(), scratchData());
    carryMode(oldMemo ? f.memo() : f.data(), scratchMemo());
    if (!os::syncPath(posix(scratchData())) || (newMemo && !os::syncPath(posix(scratchMemo())))) {
      raiseText(std::string("Nie można zapisać trwale tabeli tymczasowej "_852) + scratchData());
      return;
    }
    reached("durable");
    // Second names for the old pair: the data file first, so a memo backup
    // alone is only ever what a finished update did not delete yet.
    if (!os::linkFile(posix(f.data()), posix(f.backupData())) ||
        (oldMemo && !os::linkFile(posix(f.memo()), posix(f.backupMemo())))) {
      deleteFile(f.backupData());
      raiseText(std::string("Nie można utworzyć kopii tabeli "_852) + f.data());
      return;
    }
    syncFolder(f);
    if (!os::writeFileAtomic(posix(f.marker()), oldMemo ? kMarkerWithMemo : "", true)) {
      deleteFile(f.backupData());
      deleteFile(f.backupMemo());
      raiseText(std::string("Nie można utworzyć kopii tabeli "_852) + f.data());
      return;
    }
    markerMade = true;
    reached("backup");
    if (newMemo) renameTo(scratchMemo(), f.memo());
    else if (oldMemo) os::removeFile(posix(f.memo()));
    reached("memo");
    renameTo(scratchData(), f.data());
    syncFolder(f);
    reached("data");
    os::removeFile(posix(f.marker()));
    syncFolder(f);
    committed = true;
    reached("committed");
    os::removeFile(posix(f.backupData()));
    os::removeFile(posix(f.backupMemo()));
  }

  // After a failure: the scratch goes, and a replacement begun is undone.
  void undo() {
    guarded(
        [&] {
          if (!committed && markerMade) putBackBackup(f);
          dropScratch();
          selectArea(oldArea);
          fn("DBCLOSEAREA");
          return Value();
        },
        [](Value) { return Value(); });
  }
};

}  // namespace

void setStructureUpdateHook(std::function<void(std::string_view step)> hook) { stepHook() = std::move(hook); }

bool compareStructures(const Value& a, const Value& b) { return core::arraysEqual(comparable(a), comparable(b)); }

void importInto(Engine&, const Value& source) {
  Value destination = fn("SELECT");
  Value destinationStructure = fn("DBSTRUCT");
  bool encrypted = isEncrypted();
  Value destinationEngine = fn("DBINFO", {Value(7)});
  bool byArea = source.isNum();
  Value sourceArea;
  if (source.isChar()) {
    Value n = fn("OTWORZZBIOR", {source, Value(0), Value(), Value(false), Value(), Value(), Value(false)});
    // -1 is a failed open whose report returned: the current area is then
    // the destination, which must not be copied into itself.
    if (!n.isNum() || n.num() <= 0 || looseEquals(n, destination)) {
      selectArea(destination);
      raiseText(std::string("Nie można otworzyć tabeli źródłowej "_852) + source.str() + " do importu");
      return;
    }
    sourceArea = n;
    selectArea(sourceArea);
  } else if (byArea) {
    bool usable = !looseEquals(source, destination);
    if (usable) {
      selectArea(source);
      usable = fn("USED").logicOr(false);
    }
    if (!usable) {
      selectArea(destination);
      raiseText(std::string("Obszar roboczy "_852) + core::strTrim(source) +
                std::string(" nie może być źródłem importu"_852));
      return;
    }
    sourceArea = source;
  } else {
    raiseText(std::string("Nieznane źródło importu \""_852) + std::string(1, source.valtype()) + "\"");
    return;
  }

  Value sourceStructure = fn("DBSTRUCT");
  encrypted = encrypted || isEncrypted();
  Value sourceEngine = fn("DBINFO", {Value(7)});
  DeletedOnAtEnd deletedOn;
  fn("SET", {Value(11), Value(false)});
  fn("DBGOTOP");

  std::vector<std::string> fields;
  bool textToMemo = false;
  std::vector<Row> destinationRows = rowsOf(destinationStructure);
  for (const Row& s : rowsOf(sourceStructure))
    for (const Row& d : destinationRows)
      if (s.name == d.name && !hidden(d.name)) {
        fields.push_back(s.name);
        if (s.type == "C" && d.type == "M") textToMemo = true;
      }
  bool recordByRecord = textToMemo || !looseEquals(sourceEngine, destinationEngine) || encrypted ||
                        exactEquals(fn("DBCOMPONENTDATA"), Value("FOXDBE")) || byArea;
  if (recordByRecord) {
    copyRecordByRecord(sourceArea, destination, fields);
    if (!byArea) {
      selectArea(sourceArea);
      fn("DBCLOSEAREA");
    }
  } else {
    // The file OTWORZZBIOR found: a bare name lies in the data folder, not
    // in the current one where DbImport would look for it.
    Value opened = fn("DBINFO", {Value(1)});
    Value file = opened.isChar() && !opened.str().empty() ? opened : source;
    fn("DBCLOSEAREA");
    selectArea(destination);
    // The field list keeps "__" fields out of this path too.
    Value list = Value::array();
    for (const std::string& name : fields) list.arr()->items.push_back(Value(name));
    fn("DBIMPORT", {file, list, Value(), Value(), Value(), Value(), Value(), sourceEngine});
  }
  selectArea(destination);
  fn("DBCOMMIT");
}

void structureUpdate(Engine& e, const Value& file, const Value& forceArg) {
  Value before = fn("SELECT");
  bool force = forceArg.logicOr(false);
  std::string given = text(file);
  Files f;
  size_t cut = given.find_last_of("\\/");
  if (cut != std::string::npos) f.folder = given.substr(0, cut + 1);
  else if (isServerTable(e, file)) f.folder = hostText("KatalogKorzenia") + "Serwer\\";
  else if (isSingleTable(e, file)) f.folder = hostText("KatalogKorzenia") + "Tabele\\";
  else f.folder = hostText("KatalogDanych");
  f.name = text(fn("DBTABLENAME", {file}));
  Value definition = getTable(e, Value(f.name), false);
  if (!definition.isObject()) {
    selectArea(before);
    return;
  }
  Value engine = fn("DBESETDEFAULT");
  f.dataExt = text(fn("DBCOMPONENTDATAEXT", {engine}));
  f.memoExt = text(fn("DBCOMPONENTMEMOEXT", {engine}));

  bool present = exists(f.data());
  if (present && !holdTable(f)) {
    selectArea(before);
    return;
  }
  bool leftOver = exists(f.marker()) || exists(f.backupData()) || exists(f.backupMemo());
  if (leftOver || !present) {
    // The table must be free of its own area while a backup is put over it.
    if (present) fn("DBCLOSEAREA");
    if (!recoverInterrupted(f)) {
      trace(std::string("XdlEngine:StructureUpdate: pominięto tabelę "_852) + f.name +
            std::string(": inne uruchomienie podmienia jej pliki"_852));
      selectArea(before);
      return;
    }
    if (!exists(f.data())) {
      fn("XDLCREATE", {Value(f.stem()), definition});
      selectArea(before);
      return;
    }
    if (!holdTable(f)) {
      selectArea(before);
      return;
    }
  }

  dropStaleScratch(f);
  Rebuild r{e, f, definition};
  r.oldArea = fn("SELECT");
  r.newStructure = send(definition, "GetStruct", {engine});
  if (requiresEncryption(engine)) r.newStructure = send(cryptTable(e), "setupStruct", {r.newStructure});
  r.oldStructure = fn("DBSTRUCT");
  r.count = long(fn("RECCOUNT").intOr(0));
  if (!force && exactEquals(fn("XDLCOMPARE", {r.newStructure, r.oldStructure}), Value(true))) {
    fn("DBCLOSEAREA");
    selectArea(before);
    return;
  }
  Value failure;
  bool rebuilt = false;
  guarded(
      [&] {
        rebuilt = r.run();
        return Value();
      },
      [&](Value err) {
        failure = err.isNil() ? Value(std::string("Aktualizacja struktury tabeli "_852) + f.name +
                                      std::string(" nie powiodła się"_852))
                              : err;
        return Value();
      });
  if (!failure.isNil()) {
    r.undo();
    selectArea(before);
    core::RAISEERROR(Args(std::span<Value>(&failure, 1)));
    return;
  }
  if (rebuilt) {
    selectArea(r.oldArea);
    fn("DBCLOSEAREA");
    // Orders built over the old records would answer seeks wrongly.
    fn("XDLDELETEINDEXES", {Value(f.stem())});
  }
  selectArea(before);
}

}  // namespace lk::dictionary
