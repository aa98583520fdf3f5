/*
 * Hands an address, a file or a program to the Windows shell through one helper, which asks for
 * the desktop's window handle anew at each call. The entry points differ in the operation, the
 * folder and the parameters they pass. Only RUNAS returns the shell's number.
 */
#include "desktop/shell.h"

#include <vector>

#include "core/errors.h"
#include "desktop/wrappers.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/object/object.h"

namespace lk::desktop {
namespace {

Value desktopWindow() { return send(callFunction("APPDESKTOP"), "GetHWND"); }

Value shellExecute(const char* operation, const Value& file, const Value& parameters, const Value& folder) {
  std::vector<Value> v{desktopWindow(), Value(operation), file, parameters, folder, Value(1)};
  return SHELLEXECUTEA(Args(v));
}

}  // namespace

Value OPENWEB(Args a) {
  LK_FRAME("OPENWEB");
  if (!a[0].isChar()) return argError("OPENWEB", a, "expects an address");
  const std::string& address = a[0].str();
  std::string prefix = "http://";
  if (address.compare(0, 7, "http://") == 0 && address.size() >= 7) prefix.clear();
  if (address.compare(0, 8, "https://") == 0 && address.size() >= 8) prefix.clear();
  shellExecute("open", Value(prefix + address), Value(), Value());
  return {};
}

Value SHELLOPENFILE(Args a) {
  LK_FRAME("SHELLOPENFILE");
  shellExecute("open", a[0], Value(), Value(core::currentFolderPath()));
  return {};
}

Value RUNAS(Args a) {
  LK_FRAME("RUNAS");
  return shellExecute("runas", a[0], a[1], Value(core::currentFolderPath()));
}

}  // namespace lk::desktop
