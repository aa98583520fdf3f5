// Plik: a text file written from the start, for scripts handed to other programs.
//
//   Plik():new(name)   creates the file (a Windows-form name, code page 852),
//                      replacing one that exists; the new file is readable and
//                      writable by its owner only (mode 0600), since what is
//                      written may carry a password
//   zapisz(text)       appends the text's bytes as they are (no conversion: the
//                      caller prepares the code page the reader wants), .T.
//   zamknij()          closes the file, .T.; the file then holds exactly the
//                      texts written; closing again does nothing
// A file that cannot be created, written or closed raises through the error
// block (create, write or close error, with the system's code); so does
// writing after zamknij, or after a new that failed. The method then gives .F.

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "host/app/internal.h"
#include "host/builtins/builtins.h"
#include "host/object/object.h"
#include "host/os/file.h"
#include "host/os/os.h"
#include "host/os/path.h"
#include "host/value/raise.h"

namespace lk::app {
namespace {

class Plik : public Object {
 public:
  explicit Plik(ClassDef* c) : Object(c) {}
  std::string path852;
  std::optional<os::File> file;
  uint64_t written = 0;
};

Plik& plik(const Value& self) { return *nativeOf<Plik>(self); }

Value fail(int code, const char* op, const char* what, const std::string& path852, int err) {
  ErrorInfo e;
  e.genCode = code;
  e.subSystem = "PLIK";
  e.operation = op;
  e.description = std::string(what) + " " + path852;
  e.filename = path852;
  e.osCode = int(os::windowsError(err));
  e.args = {Value(path852)};
  raise(std::move(e));
  return Value(false);
}

Value init(const Value& self, Args a) {
  Plik& p = plik(self);
  if (!a[0].isChar() || a[0].str().empty()) return argError("PLIK:NEW", a, "expects the file's name");
  p.path852 = a[0].str();
  auto posix = os::posixPath(p.path852, os::CodePage::Cp852);
  if (!posix) return fail(kErrCreate, "PLIK:NEW", "Cannot create the file", p.path852, ENOENT);
  // A fresh file rather than a truncated one: truncating keeps the old file's
  // permissions (and follows a link planted in its place), while an exclusive
  // create gives the owner-only mode for certain.
  os::removeFile(*posix);
  try {
    p.file.emplace(*posix, os::File::Mode::Create, false, 0600);
  } catch (const os::FileError& e) {
    return fail(kErrCreate, "PLIK:NEW", "Cannot create the file", p.path852, e.osCode());
  }
  return self;
}

Value zapisz(const Value& self, Args a) {
  Plik& p = plik(self);
  if (!a[0].isChar()) {
    argError("PLIK:ZAPISZ", a, "expects a text");
    return Value(false);
  }
  if (!p.file) return fail(kErrWrite, "PLIK:ZAPISZ", "The file is not open:", p.path852, EBADF);
  const std::string& s = a[0].str();
  try {
    p.file->writeAt(s.data(), s.size(), p.written);
  } catch (const os::FileError& e) {
    return fail(kErrWrite, "PLIK:ZAPISZ", "Cannot write the file", p.path852, e.osCode());
  }
  p.written += s.size();
  return Value(true);
}

Value zamknij(const Value& self, Args) {
  Plik& p = plik(self);
  if (!p.file) return Value(true);
  std::optional<os::File> f = std::move(p.file);
  p.file.reset();
  try {
    f->close();
  } catch (const os::FileError& e) {
    return fail(kErrClose, "PLIK:ZAMKNIJ", "Cannot close the file", p.path852, e.osCode());
  }
  return Value(true);
}

}  // namespace

void definePlik() {
  defineClass("Plik").native<Plik>().method("init", init).method("zapisz", zapisz).method("zamknij", zamknij);
}

}  // namespace lk::app
