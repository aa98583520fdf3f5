// The previous-instance check across two processes of the user. A test program
// of its own: a process serves requests for its windows from the runtime folder
// it had when it made its first window, so this test keeps one folder throughout.
#include "desktop/windowing.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "desktop/desktop_support.h"
#include "host/gui/tree.h"
#include "host/gui/windows.h"
#include "host/object/object.h"

extern char** environ;

namespace {

using lk::Value;
using lktest::show;
namespace windows = lk::gui::windows;

class InstancesTest : public lktest::DesktopTest {
 protected:
  void TearDown() override {
    for (pid_t p : peers) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    DesktopTest::TearDown();
  }
  Value make(const char* cls, const char* title) {
    lk::defineClass(cls).inherit("XbpDialog");
    std::vector<Value> a{lk::gui::appDesktop(), Value(), Value::array({Value(0), Value(0)}),
                         Value::array({Value(300), Value(200)})};
    Value o = lk::findClass(cls)->create(lk::Args(a));
    lk::send(o, "create");
    lk::send(o, "setTitle", {Value(title)});
    return o;
  }
  // Starts the peer with these arguments; its exit status when `wait`.
  int peer(std::vector<std::string> args, bool wait) {
    args.insert(args.begin(), LK_DESKTOP_PEER);
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    if (!wait) {
      peers.push_back(pid);
      return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<pid_t> peers;
};

TEST_F(InstancesTest, ThePreviousInstanceCheckAcrossTwoProcesses) {
  std::string rt = dir / "rt";
  std::string ready = dir / "ready";
  // The running instance is another process, its main window minimised.
  peer({"window", rt, "VartoMain", "Varto - Księgowość", ready, "min"}, false);
  ASSERT_TRUE(lktest::waitForFile(ready));
  int32_t theirs = 0;
  for (int i = 0; i < 200 && theirs == 0; ++i) {
    std::ifstream(ready) >> theirs;
    if (!theirs) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(theirs, 0);
  ASSERT_TRUE(windows::find(theirs)) << theirs;
  ASSERT_TRUE(windows::find(theirs)->iconic);
  // Windows takes ANSI text: the host converts a title with Polish letters, as
  // for every Windows call; unconverted, its code page 852 bytes match nothing.
  EXPECT_EQ(show("CHKPREVAPP('VartoMain', 'Varto - Księgowość')"), ".F.");
  EXPECT_TRUE(windows::find(theirs)->iconic);
  EXPECT_EQ(show("CHKPREVAPP('VartoMain', CONVTOANSICP('Varto - Księgowość'))"), ".T.");
  auto info = windows::find(theirs);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->iconic);
  EXPECT_NE(info->pid, ::getpid());
  EXPECT_EQ(windows::foreground(), theirs);

  // And the other way round: this process holds the main window, minimised,
  // and a second instance starting up finds it and brings it back.
  Value main = make("VartoDrugi", "Drugi");
  int32_t ours = lk::gui::handleOf(main);
  windows::showWindow(ours, windows::kMinimize);
  EXPECT_EQ(peer({"check", rt, "VartoDrugi", "Drugi"}, true), 0);
  EXPECT_FALSE(windows::find(ours)->iconic);
  EXPECT_EQ(windows::foreground(), ours);
  EXPECT_EQ(peer({"check", rt, "VartoTrzeci", "Drugi"}, true), 1);
}

}  // namespace
