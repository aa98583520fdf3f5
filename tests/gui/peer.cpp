// Another process of this runtime with a top-level window, for the window tests.
//   gui_peer RUNTIME CLASS TITLE READY   creates the window minimised, writes its
//                                        handle to READY, and serves until killed
#include <unistd.h>

#include <fstream>
#include <string>

#include "api/api.h"
#include "host/gui/tree.h"
#include "host/object/object.h"
#include "host/os/os.h"
#include "host/text/text.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  lk::os::setRuntimeFolder(argv[1]);
  lk::api::initialise();
  lk::defineClass(argv[2]).inherit("XbpDialog");
  std::vector<lk::Value> args{lk::gui::appDesktop(), lk::Value(), lk::Value::array({lk::Value(10), lk::Value(10)}),
                              lk::Value::array({lk::Value(300), lk::Value(200)})};
  lk::Value dialog = lk::findClass(argv[2])->create(lk::Args(args));
  lk::send(dialog, "create");
  lk::send(dialog, "setTitle", {lk::Value(lk::text::utf8ToCp852(argv[3]))});
  int32_t hwnd = lk::gui::handleOf(dialog);
  lk::gui::windows::showWindow(hwnd, lk::gui::windows::kMinimize);
  std::ofstream(argv[4]) << hwnd;
  for (;;) ::pause();
}
