// The table cipher as the engine uses it (cryptTable, IsEncrypted,
// RequiresEncryption) and Open, through which every table is opened.

#include "core/errors.h"
#include "dictionary/model.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/object/object.h"
#include "host/value/compare.h"

namespace lk::dictionary {

Value cryptTable(Engine& e) {
  Value key = send(callFunction("SECUREKEY"), "new");
  send(key, "setStrKey", {Value(encryption().key)});
  e.oCryptTable = send(callFunction("CRYPTTABLE"), "new", {Value(), key});
  send(key, "destroy");
  return e.oCryptTable;
}

bool isEncrypted() {
  if (callFunction("FIELDPOS", {Value("__IV")}).intOr(0) == 0) return false;
  return callFunction("ISCRYPTED").logicOr(false);
}

bool requiresEncryption(const Value& engine) {
  Encryption enc = encryption();
  if (enc.key.empty()) return false;
  std::vector<Value> args;
  if (!engine.isNil()) args.push_back(engine);
  if (!exactEquals(callFunction("DBCOMPONENTDATA", args), Value("FOXDBE"))) return false;
  return enc.on;
}

bool openTable(Engine& e, const Value& file, const Value& engineArg, const Value& shared, const Value& raiseFlag) {
  bool raise = raiseFlag.logicOr(false);
  Value engine = engineArg.isNil() ? callFunction("DBESETDEFAULT") : engineArg;
  std::string name = std::string(callFunction("DBFILENAME", {file}).strOr("")) + "." +
                     std::string(callFunction("DBCOMPONENTDATAEXT", {engine}).strOr("dbf"));
  int before = int(callFunction("SELECT").intOr(0));
  bool usedBefore = callFunction("USED").logicOr(false);
  std::vector<Value> use{Value(true), engine, Value(name), Value(), shared};
  bool result = false;
  if (raise) {
    callFunction("DBUSEAREA", use);
  } else {
    guarded(
        [&] {
          callFunction("DBUSEAREA", use);
          result = true;
          return Value();
        },
        [](Value) { return Value(); });
  }
  // Only an area this open made gets the cipher: after a failed open (an
  // error block that returned) the current area may be the caller's.
  int now = int(callFunction("SELECT").intOr(0));
  bool opened = callFunction("USED").logicOr(false) && !(usedBefore && now == before);
  if (!opened) return false;
  if (!isEncrypted()) return result;
  // A table read with a refused key must not look like a missing one: the
  // new area goes and the error reaches the caller whatever the raise flag.
  Value failure;
  guarded(
      [&] {
        send(cryptTable(e), "enable");
        return Value();
      },
      [&](Value err) {
        failure = err.isNil() ? Value("CRYPTTABLE:enable") : err;
        return Value();
      });
  if (failure.isNil()) return result;
  callFunction("DBCLOSEAREA");
  core::RAISEERROR(Args(std::span<Value>(&failure, 1)));
  return false;
}

}  // namespace lk::dictionary
