#pragma once
// The library's face towards the host: start-up, and calls by name.
//
// initialise() starts the runtime and has every subsystem register its exported
// functions and classes in the function table, so that the host (and compiled
// expression texts) reach each of them by name. call() is the host boundary: an
// error that no error block handled, or a Break outside any guarded section,
// comes back as the outcome's error instead of unwinding into the host.

#include <string>
#include <string_view>
#include <vector>

#include "host/value/value.h"

namespace lk::api {

void initialise();

struct Outcome {
  Value value;
  bool ok = true;
  Value error;          // the error object (or the Break value) when !ok
  std::string message;  // its description, code page 852
};

Outcome call(std::string_view name, std::vector<Value> args = {});
// Compiles and evaluates an expression text (code page 852).
Outcome evaluate(std::string_view text852);

}  // namespace lk::api
