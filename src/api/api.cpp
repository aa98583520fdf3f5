/*
 * Starts the runtime once per process and runs named functions and expression texts through
 * guardedCall(), which turns an unhandled error or a stray Break into a failed Outcome.
 */
#include "api/api.h"

#include "api/exports.h"

#include <mutex>

#include "host/builtins/builtins.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/macro/macro.h"

namespace lk::api {

void initialise() {
  static std::once_flag once;
  // The runtime starts before the exports are registered, and a second thread waits here until
  // both are done.
  std::call_once(once, [] {
    initRuntime();
    registerExports();
  });
}

namespace {
template <class F>
Outcome guardedCall(F&& f) {
  Outcome out;
  try {
    out.value = f();
  } catch (UnhandledError& e) {
    out.ok = false;
    out.error = e.error;
    out.message = errorDescription(e.error);
    // An error without a description is reported by its value as text.
    if (out.message.empty()) out.message = var2char(e.error);
  } catch (BreakSignal& b) {
    out.ok = false;
    out.error = b.value;
    out.message = isErrorObject(b.value) ? errorDescription(b.value) : "Break: " + var2char(b.value);
  }
  return out;
}
}  // namespace

Outcome call(std::string_view name, std::vector<Value> args) {
  initialise();
  return guardedCall([&] { return callFunction(name, Args(args)); });
}

Outcome evaluate(std::string_view text852) {
  initialise();
  return guardedCall([&] { return macro::evaluate(text852); });
}

}  // namespace lk::api
