#pragma once
// Memory variables reached by name: publics (process-wide) and privates (per
// thread, released when the frame that declared them ends).
//
// Names are compared case-insensitively. A private hides a public of the same
// name while its frame lives. Thread-safe.

#include <optional>
#include <string_view>

#include "host/value/value.h"

namespace lk::memvar {

// ISMEMVAR: a public or a visible private of that name exists.
bool exists(std::string_view name);
// The value, or nullopt when no such variable exists.
std::optional<Value> get(std::string_view name);
// Assigns an existing variable, or creates a private in the innermost frame
// (a public when no private frame is open).
void assign(std::string_view name, Value v);
// Declares a public; an existing public keeps its value. A new one holds .F.
void declarePublic(std::string_view name);
// Declares a public and sets it.
void setPublic(std::string_view name, Value v);
// Declares a private in the innermost frame.
void declarePrivate(std::string_view name, Value v = {});
// Removes a public (test and host teardown).
void releasePublic(std::string_view name);

// The runtime's error for a name that is no variable: "Variable does not
// exist: NAME" (genCode 14, substitutable) through the error block; gives what
// the block gave.
Value noVariable(std::string_view name);

// Opens a scope for privates; they are released when it ends.
class PrivateFrame {
 public:
  PrivateFrame();
  ~PrivateFrame();
  PrivateFrame(const PrivateFrame&) = delete;
  PrivateFrame& operator=(const PrivateFrame&) = delete;
};

}  // namespace lk::memvar
