// The repair OTWORZZBIOR tries once, after the second failed attempt.
//
// DBFNTX: a table whose memo file is missing gets the empty memo file of a
// scratch table made from its definition (a fresh GETTEMPFILENAME name, both
// scratch files deleted afterwards); a table that holds records loses it
// again, since an empty memo file would not match them.
//
// FOXCDX: a data file under 1500 bytes is recreated from the dictionary only
// when the runtime's structural check fails for it (its header and size, never
// its records), it carries no cipher mark, and no other open holds it. The
// old data and memo files are kept beside it under names that replace no
// file, and put back when the recreation fails. A sound table that failed to
// open (another user held it, a wrong key) is never touched.

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/tempfiles.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/rdd/area/rdd_error.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"
#include "tables/naming.h"
#include "tables/open_steps.h"
#include "tables/support.h"

namespace lk::tables {

namespace {

const RuntimeFn kFSize("FSIZE"), kDbUseArea("DBUSEAREA"), kDbCloseArea("DBCLOSEAREA"), kDbeSetDefault("DBESETDEFAULT");

constexpr double kSmallTable = 1500;



// The table name the dictionary knows: the part after the last "\", then after the last "/".
std::string dictionaryName(std::string table) {
  for (char separator : {'\\', '/'})
    if (size_t at = table.rfind(separator); at != std::string::npos) table.erase(0, at + 1);
  return table;
}

bool known(const std::string& name) { return callFunction("XDLEXISTSTABLE", {Value(name)}).logicOr(false); }

void repairMemo(const std::string& table, const std::string& engine) {
  std::string name = dictionaryName(table);
  if (!known(name)) return;
  Value definition = callFunction("XDLTABLE", {Value(name)});
  std::string scratch = textOf(core::GETTEMPFILENAME({}));
  // The scratch table is made under the default engine; its files go whichever engine named them.
  struct Scratch {
    std::string stem;
    ~Scratch() {
      for (const std::string& engine : {std::string("DBFNTX"), textOf(kDbeSetDefault())}) {
        deleteFile(stem + "." + dbComponentDataExt(engine));
        deleteFile(stem + "." + dbComponentMemoExt(engine));
      }
    }
  } gone{scratch};
  callFunction("XDLCREATE", {Value(scratch), definition});
  std::string scratchMemo = scratch + "." + dbComponentMemoExt(engine);
  std::string memoFile = table + "." + dbComponentMemoExt(engine);
  if (!fileExists(scratchMemo)) return;
  copyFile(scratchMemo, memoFile);
  bool empty;
  {
    EntryArea back;
    kDbUseArea({Value(true), Value(engine), Value(table + "." + dbComponentDataExt(engine)), Value(), Value(false)});
    kDbGoTop();
    empty = kEof().logicOr(false);
    kDbCloseArea();
  }
  if (!empty) deleteFile(memoFile);
}

// A name beside `file` that no file has: file + ".old", ".old1", ...
std::string freeName(const std::string& file, const std::string& other) {
  for (int n = 0;; ++n) {
    std::string suffix = ".old" + (n ? std::to_string(n) : std::string());
    if (!fileExists(file + suffix) && !fileExists(other + suffix)) return suffix;
  }
}

void recreateSmall(const std::string& table, const std::string& engine, const std::string& dataFile,
                   const std::string& memoFile) {
  std::string name = dictionaryName(table);
  if (!known(name)) return;
  rdd::TableProbe probe = rdd::probeTable(engine, dataFile);
  if (probe.sound || probe.ciphered || !probe.held) return;
  std::string suffix = freeName(dataFile, memoFile);
  bool hadMemo = fileExists(memoFile);
  renameFile(dataFile, dataFile + suffix);
  if (hadMemo) renameFile(memoFile, memoFile + suffix);
  if (fileExists(dataFile)) return;  // the old file would not move: leave everything as it is
  Value failure;
  bool made = false;
  guarded(
      [&] {
        callFunction("XDLCREATE", {Value(dataFile), callFunction("XDLTABLE", {Value(name)})});
        made = fileExists(dataFile);
        return Value();
      },
      [&](Value e) {
        failure = std::move(e);
        return Value();
      });
  if (made) return;
  deleteFile(dataFile);
  deleteFile(memoFile);
  renameFile(dataFile + suffix, dataFile);
  if (hadMemo) renameFile(memoFile + suffix, memoFile);
  if (!failure.isNil()) {
    std::vector<Value> v{failure};
    core::RAISEERROR(Args(v));
  }
}

}  // namespace

void repairTable(const std::string& table, const std::string& engine) {
  const std::string dataExt = dbComponentDataExt(engine), memoExt = dbComponentMemoExt(engine);
  const std::string dataFile = table + "." + dataExt, memoFile = table + "." + memoExt;
  if (text::upper(dataExt) == "DBF" && !fileExists(memoFile)) {
    repairMemo(table, engine);
  } else if (text::upper(dataExt) == "FOX") {
    Value size = kFSize({Value(dataFile)});
    if (size.isNum() && size.num() < kSmallTable) recreateSmall(table, engine, dataFile, memoFile);
  }
}

// The cipher's refusal of a key carries a subCode of its own.
bool isKeyError(const Value& error) {
  if (!isErrorObject(error)) return false;
  Value sub = send(error, "subCode");
  return sub.isNum() && sub.num() == rdd::kSubWrongTableKey;
}

}  // namespace lk::tables
