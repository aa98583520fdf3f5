#pragma once
// The fixture of the desktop tests: a scripted Gui, a recording host, private
// registry hives and runtime folder, and the host's mode switches undeclared.

#include <gtest/gtest.h>

#include "host/app/app.h"
#include "host/gui/gui.h"
#include "host/gui/scripted.h"
#include "host/gui/tree.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/os/os.h"
#include "host/os/registry.h"
#include "host/support.h"
#include "os/os_support.h"

namespace lktest {

class DesktopTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    lk::app::initHost();
    lk::os::setRuntimeFolder(dir / "rt");
    lk::os::registry::setUserHiveFolder(dir / "user");
    lk::os::registry::setMachineHiveFolder(dir / "machine");
    previous = lk::gui::setGui(scripted);
    recording = std::make_unique<lk::app::Recording>();
  }
  void TearDown() override {
    recording.reset();
    lk::gui::setGui(previous);
    for (const char* v : {"lNiepowodzenie", "lTrybTestowania"}) lk::memvar::releasePublic(v);
    lk::os::registry::setUserHiveFolder("");
    lk::os::registry::setMachineHiveFolder("");
    lk::os::setRuntimeFolder("");
    lk::os::setSystemFacts(std::nullopt);
    lk::os::setBootClock(nullptr);
    lk::app::initHost();
  }
  // How often a hook was called.
  int calls(const std::string& hook) const {
    int n = 0;
    for (const auto& e : recording->events()) n += e.hook == hook;
    return n;
  }
  TempFolder dir;
  std::shared_ptr<lk::gui::ScriptedGui> scripted = std::make_shared<lk::gui::ScriptedGui>();
  std::shared_ptr<lk::gui::Gui> previous;
  std::unique_ptr<lk::app::Recording> recording;
};

// Windows on the desktop live until destroyed; a test's windows go with the test,
// so their handles (counted afresh in each test's runtime folder) meet no other.
inline void destroyTopLevelWindows() {
  lk::Value desktop = lk::gui::appDesktop();
  lk::Value windows = lk::send(desktop, "childList");
  for (const lk::Value& w : windows.arr()->items) lk::send(w, "destroy");
}

}  // namespace lktest
