// CreateIndexes: a table's dictionary indexes, through the SQL Server
// manager for an SQL table, else built with ORDCREATE, each tried up to five
// times (virus scanners and read-only flags block index files).

#include <atomic>

#include "core/numbers.h"
#include "desktop/messages.h"
#include "dictionary/model.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace lk::dictionary {
namespace {

using namespace lk::literals;

constexpr int kAttempts = 5;
constexpr long long kRetryWait = 100;  // hundredths of a second
// More entries than this in the temporary folder count as overfull.
constexpr long long kTempLimit = 10000;

// Whether the temporary folder may still be tested this run: it asks once.
std::atomic<bool> gTempTest{true};

std::string text(const Value& v) { return v.isChar() ? v.str() : std::string(); }

Value fn(std::string_view name, std::vector<Value> args = {}) { return callFunction(name, std::move(args)); }

Value ansi(const std::string& name) { return fn("CONVTOANSICP", {Value(name)}); }

std::string crlf() { return "\r\n"; }

// A TEMP worth emptying names an existing folder that is not the root of a
// file system or drive: an unset TEMP would list the root.
bool emptiableFolder(const std::string& folder) {
  std::string f = folder;
  while (!f.empty() && (f.back() == '\\' || f.back() == '/')) f.pop_back();
  if (f.empty()) return false;
  if (f.size() == 2 && f[1] == ':') return false;
  long long bits = fn("FILEATTR", {Value(folder)}).intOr(-1);
  return bits >= 0 && (bits & 16) != 0;
}

void temporaryFolderTest() {
  if (!gTempTest.load()) return;
  std::string temp = text(fn("GETENV", {Value("TEMP")}));
  if (!emptiableFolder(temp)) return;
  std::string mask = temp + "\\*.*";
  if (fn("ADIR", {Value(mask)}).intOr(0) <= kTempLimit) return;
  gTempTest.store(false);
  // Nobody can be asked in a library that is not interactive: other
  // programs' files are not deleted unasked.
  if (!desktop::trybInteraktywny()) return;
  Value yes = fn("PYTANIE", {Value(std::string("Katalog plików tymczasowych wydaje się być przepełniony. Czy chcesz "
                                               "usunąć pliki z katalogu tymczasowego?"_852))});
  if (!yes.logicOr(false)) return;
  Value rows = fn("DIRECTORY", {Value(mask)});
  if (rows.isArray()) {
    for (const Value& row : rows.arr()->items) {
      if (!row.isArray() || row.arr()->items.empty()) continue;
      fn("DELETEFILE", {ansi(temp + "\\" + text(row.arr()->items[0]))});
    }
  }
  fn("POWIADOMIENIE", {Value(std::string("Usunięto pliki z katalogu tymczasowego"_852))});
}

// The question after the last attempt; true to go on.
bool goOnAfterFailure(const Value& table, const std::string& bag, const std::string& key) {
  std::string t = std::string("Wystąpił nieoczekiwany błąd w trakcie indeksowania."_852) + crlf() + "Plik: \t" + bag +
                  crlf() + "Obiekt: \tTabela " + text(tableMember(table, kDescription)) + "." + crlf() +
                  "Klucz: \t\"" + key + "\"" + crlf() + crlf() +
                  std::string("Problem może być spowodowanym blokadą tworzenia pliku przez program antywirusowy. Proszę "
                              "dodać katalog \""_852) +
                  hostText("KatalogProgramu") +
                  std::string("\" do wykluczeń skanowania/zaufanych aplikacji w programie antywirusowym."_852) + crlf() +
                  std::string("Jeżeli na Twoim komputerze zainstalowana jest aplikacja ByteFence, odinstaluj program "
                              "całkowicie."_852) +
                  crlf() + crlf() +
                  std::string("Możesz spróbować ustawić też opcję \"Leniwe indeksy\" w \"Administracja\\Ustawienia\\Opcje\" "
                              "\"Administracja\\Baza danych\"."_852) +
                  crlf() + crlf() + std::string("Czy chcesz kontynuować działanie programu mimo błędu?"_852);
  return fn("PYTANIE", {Value(t), Value("Niepowodzenie"), Value(true)}).logicOr(true);
}

// Builds one index, up to five attempts; false when every one failed.
bool buildIndex(const Value& table, const std::string& file, const Value& index, bool silent) {
  Value order = indexMember(index, kOrder);
  std::string key = text(send(index, "getIndexKey"));
  std::string bag = text(fn("DBTABLEINDEXNAME", {Value(file), order}));
  std::string tag = text(tableMember(table, kName)) + core::strTrim(order);
  for (int attempt = 0;; ++attempt) {
    Value previous = errorBlock();
    Value failure;
    bool built = false;
    guarded(
        [&] {
          fn("ORDCREATE", {Value(bag), Value(tag), Value(key), Value(), Value(), Value(true)});
          built = true;
          return Value();
        },
        [&](Value err) {
          failure = err;
          return Value();
        });
    if (built) return true;
    fn("SLEEP", {Value(kRetryWait)});
    if (attempt == 0) {
      if (order.isNum() && order.num() == 1) {
        fn("REMOVEREADONLYFLAG", {ansi(file + ".dbf")});
        fn("REMOVEREADONLYFLAG", {ansi(file + ".dbt")});
      }
      fn("REMOVEREADONLYFLAG", {ansi(bag)});
      if (!silent) temporaryFolderTest();
    }
    if (attempt + 1 < kAttempts) continue;
    if (!silent && !goOnAfterFailure(table, bag, key)) {
      // The host's own error handling sees the failure, then the program stops.
      if (previous.isBlock()) {
        std::vector<Value> args{failure};
        previous.block()->eval(Args(args));
      }
      fn("BLADKRYTYCZNY", {Value("Zatrzymano program")});
    }
    return false;
  }
}

}  // namespace

