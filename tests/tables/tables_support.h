#pragma once
// The fixture of the table-access tests: a folder of its own, both DBF
// engines, a scripted Gui whose boxes can run a step of the test while they
// are up, the host with a known user and year, a recording of the host's
// hooks, and SLEEP replaced by a recorder (safe on any thread) that can also
// act at a given wait.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"
#include "core/tempfiles.h"
#include "host/app/app.h"
#include "host/builtins/builtins.h"
#include "host/gui/scripted.h"
#include "host/memvar/memvar.h"
#include "host/os/path.h"
#include "host/win/files.h"
#include "host/text/text.h"
#include "rdd/rdd_support.h"
#include "tables/sql_area.h"

namespace tablestest {

inline const char* const kEngines[] = {"DBFNTX", "FOXCDX"};

// A scripted Gui that runs a hook after each box, with the number of boxes
// recorded since the last clear().
class HookedGui : public lk::gui::ScriptedGui {
 public:
  std::function<void(int)> afterBox;
  void show(lk::gui::Box& box) override {
    ScriptedGui::show(box);
    if (afterBox) afterBox(int(boxes().size()));
  }
};

// Expressions at the host boundary, as the table tests of the runtime use them.
using rddtest::ev;
using rddtest::failure;
using rddtest::render;
using rddtest::show;

inline std::string utf8(const std::string& cp852) { return lk::text::cp852ToUtf8(cp852); }

// The host's index-subfolder option on for as long as it lives: a system
// temporary folder of the test's own ("Sys Tmp" in the folder), drive C:
// standing for the folder, the program folder C:\Program Files\Varto and the
// root folder C:\Dane\. TEMP, the cached temporary folders and the mounts are
// put back afterwards.
class IndexSubfolderOn {
 public:
  explicit IndexSubfolderOn(const rddtest::TempDir& dir) {
    const char* was = ::getenv("TEMP");
    if (was) savedTemp_ = was;
    std::filesystem::create_directories(dir.file("Sys Tmp"));
    ::setenv("TEMP", dir.file("Sys Tmp").c_str(), 1);
    lk::core::resetTempFolders();
    lk::os::setDriveMount('C', dir.path());
    lk::app::HostSetup host;
    host.programFolder = R"(C:\Program Files\Varto)";
    lk::app::initHost(host);
    ev(R"(M->KatalogKorzenia := 'C:\Dane\', Opcje:uzywajSystemowegoKataloguPlikowTymczasowychDlaIndeksow := .T.)");
  }
  ~IndexSubfolderOn() {
    if (savedTemp_) ::setenv("TEMP", savedTemp_->c_str(), 1);
    else ::unsetenv("TEMP");
    lk::core::resetTempFolders();
    lk::os::resetMounts();
  }
  IndexSubfolderOn(const IndexSubfolderOn&) = delete;
  IndexSubfolderOn& operator=(const IndexSubfolderOn&) = delete;

 private:
  std::optional<std::string> savedTemp_;
};

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lk::api::initialise();
    lk::app::HostSetup host;
    host.user = "JAN";
    host.year = 2024;
    lk::app::initHost(host);
    previousGui = lk::gui::setGui(gui);
    recording = std::make_unique<lk::app::Recording>();
    // The controller's worker sleeps too: it records under the lock.
    lk::win::setSleeper([this](long long h) {
      int n;
      {
        std::lock_guard lock(waitsMutex);
        waits.push_back(h);
        n = int(waits.size());
      }
      if (onWait) onWait(n);
    });
    lk::api::evaluate("DbCloseAll()");
    lk::api::evaluate("DbeSetDefault(\"DBFNTX\")");
  }
  void TearDown() override {
    lk::api::evaluate("DbCloseAll()");
    lk::win::setSleeper(nullptr);
    recording.reset();
    lk::gui::setGui(previousGui);
    lk::memvar::releasePublic("lNiepowodzenie");
    lk::app::initHost();
  }

  // Creates a table of the engine from a structure literal and leaves nothing open.
  std::string makeTable(const std::string& name, const std::string& structure, const std::string& engine) {
    std::string t = dir.file(name);
    ev("DbCreate(" + q(t) + ", " + structure + ", '" + engine + "')");
    return t;
  }
  // Opens a table shared in a new area under an alias, which becomes current.
  void use(const std::string& table, const std::string& alias, const std::string& engine, bool readOnly = false) {
    ev("DbUseArea(.T., '" + engine + "', " + q(table) + ", '" + alias + "', .T., " + (readOnly ? ".T." : ".F.") + ")");
  }
  // The boxes shown so far, as "title|buttons|style|text" in UTF-8.
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const lk::gui::Box& b : gui->boxes())
      out.push_back(utf8(b.title) + "|" + std::to_string(b.buttons) + "|" + std::to_string(b.style) + "|" + utf8(b.text));
    return out;
  }
  // The trace lines the host saw, as UTF-8.
  std::vector<std::string> traces() const {
    std::vector<std::string> out;
    for (const std::string& t : recording->traces()) out.push_back(utf8(t));
    return out;
  }
  // The hooks the host saw, by name ("Diagnostyka:trace", ...).
  std::vector<std::string> hooks() const {
    std::vector<std::string> out;
    for (const auto& e : recording->events()) out.push_back(e.hook);
    return out;
  }
  static std::string q(const std::string& s) { return "\"" + s + "\""; }

  rddtest::TempDir dir;
  std::shared_ptr<HookedGui> gui = std::make_shared<HookedGui>();
  std::shared_ptr<lk::gui::Gui> previousGui;
  std::unique_ptr<lk::app::Recording> recording;
  std::mutex waitsMutex;
  std::vector<long long> waits;  // read it where no other thread sleeps any more
  std::function<void(int)> onWait;
};

}  // namespace tablestest
