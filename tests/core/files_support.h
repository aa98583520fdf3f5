#pragma once
// The fixture of the file tests: a temporary folder that drive C: stands for, a
// scripted Gui that records every box, a recording host, and runtime functions
// that a test may replace for a while.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "core_support.h"
#include "host/app/app.h"
#include "host/functions/functions.h"
#include "host/gui/gui.h"
#include "host/gui/scripted.h"
#include "host/memvar/memvar.h"
#include "host/os/path.h"
#include "host/text/text.h"
#include "os/os_support.h"

namespace coretest {

class FilesTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    lk::app::initHost();
    lk::os::setDriveMount('C', dir.path());
    previousGui = lk::gui::setGui(gui);
    recording = std::make_unique<lk::app::Recording>();
  }
  void TearDown() override {
    for (auto& [name, fn] : replaced) lk::registerFunction(name, fn);
    recording.reset();
    lk::gui::setGui(previousGui);
    lk::os::resetMounts();
    lk::memvar::releasePublic("lNiepowodzenie");
    lk::app::initHost();
  }

  // A POSIX path under the test folder, from UTF-8 text.
  std::string disk(const std::string& utf8) const { return dir / utf8; }
  // A Windows-form name in the ANSI code page, as the file functions take it.
  static Value ansi(const std::string& utf8) { return Value(lk::text::utf8ToAnsi(utf8)); }

  // Calls a function by name; the call must not reach the host as an error.
  Value run(const std::string& fn, std::vector<Value> args) {
    lk::api::Outcome o = callByName(fn, std::move(args));
    EXPECT_TRUE(o.ok) << fn << ": " << o.message;
    return o.value;
  }

  // Replaces a runtime function until the test ends.
  void replace(const std::string& name, lk::NativeFn fn) {
    if (!replaced.count(name)) {
      const lk::FunctionEntry* e = lk::findFunction(name);
      replaced[name] = e ? e->fn() : lk::NativeFn([name](lk::Args) -> Value {
        ADD_FAILURE() << name << " was not there";
        return {};
      });
    }
    lk::registerFunction(name, std::move(fn));
  }

  // The texts of the boxes shown so far (UTF-8).
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> r;
    for (const lk::gui::Box& b : gui->boxes()) r.push_back(lk::text::cp852ToUtf8(b.text));
    return r;
  }

  lktest::TempFolder dir;
  std::shared_ptr<lk::gui::ScriptedGui> gui = std::make_shared<lk::gui::ScriptedGui>();
  std::shared_ptr<lk::gui::Gui> previousGui;
  std::unique_ptr<lk::app::Recording> recording;
  std::map<std::string, lk::NativeFn> replaced;
};

}  // namespace coretest
