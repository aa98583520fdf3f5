#pragma once
// DLL calls: DllLoad, DllCall and DllUnload over two kinds of library.
//
// The Windows system DLLs (user32, kernel32, advapi32, shell32, shlwapi, gdi32,
// uxtheme, url) are modules of ours inside the runtime, found by the DLL's base
// name whatever its folder, case or extension; each of their functions works over
// POSIX, the GUI object tree or the registry with Windows' results and rules.
// Any other name is a real shared object: loaded as given (through the path
// boundary), then, for a name ending in ".dll", with ".so" in its place; its
// entry points are called through libffi.
//
// Values pass by the runtime's DLL rules, for both kinds alike:
//   - a number goes as a 32-bit integer (numbers beyond the signed range as
//     their 32-bit pattern; a logical as 1 or 0);
//   - a text by value goes as the address of a zero-terminated copy;
//   - a text by reference goes as the address of the caller's characters and one
//     terminating zero; the callee may write them in place, and the text keeps
//     its length (a real DLL that writes past its end is caught and raised);
//   - a number by reference goes as the address of a 32-bit cell; what the callee
//     leaves there becomes the caller's number;
//   - NIL and a left-out argument go as 0, a null pointer; an argument that the
//     callee does not take is passed and ignored;
//   - the result is the callee's 32-bit return value read as a signed number.
// A date, an array, a block or an object cannot be passed: an argument error.
//
// Loading with the third DllLoad argument true treats the shared object as an
// extension of the runtime: every name it lists in its exported array
// `LkRuntimeExtension` (NULL-terminated texts "Name" or "Name:C", C for a
// function returning a zero-terminated text, N or nothing for a number) becomes
// a runtime function of that name, callable from expressions, until unloaded.
//
// Unknown handles and functions raise a runtime error through the error block
// (last error 6 or 127); a library that cannot be loaded gives handle 0 (last
// error 126). A DLL or function name holding a zero byte or longer than the
// path boundary's kMaxNameLength never reaches the loader: DllLoad gives 0 (last
// error 123) and DllCall raises an argument error. Thread-safe.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/value/value.h"

namespace lk::win {

// The arguments of one call of a module function, as Windows would see them.
class DllArgs {
 public:
  explicit DllArgs(Args args) : a_(args) {}
  size_t count() const { return a_.count(); }
  const Value& operator[](size_t i) const { return a_[i]; }

  // The 32-bit integer an argument passes as (a pointer argument passes as 0 here).
  int32_t num(size_t i) const;
  uint32_t unum(size_t i) const { return uint32_t(num(i)); }
  // A null pointer: NIL, left out, or the number 0.
  bool isNull(size_t i) const;
  // A pointer that cannot be read: a number other than 0 passed by value.
  bool isBadPointer(size_t i) const;
  // The characters a pointer argument points to, up to its terminating zero (a
  // text, by value or by reference); std::nullopt for a null or bad pointer.
  std::optional<std::string> text(size_t i) const;
  // The bytes a pointer argument holds (a text's bytes and its terminating zero;
  // a number cell's four bytes), std::nullopt for a null or bad pointer.
  std::optional<std::string> bytes(size_t i) const;
  // How many bytes may be written through a pointer argument: a text's length
  // plus its terminator, a number cell's 4, 0 for a null or bad pointer.
  size_t capacity(size_t i) const;
  // Writes bytes in place from the start of a pointer argument, at most its
  // capacity; the text keeps its length (a byte in the terminator's place is
  // not seen). False, and nothing written, when the bytes do not fit.
  bool write(size_t i, std::string_view bytes);
  // Writes a zero-terminated text into a buffer of `size` bytes (the size the
  // caller claimed, never more than the capacity): at most size-1 characters
  // and the zero. Gives the characters written.
  size_t writeText(size_t i, std::string_view text, size_t size);
  // Stores a number into a by-reference cell; false for a null or bad pointer.
  bool setNum(size_t i, int32_t v);

 private:
  Args a_;
};

using DllFunction = std::function<int32_t(DllArgs&)>;

// Adds (or replaces) a function of one of our system DLL modules; the module is
// named by its base name ("USER32").
void addDllFunction(std::string_view module, std::string_view function, DllFunction fn);

// DllLoad: the handle (non-zero) or 0. `extension` as the third argument above.
int32_t dllLoad(std::string_view name, bool extension = false);
// DllUnload: false for an unknown handle.
bool dllUnload(int32_t handle);
// DllCall(handle or DLL name, convention, function name, arguments...): the full
// argument list as the runtime function takes it, by-reference marks included.
Value dllCall(Args args);
// Calls a module function directly (C++ callers): `args` are the function's arguments.
Value dllCallFunction(int32_t handle, std::string_view function, Args args);

// The 32-bit integer the DLL rules pass a number as.
int32_t toInt32(double v);

}  // namespace lk::win
