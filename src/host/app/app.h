#pragma once
// The host application as the library reaches it by name: its classes, its
// functions and its public variables, with defaults that work without a desktop.
//
// Classes (the class function gives the class object, which answers the
// messages): Diagnostyka (trace, raportujBlad, raportujStosWywolan,
// zarejestrujWorkSpace, member wlaczona), ProstaPrzegladarka
// (zarejestrujWorkSpace), Siec (member zezwalajNaPlikiTymczasowe), Logowanie (member
// cUzytkownik), Xbp2Win (startError, stopError), SkrotyKlawiszowe (obsluz).
// Ustawienia (plik, ini) and its INI file objects: see settings.h.
// DsvFile (delimited text: load, rowCount, colCount, getColumn, getData): see
// dsv.cpp. Plik (an owner-only text file: zapisz, zamknij): see plik.cpp.
// OknoOczekiwania and OknoPostepu (a status line on a terminal): see progress.h.
// DaneRoczne (DostepneLata: the years with a data folder): see yearly.cpp.
// EnumeratorRekordow (a table's records across the year folders): see enumerator.cpp.
// KontekstZbioru (otworz, zamknij, toKontekst, zwolnij, zamknijWszystkie: the
// table context of the named queries): see context.cpp.
// Functions: AppQuit(code), ErrorLog(error, n), TxtDocument(name), TxtTranslate(word).
// Public variables: see initHost.
//
// Trace lines go to a trace file when one is set (setTraceFile, or the
// environment variable LK_TRACE at start), as UTF-8 lines. While a Recording
// lives, every hook call is recorded for inspection and AppQuit returns instead
// of ending the process. All of it is thread-safe.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value/value.h"

namespace lk::app {

// Defines the host classes and functions and, unless initHost has run
// already, sets the public variables to their defaults. Idempotent.
void registerApp();

struct HostSetup {
  // The program folder, code page 852; "" takes LK_PROGRAM_FOLDER or the current folder.
  std::string programFolder;
  // The accounting year; 0 takes the year of today's date.
  int year = 0;
  // The logged-in user (Logowanie:cUzytkownik); "" takes the USER environment variable.
  std::string user;
  // The application's version text (oApp:cNumerWersji).
  std::string version = "0.1";
};

// Sets the host's public variables, replacing what they held:
//   KatalogProgramu   the program folder, without a trailing separator
//   KatalogKorzenia   program folder + "\Dane\"
//   KatalogDanych     KatalogKorzenia + the year + "\"
//   KatalogRdzenia    program folder + "\Rdzen\Varto\"
//   RokKsiegowy       the accounting year
//   Opcje             the options object: separatorDaty ".", UkryjWartoscZero,
//                     OptymalizacjaRushmore, uzywajSystemowegoKataloguPlikowTymczasowych,
//                     uzywajSystemowegoKataloguPlikowTymczasowychDlaIndeksow (all .F.)
//   oApp              the application object: cNumerWersji, firma_id (0)
//   GOkno             the main window object: getHWND gives the handle of the
//                     first of this process's top-level windows still open, 0
//                     when there is none; a host sets its own window in its place
//   cNiepowodzenie    "" (receives failure texts)
//   oSqlManager       NIL (the library fills it)
//   XbpBitmapYes/No   the texts shown for true and false in browse columns
// It also resets the host classes' members (Diagnostyka:wlaczona .T.,
// Siec:zezwalajNaPlikiTymczasowe .T., Logowanie:cUzytkownik) and selects no
// translation document. The optional switches (gFirma, lNiepowodzenie,
// lTrybTestowania, cKontrahentBrak, cKontrahentIncydentalny) are left
// undeclared: a host declares them when it has them.
void initHost(const HostSetup& setup = {});

// The trace file (a POSIX path, UTF-8); "" writes no file.
void setTraceFile(std::string path);
// The error log file written by ErrorLog; "" writes none (the entry still goes to the trace).
void setErrorLogFile(std::string path);

// What one hook call did. `hook` is the class and message or the function:
// "Diagnostyka:trace", "Diagnostyka:raportujBlad", "Diagnostyka:raportujStosWywolan",
// "Diagnostyka:zarejestrujWorkSpace", "ProstaPrzegladarka:zarejestrujWorkSpace",
// "Xbp2Win:startError", "Xbp2Win:stopError", "ErrorLog", "AppQuit".
struct HostEvent {
  std::string hook;
  std::string text;  // the trace line, the report, the work area or the quit code
  bool flag = false;  // trace's end flag
};

// Records the hook calls made while it lives (the innermost one when nested).
class Recording {
 public:
  Recording();
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  std::vector<HostEvent> events() const;
  // The texts of the trace lines only.
  std::vector<std::string> traces() const;
  // The codes AppQuit was called with.
  std::vector<int> quits() const;
  void clear();

 private:
  std::vector<HostEvent> events_;
  std::vector<HostEvent>* previous_;
};

// Ends the process for AppQuit outside a Recording; the default flushes the
// trace and calls std::exit with the code.
void setQuitHandler(std::function<void(int)> handler);

// Translations for TxtTranslate: a word of a document and its translation.
void setTranslation(std::string_view document, std::string_view word, std::string_view translation);
void clearTranslations();
// The selected translation document ("" when none).
std::string txtDocument();

// The keyboard-shortcut handler behind SkrotyKlawiszowe():obsluz(key); the
// default handles no key.
void setShortcutHandler(std::function<bool(const Value& key)> handler);

}  // namespace lk::app
