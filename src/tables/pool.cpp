/*
 * Keeps open work areas ready for reuse, as entries of file name, area number, busy flag and index
 * count held in each pool's own array. An area enters busy through DodajDoPuli, turns idle or
 * leaves through Zamknij, and is handed out again by OtworzZPuli. Entries refer to areas only by
 * number, so before one is trusted its area is checked to be open still on the same file. The
 * class methods walk a class-wide list of pools and start from the current area, so the caller
 * must select the right one first.
 */
#include "tables/pool.h"

#include <mutex>
#include <string>
#include <vector>

#include "host/callstack/callstack.h"
#include "host/object/object.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "tables/open.h"
#include "tables/support.h"

namespace lk::tables {

namespace {

const RuntimeFn kDbClearFilter("DBCLEARFILTER"), kOrdSetFocus("ORDSETFOCUS"), kDbCloseArea("DBCLOSEAREA");

// The 25 also applies when nMax holds something other than a number. The 50 serves both as the
// count stored for an entry added without one and as the count assumed for an entry whose own is
// not a number.
constexpr double kDefaultMax = 25, kDefaultIndexes = 50;

// Positions inside an entry's array; they must keep the order in which DodajDoPuli builds it.
enum Element : size_t { kFile, kArea, kBusy, kIndexes };

// The slot is looked up once and kept, so the class must be defined before the first call.
// InitClass assigns into this same slot, which keeps the pointer good.
Value& pools() {
  static Value* v = findClass("PulaZbiorow")->findClassVar("APULEZBIOROW");
  return *v;
}
Value& maxEntries() {
  static Value* v = findClass("PulaZbiorow")->findClassVar("NMAX");
  return *v;
}

// Points into the array the pool itself holds, so changes made through it are changes to the pool.
// Fetch it again after calls that may replace aPula.
std::vector<Value>* entriesOf(const Value& pool) {
  Value entries = send(pool, "aPula");
  return entries.isArray() ? &entries.arr()->items : nullptr;
}

bool busy(const Value& entry) { return elem(entry, kBusy).logicOr(false); }
int areaOf(const Value& entry) { return elem(entry, kArea).isNum() ? int(elem(entry, kArea).num()) : 0; }

// Whether the entry's area is still open on the entry's file.
bool live(const Value& entry) {
  rdd::WorkArea* area = areaOf(entry) > 0 ? rdd::areaAt(areaOf(entry)) : nullptr;
  if (!area) return false;
  Value file = area->info(rdd::kInfoFileName);
  // The area number alone proves nothing, since a closed area's number can be taken by another
  // file.
  return file.isChar() && elem(entry, kFile).isChar() && poolName(file.str()) == elem(entry, kFile).str();
}

// Drops the entries whose area no longer holds their file.
void dropStale(std::vector<Value>& entries) {
  // Only forgets the entries; no area is closed here.
  std::erase_if(entries, [](const Value& e) { return !live(e); });
}

// Filter cleared, order 1, at the top: how an area leaves and enters idleness.
void reset() {
  // The filter and the order come first because both decide which record is the top.
  kDbClearFilter();
  kOrdSetFocus({Value(1)});
  kDbGoTop();
}

double requested(const Value& n, double fallback) { return n.isNum() ? n.num() : fallback; }

// Takes the first idle entry that fits, in the order of adding. On .F. the selected area is
// unchanged and the caller has to open the file itself.
Value otworzZPuli(const Value& self, Args a) {
  std::vector<Value>* entries = entriesOf(self);
  if (!entries || !a[0].isChar()) return Value(false);
  dropStale(*entries);
  std::string name = poolName(a[0].str());
  double wanted = requested(a[1], 0);
  for (Value& entry : *entries) {
    if (busy(entry) || elem(entry, kFile).str() != name) continue;
    // An entry opened for 10 index files is passed over when 50 are wanted, while one opened for
    // 50 serves a request for 10. Without a count the request is 0, which any ordinary entry
    // meets.
    if (requested(elem(entry, kIndexes), kDefaultIndexes) < wanted) continue;
    entry.arr()->items[kBusy] = Value(true);
    // The selection must precede reset, which works on whatever area is current.
    rdd::selectArea(areaOf(entry));
    reset();
    return Value(true);
  }
  return Value(false);
}

// Expects the table to be open in the current area already. Adding comes before eviction, and the
// new entry is busy, so it cannot be the one evicted.
Value dodajDoPuli(const Value& self, Args a) {
  std::vector<Value>* entries = entriesOf(self);
  if (!entries || !a[0].isChar()) return {};
  int current = rdd::currentAreaNumber();
  entries->push_back(Value::array({Value(poolName(a[0].str())), Value(current), Value(true),
                                   Value(requested(a[1], kDefaultIndexes))}));
  double most = requested(maxEntries(), kDefaultMax);
  bool removed = true;
  // Each round closes the first idle entry and rescans from the start, since erasing shifts the
  // positions. With nMax 25, 26 entries and one of them idle, that one goes and 25 remain; with
  // all 26 busy a round removes nothing and the pool stays over its limit.
  while (removed && double(entries->size()) > most) {
    removed = false;
    for (size_t i = 0; i < entries->size(); ++i) {
      if (busy((*entries)[i])) continue;
      rdd::selectArea(areaOf((*entries)[i]));
      kDbCloseArea();
      entries->erase(entries->begin() + long(i));
      removed = true;
      break;
    }
  }
  // Eviction selects the areas it closes, so the caller's area is selected again.
  rdd::selectArea(current);
  return {};
}

Value zamknij(const Value& self, Args a) {
  std::vector<Value>* entries = entriesOf(self);
  if (!entries) return Value(false);
  dropStale(*entries);
  int current = rdd::currentAreaNumber();
  for (size_t i = 0; i < entries->size(); ++i) {
    // The number is enough to match here, because dropStale has just removed entries whose area
    // changed its file.
    if (areaOf((*entries)[i]) != current) continue;
    if (a[0].logicOr(false)) {
      (*entries)[i].arr()->items[kBusy] = Value(false);
      reset();
    } else {
      entries->erase(entries->begin() + long(i));
    }
    return Value(true);
  }
  return Value(false);
}

Value zamknijWszystkie() {
  EntryArea entry;
  Value contexts = classObject("KontekstZbioru");
  send(contexts, "zamknijWszystkie");
  // Walks a copy of the list, so a pool made or a list emptied during the calls below does not
  // disturb the loop.
  for (const Value& pool : std::vector<Value>(rowsOf(pools()))) {
    // The scan starts over after each ended area, because the closing call may itself change the
    // entries. Skipped entries leave the flag false, so a pass that ends nothing finishes the
    // pool.
    for (bool ended = true; ended;) {
      ended = false;
      std::vector<Value>* entries = entriesOf(pool);
      if (!entries) break;
      for (size_t i = 0; i < entries->size(); ++i) {
        // This copy keeps the entry's array alive, so it can still be recognised after the pool
        // has dropped it.
        Value e = (*entries)[i];
        if (busy(e)) continue;
        rdd::selectArea(areaOf(e));
        if (send(contexts, "toKontekst").logicOr(false)) continue;
        call(ZAMKNIJZBIOR, {Value(false)});
        // ZAMKNIJZBIOR ends entries of the library's pool only; another pool loses it here.
        std::vector<Value>* now = entriesOf(pool);
        // Compares array identity, not contents. Removing the entry here guarantees that every
        // restart has one fewer to look at.
        if (now) std::erase_if(*now, [&](const Value& x) { return x.arr() == e.arr(); });
        ended = true;
        break;
      }
    }
  }
  return {};
}

// The entry of the current area in any pool, or NIL.
Value entryOfCurrent() {
  // Unlike the pool's own methods, this skips stale entries without removing them.
  int current = rdd::currentAreaNumber();
  for (const Value& pool : rowsOf(pools()))
    if (std::vector<Value>* entries = entriesOf(pool))
      for (const Value& e : *entries)
        if (areaOf(e) == current && live(e)) return e;
  return {};
}

}  // namespace

// For example, C:\Dane\\Tabele\k.dbf becomes C:\DANE\TABELE\K.DBF. Stored and requested names must
// both pass through here, as they are compared as plain text.
std::string poolName(const std::string& file) {
  // Doubled separators name the same file (a root folder ending in one, then "\Tabele\").
  std::string name = text::upper(file);
  if (name.starts_with("\\\\")) return name;
  // One backslash goes per step and the search restarts, so a run of three also shrinks to one.
  for (size_t at; (at = name.find("\\\\")) != std::string::npos;) name.erase(at, 1);
  return name;
}

void definePulaZbiorow() {
  static std::once_flag once;
  std::call_once(once, [] {
    defineClass("PulaZbiorow")
        .classVar("aPuleZbiorow")
        .var("aPula")
        .classVar("nMax")
        .onInitClass([](ClassDef& c) {
          *c.findClassVar("APULEZBIOROW") = Value::array();
          *c.findClassVar("NMAX") = Value(kDefaultMax);
        })
        .classMethod("InitClass", [](const Value& self, Args) {
          LK_FRAME("PULAZBIOROW:INITCLASS");
          // Pools made earlier drop out of the class-wide list, and their areas stay open.
          pools() = Value::array();
          maxEntries() = Value(kDefaultMax);
          return self;
        })
        .method("Init", [](const Value& self, Args) {
          LK_FRAME("PULAZBIOROW:INIT");
          assignMember(self, "aPula", Value::array());
          pools().arr()->items.push_back(self);
          return self;
        })
        .method("OtworzZPuli", [](const Value& self, Args a) {
          LK_FRAME("PULAZBIOROW:OTWORZZPULI");
          return otworzZPuli(self, a);
        })
        .method("DodajDoPuli", [](const Value& self, Args a) {
          LK_FRAME("PULAZBIOROW:DODAJDOPULI");
          return dodajDoPuli(self, a);
        })
        .method("Zamknij", [](const Value& self, Args a) {
          LK_FRAME("PULAZBIOROW:ZAMKNIJ");
          return zamknij(self, a);
        })
        .classMethod("ZamknijWszystkie", [](const Value&, Args) {
          LK_FRAME("PULAZBIOROW:ZAMKNIJWSZYSTKIE");
          return zamknijWszystkie();
        })
        .classMethod("OczekujeWPuli", [](const Value&, Args) {
          LK_FRAME("PULAZBIOROW:OCZEKUJEWPULI");
          Value e = entryOfCurrent();
          return Value(!e.isNil() && !busy(e));
        })
        .classMethod("OtwartyWPuli", [](const Value&, Args) {
          LK_FRAME("PULAZBIOROW:OTWARTYWPULI");
          Value e = entryOfCurrent();
          return Value(!e.isNil() && busy(e));
        });
  });
}

}  // namespace lk::tables