void resetTemporaryFolderTest() { gTempTest.store(true); }

Value createIndexes(Engine& e, const Value& fileArg, const Value& tableArg, const Value& sqlArg, const Value& silentArg,
                    const Value& emptyArg) {
  Value before = fn("SELECT");
  bool silent = silentArg.isNil() ? false : silentArg.logicOr(false);
  bool sqlIndexes = sqlArg.isNil() ? true : sqlArg.logicOr(false);
  bool evenEmpty = emptyArg.isNil() ? true : emptyArg.logicOr(false);
  auto back = [&](Value result) {
    fn("DBSELECTAREA", {before});
    return result;
  };
  Value table;
  if (tableArg.isObject()) {
    table = tableArg;
  } else if (tableArg.isChar()) {
    table = getTable(e, tableArg, false);
    if (!table.isObject()) return back(Value(false));
  } else {
    raiseText("Nieznany typ");
    return back(Value(false));
  }
  std::string file = text(fn("DBFILENAME", {fileArg}));
  std::string current = fn("USED").logicOr(false) ? text(fn("DBINFO", {Value(1)})) : std::string();
  Value indexes = tableMember(table, kIndexes);
  if (isEmpty(indexes) || !indexes.isArray()) return back(Value(true));

  Value name = tableMember(table, kName);
  if (fn("XDLISSQLTABLE", {name}).logicOr(false)) {
    if (sqlIndexes) {
      Value manager = sqlManager();
      for (const Value& index : indexes.arr()->items) {
        Value orderBy = indexMember(index, kOrderBy);
        if (isEmpty(orderBy) || !exactEquals(indexMember(index, kSqlCreateIndex), Value(true))) continue;
        send(manager, "CreateIndex", {name, indexMember(index, kOrder), orderBy, Value(silent)});
      }
    }
    return back(Value(true));
  }

  // The file in the current area must be the table itself, not one whose name
  // merely begins with it (KLIENTG is no KLIENT).
  bool openHere = current.empty() || text::upper(text(fn("DBFILENAME", {Value(current)}))) != text::upper(file);
  if (openHere) {
    Value area = fn("OTWORZZBIOR", {Value(file), Value(0.0), Value(), Value(false), Value(), Value(), Value(false)});
    if (area.intOr(-1) < 0) {
      // A failed open that returned must not get the entry area packed instead.
      fn("DBSELECTAREA", {before});
      raiseText(std::string("Nie mogę otworzyć tabeli "_852) + file + std::string(" do zbudowania indeksów"_852));
      return Value(false);
    }
    fn("DBPACK");
  }
  bool result = true;
  if (evenEmpty || !fn("EOF").logicOr(true)) {
    fn("ORDLISTCLEAR");
    for (const Value& index : indexes.arr()->items) {
      if (isEmpty(send(index, "getIndexKey"))) continue;
      if (!buildIndex(table, file, index, silent)) result = false;
    }
  }
  if (openHere) fn("DBCLOSEAREA");
  else fn("DBSETORDER", {Value(1)});
  return back(Value(result));
}

}  // namespace lk::dictionary
