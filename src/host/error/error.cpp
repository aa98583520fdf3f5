/*
 * Turns raised errors into error objects and passes them to the calling thread's error block, and
 * provides the Break sections that catch what such a block throws. initErrors installs
 * raiseHandler, which builds the object and evaluates the block; the block's answer goes back to
 * the raiser unless it throws. The functions that need the error class call initErrors themselves,
 * so they work in any order.
 */
#include "host/error/error.h"

#include <thread>

#include "host/functions/functions.h"
#include "host/object/object.h"

namespace lk {
namespace {

ClassDef* gErrorClass = nullptr;

Value initialBlockValue() {
  static const Value block(makeBlock([](Args a) -> Value { throw UnhandledError{a[0]}; }));
  return block;
}

thread_local Value tErrorBlock;
// A separate flag, because a program may set the block to NIL, which must not be taken for a
// thread that has none yet.
thread_local bool tErrorBlockSet = false;
thread_local int tRaiseDepth = 0;

Value& currentBlock() {
  if (!tErrorBlockSet) {
    tErrorBlock = initialBlockValue();
    tErrorBlockSet = true;
  }
  return tErrorBlock;
}

void setMember(const Value& obj, const char* name, Value v) { assignMember(obj, name, std::move(v)); }

Value raiseHandler(ErrorInfo&& info) {
  Value err = makeErrorObject(info);
  return evalErrorBlock(err);
}

}  // namespace

void initErrors() {
  static std::once_flag once;
  std::call_once(once, [] {
    ClassDef& c = defineClass("Error");
    c.var("args")
        .var("canDefault", false)
        .var("canRetry", false)
        .var("canSubstitute", false)
        .var("cargo")
        .var("description", "")
        .var("filename", "")
        .var("genCode", 0)
        .var("operation", "")
        .var("osCode", 0)
        .var("severity", 2)
        .var("subCode", 0)
        .var("subSystem", "")
        .var("thread", 0)
        .var("tries", 0);
    // The class pointer is set before the handler is installed, since the handler makes its
    // objects through it.
    gErrorClass = &c;
    setRaiseHandler(&raiseHandler);
  });
}

Value errorClass() {
  initErrors();
  return gErrorClass->classObject();
}

Value newErrorObject() {
  initErrors();
  return gErrorClass->create(Args());
}

bool isErrorObject(const Value& v) {
  initErrors();
  return v.isObject() && !v.object()->describedClass() && v.object()->classDef().isDerivedFrom(*gErrorClass);
}

std::string errorDescription(const Value& err) {
  if (!isErrorObject(err)) return {};
  Value d = send(err, "description");
  return d.isChar() ? d.str() : std::string();
}

Value makeErrorObject(const ErrorInfo& info) {
  Value err = newErrorObject();
  setMember(err, "genCode", info.genCode);
  setMember(err, "subCode", info.subCode);
  setMember(err, "subSystem", info.subSystem);
  setMember(err, "description", info.description);
  setMember(err, "operation", info.operation);
  setMember(err, "severity", info.severity);
  setMember(err, "osCode", info.osCode);
  setMember(err, "filename", info.filename);
  setMember(err, "canDefault", info.canDefault);
  setMember(err, "canRetry", info.canRetry);
  setMember(err, "canSubstitute", info.canSubstitute);
  // Without arguments the member keeps its initial value instead of an empty array.
  if (!info.args.empty()) setMember(err, "args", Value::array(info.args));
  return err;
}

Value errorBlock() { return currentBlock(); }

Value setErrorBlock(Value block) {
  // Reading the current block first also marks it as set, so the assignment below is not replaced
  // by the initial block later.
  Value previous = currentBlock();
  tErrorBlock = std::move(block);
  return previous;
}

Value initialErrorBlock() { return initialBlockValue(); }

Value evalErrorBlock(const Value& errorObject) {
  // Held as a local value because the block may call setErrorBlock while it runs. Depths 0 to 16
  // are evaluated, so the eighteenth nested error goes straight to the host boundary.
  Value block = currentBlock();
  // An error block that itself keeps failing would recurse without end.
  if (!block.isBlock() || tRaiseDepth > 16) throw UnhandledError{errorObject};
  ++tRaiseDepth;
  // The destructor lowers the depth even when the block leaves by Break or another exception.
  struct Guard {
    ~Guard() { --tRaiseDepth; }
  } guard;
  std::vector<Value> args{errorObject};
  return block.block()->eval(Args(args));
}

void breakWith(Value v) { throw BreakSignal{std::move(v)}; }

Value sequence(const std::function<Value()>& body, const std::function<Value(Value)>& recover) {
  try {
    // Only BreakSignal is caught, so an UnhandledError passes through to the host. Without a
    // recovery the result is NIL.
    return body();
  } catch (BreakSignal& b) {
    Value v = std::move(b.value);
    return recover ? recover(std::move(v)) : Value();
  }
}

Value guarded(const std::function<Value()>& body, const std::function<Value(Value)>& recover) {
  // An error raised in the body becomes a Break with the error object, so it takes the same path
  // as an explicit Break.
  static const Value breaker(makeBlock([](Args a) -> Value { breakWith(a[0]); }));
  Value saved = setErrorBlock(breaker);
  Value caught;
  // The previous block is back in place before the recovery runs, so that the
  // recovery can hand the error on to the outer handler.
  try {
    Value r = body();
    setErrorBlock(saved);
    return r;
  } catch (BreakSignal& b) {
    setErrorBlock(saved);
    caught = std::move(b.value);
  } catch (...) {
    // Other exceptions, UnhandledError among them, travel on, but the caller's block is restored
    // first.
    setErrorBlock(saved);
    throw;
  }
  return recover ? recover(std::move(caught)) : Value();
}

}  // namespace lk
