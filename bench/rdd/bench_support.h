#pragma once
// Helpers for the table benchmarks: both engines, a folder for the run's
// tables, tables made and opened by name, and the memory counters.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/builtins/builtins.h"
#include "host/macro/macro.h"
#include "host/rdd/rdd.h"

namespace rddbench {

inline const char* const kEngines[] = {"DBFNTX", "FOXCDX"};

// The peak resident size of the process (getrusage's ru_maxrss, VmHWM in
// /proc/self/status), file pages included.
inline double peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// One "Key:   123 kB" line of /proc/self/status, in MB (-1 when absent).
inline double statusMb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  double mb = -1;
  size_t len = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, len) == 0 && line[len] == ':') {
      mb = std::atof(line + len + 1) / 1024.0;
      break;
    }
  std::fclose(f);
  return mb;
}

// Memory after the run. peak_rss_mb is the peak resident size and
// rss_growth_mb how much it grew from `before` (a peakRssMb() taken before
// the run); both count the pages of table files mapped for reading, which
// the system's page cache holds for plain reads just the same and takes
// back under pressure. anon_mb is the process's own memory (RssAnon: heap
// and stacks) and file_mb the file pages (RssFile), both resident at the
// end of the run.
inline void reportMemory(benchmark::State& state, double before) {
  state.counters["peak_rss_mb"] = peakRssMb();
  state.counters["rss_growth_mb"] = peakRssMb() - before;
  state.counters["anon_mb"] = statusMb("RssAnon");
  state.counters["file_mb"] = statusMb("RssFile");
}

// A fresh folder for the run's tables (its name starting with `prefix`),
// removed at exit; the runtime and the engines are set up with it.
inline const std::string& folder(const char* prefix) {
  static const std::string dir = [&] {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) std::abort();
    lk::initRuntime();
    lk::rdd::registerRdd();
    return tmpl;
  }();
  // Registered once dir is made, so that it runs while dir still exists. The
  // thread's work areas are closed by the time exit handlers run.
  static const bool removed = (std::atexit([] { std::filesystem::remove_all(dir); }), true);
  (void)removed;
  return dir;
}

// The data file of a table.
inline std::string dataFile(const std::string& path, const char* engine) {
  return path + (std::string(engine) == "FOXCDX" ? ".fox" : ".dbf");
}

// Opens a table in a new area, every other one closed.
inline lk::rdd::WorkArea& useTable(const std::string& path, const char* engine, bool shared) {
  lk::macro::evaluate("DbCloseAll()");
  lk::macro::evaluate("DbUseArea(.T., '" + std::string(engine) + "', '" + path + "', NIL, " + (shared ? ".T." : ".F.") +
                      ")");
  return *lk::rdd::currentArea();
}

// The one table shape of every table benchmark: ten fields, 148-byte records.
inline const char* const kTableShape =
    "{{'KOD','C',10,0}, {'NAZWA','C',40,0}, {'ILOSC','N',12,4}, {'CENA','N',12,2}, {'DATA','D',8,0}, "
    "{'AKT','L',1,0}, {'OPIS','C',30,0}, {'ROK','N',4,0}, {'FIRMA_ID','N',10,0}, {'UWAGI','C',20,0}}";
enum ShapeField { kKod = 1, kNazwa, kIlosc, kCena, kData, kAkt, kOpis, kRok, kFirmaId, kUwagi };

// Fills the ten fields of the current record (record i of a run) with values
// that vary from record to record.
inline void fillRecord(lk::rdd::WorkArea& a, long i) {
  static const lk::Value name("Kontrahent testowy sp. z o.o."), text("Opis rekordu do testu"), note("bez uwag");
  char code[16];
  snprintf(code, sizeof code, "K%08ld", i % 100000000);
  a.putValue(kKod, lk::Value(std::string(code)));
  a.putValue(kNazwa, name);
  a.putValue(kIlosc, lk::Value::number(double(i % 100000) / 16.0, 4));
  a.putValue(kCena, lk::Value::number(double(i % 1000000) / 100.0, 2));
  a.putValue(kData, lk::Value(lk::Date{2460000 + int(i % 3650)}));
  a.putValue(kAkt, lk::Value(i % 3 != 0));
  a.putValue(kOpis, text);
  a.putValue(kRok, lk::Value(2000 + i % 30));
  a.putValue(kFirmaId, lk::Value(i % 5000));
  a.putValue(kUwagi, note);
}

// Creates a table (fields: an array of field descriptions, as an expression)
// and opens it exclusively.
inline lk::rdd::WorkArea& createTable(const std::string& path, const std::string& fields, const char* engine) {
  lk::macro::evaluate("DbCloseAll()");
  lk::macro::evaluate("DbCreate('" + path + "', " + fields + ", '" + engine + "')");
  return useTable(path, engine, false);
}

}  // namespace rddbench
