// DbImport: the records of another table appended to a work area, fields
// matched by name.
//
// DBIMPORT(cFile, [aFields], [bFor], [bWhile], [nNext], [nRecord], [lRest], [cDbe])
// opens cFile shared and read-only with the engine cDbe (the default engine
// when NIL), walks it from its top as SET DELETED lets it (nRecord: that one
// record; nNext: at most that many; bWhile ends the walk, bFor picks records)
// and appends each record to the current area: every destination field whose
// name the source has (and aFields names, when given) takes the source value.
// Types must agree; character and memo fields take each other's texts and
// numeric and integer fields each other's numbers, other pairs are left
// blank. A deleted source record is appended deleted. An encrypted source
// is refused. A shared destination
// is file-locked for the import, so other users see all of it or none.

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/internal.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"

namespace lk::rdd {

namespace {

bool compatible(char to, char from) {
  if (to == from) return true;
  auto text = [](char t) { return t == 'C' || t == 'M'; };
  auto number = [](char t) { return t == 'N' || t == 'I'; };
  return (text(to) && text(from)) || (number(to) && number(from));
}

bool truthy(const Value& v) { return v.isLogic() && v.logic(); }

}  // namespace

Value importRecords(WorkArea& dest, Args a) {
  std::string engineName = a[7].isChar() && !a[7].str().empty() ? a[7].str() : defaultEngine();
  const Engine* engine = findEngine(engineName);
  if (!engine) fail(kErrArg, "Database engine " + engineName + " is not loaded");
  BlockRef forB = a[2].isBlock() ? a[2].block() : nullptr;
  BlockRef whileB = a[3].isBlock() ? a[3].block() : nullptr;
  long next = long(a[4].intOr(0));
  long record = long(a[5].intOr(0));

  dest.flush();
  // The FOR and WHILE blocks run while the import appends here.
  AreaBusy importing(dest);
  OpenRequest r;
  r.name = a[0].str();
  r.shared = true;
  r.readOnly = true;
  std::unique_ptr<WorkArea> src = engine->open(r);
  // Its stored bytes are no values: an enciphered table is copied record by
  // record through a work area bound to its key.
  if (src->ciphered()) {
    src->close();
    fail(kErrUnsupported, "Table " + r.name + " is encrypted: DbImport cannot read it", r.name);
  }

  std::vector<std::pair<int, int>> pairs;  // destination position, source position
  for (size_t i = 0; i < dest.fields().size(); ++i) {
    const FieldInfo& f = dest.fields()[i];
    if (a[1].isArray()) {
      bool listed = false;
      for (const Value& n : a[1].arr()->items) listed = listed || (n.isChar() && text::upper(n.str()) == f.name);
      if (!listed) continue;
    }
    int s = src->fieldPos(f.name);
    if (s && compatible(f.type, src->fields()[size_t(s - 1)].type)) pairs.emplace_back(int(i + 1), s);
  }

  bool locked = false;
  if (dest.shared() && !dest.fileLocked()) {
    if (!dest.lockFile()) fail(kErrLock, "Cannot lock the destination table to import " + r.name);
    locked = true;
  }
  struct Unlock {
    WorkArea& dest;
    bool locked;
    ~Unlock() {
      if (locked) {
        try {
          dest.unlockAll();
        } catch (...) {
        }
      }
    }
  } unlock{dest, locked};

  if (record > 0)
    src->goTo(uint32_t(record));
  else
    src->goTop();
  long seen = 0;
  while (!src->eof()) {
    if (whileB && !truthy(evalInArea(*src, whileB))) break;
    if (!forB || truthy(evalInArea(*src, forB))) {
      dest.append(false);
      for (auto [d, s] : pairs) dest.putValue(d, src->getValue(s));
      if (src->deleted()) dest.deleteRecord();
    }
    if (record > 0 || (next > 0 && ++seen >= next)) break;
    src->skip(1);
  }
  dest.flush();
  src->close();
  return Value();
}

}  // namespace lk::rdd
