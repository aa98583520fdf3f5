// Another instance of the application, for the previous-instance tests.
//   desktop_peer window RUNTIME CLASS TITLE READY [min]
//       opens a top-level dialog of that class and title (minimised with "min"),
//       writes its handle to READY and serves its windows until killed
//   desktop_peer check RUNTIME CLASS TITLE
//       runs CHKPREVAPP(CLASS, TITLE) as a starting instance would and prints
//       its answer; exit code 0 for .T., 1 for .F.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "api/api.h"
#include "desktop/windowing.h"
#include "host/gui/tree.h"
#include "host/object/object.h"
#include "host/os/os.h"
#include "host/text/text.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  std::string mode = argv[1];
  lk::os::setRuntimeFolder(argv[2]);
  lk::api::initialise();
  std::string cls = lk::text::utf8ToCp852(argv[3]), title = lk::text::utf8ToCp852(argv[4]);
  if (mode == "check") {
    std::vector<lk::Value> v{lk::Value(cls), lk::Value(title)};
    bool found = lk::desktop::CHKPREVAPP(lk::Args(v)).logicOr(false);
    std::cout << (found ? ".T." : ".F.") << std::endl;
    return found ? 0 : 1;
  }
  if (mode != "window" || argc < 6) return 2;
  lk::defineClass(cls).inherit("XbpDialog");
  std::vector<lk::Value> args{lk::gui::appDesktop(), lk::Value(), lk::Value::array({lk::Value(10), lk::Value(10)}),
                              lk::Value::array({lk::Value(300), lk::Value(200)})};
  lk::Value dialog = lk::findClass(cls)->create(lk::Args(args));
  lk::send(dialog, "create");
  lk::send(dialog, "setTitle", {lk::Value(title)});
  int32_t hwnd = lk::gui::handleOf(dialog);
  if (argc > 6 && std::strcmp(argv[6], "min") == 0) lk::gui::windows::showWindow(hwnd, lk::gui::windows::kMinimize);
  std::ofstream(argv[5]) << hwnd;
  for (;;) ::pause();
}
