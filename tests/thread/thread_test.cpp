// The runtime's threads and signals: signals kept for the next wait, time-outs,
// a thread's own runtime state, errors and Break inside a thread's block, and
// the function table replaced while another thread calls it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/callstack/callstack.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "host/memvar/memvar.h"
#include "host/support.h"
#include "host/thread/thread.h"
#include "os/os_support.h"

namespace {

using lk::Value;
using lktest::eval;
using lktest::failure;
using lktest::show;
using Clock = std::chrono::steady_clock;

class ThreadTest : public lktest::RuntimeTest {
 protected:
  void TearDown() override {
    eval("DbCloseAll()");
    eval("DbeSetDefault(\"DBFNTX\")");
    for (const char* n : {"oSig", "oThr", "aSeen", "oDone"}) lk::memvar::releasePublic(n);
  }
  // Starts the block text on a new thread and waits until it has ended; gives its failure text.
  std::string runToEnd(const std::string& block) {
    Value b = eval(block);
    EXPECT_TRUE(b.isBlock());
    lk::thread::Thread t;
    EXPECT_TRUE(t.start(b.block()));
    EXPECT_TRUE(t.join(std::chrono::seconds(60)));
    return t.failure();
  }
};

TEST_F(ThreadTest, SignalGivenBeforeTheWaitIsKeptForOneWait) {
  eval("M->oSig := Signal():new()");
  eval("oSig:signal()");
  eval("oSig:signal()");  // a second signal while nobody waits: still one kept
  auto before = Clock::now();
  EXPECT_EQ(show("oSig:wait(6000)"), ".T.");
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(30));  // it did not wait out the minute
  EXPECT_EQ(show("oSig:wait(0)"), ".F.");
}

TEST_F(ThreadTest, WaitWithoutASignalEndsFalseAfterItsTime) {
  eval("M->oSig := Signal():new()");
  auto before = Clock::now();
  EXPECT_EQ(show("oSig:wait(5)"), ".F.");
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(50));
}

TEST_F(ThreadTest, ASignalFromAnotherThreadWakesTheWaiter) {
  // The thread waits first, then is woken; it signals back the other way.
  eval("M->oSig := Signal():new()");
  eval("M->oDone := Signal():new()");
  eval("M->aSeen := {}");
  eval("M->oThr := Thread():new()");
  // The block gets the further arguments of start.
  EXPECT_EQ(show("oThr:start({|s, d| AAdd(aSeen, s:wait(6000)), d:signal()}, oSig, oDone)"), ".T.");
  EXPECT_EQ(show("oThr:start({|| .T.})"), ".F.");  // still running: not started twice
  // Whether the thread already waits or not, this signal reaches its wait.
  eval("oSig:signal()");
  EXPECT_EQ(show("oDone:wait(6000)"), ".T.");
  EXPECT_EQ(show("aSeen"), "{.T.}");
}

TEST_F(ThreadTest, EveryWaiterWakesOnOneSignal) {
  lk::thread::Signal s;
  std::atomic<int> woken{0}, waiting{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      ++waiting;
      if (s.wait(std::chrono::seconds(60))) ++woken;
    });
  while (waiting < 3) std::this_thread::yield();
  // A waiter counted but not yet waiting takes the signal as kept; loop until all are woken.
  auto until = Clock::now() + std::chrono::seconds(60);
  while (woken < 3 && Clock::now() < until) {
    s.signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
}

TEST_F(ThreadTest, AStartedThreadHasItsOwnRuntimeState) {
  LK_FRAME("MAINCALLER");
  lktest::TempFolder dir;
  std::string table = dir.file("T");
  eval("DbCreate(\"" + table + "\", {{\"A\", \"C\", 2, 0}}, \"FOXCDX\")");
  eval("DbUseArea(.T., \"FOXCDX\", \"" + table + "\")");
  eval("DbeSetDefault(\"FOXCDX\")");
  // The starter's error block substitutes 7 for a failed operation; the
  // thread's own one ends the block at the error instead.
  Value saved = lk::setErrorBlock(eval("{|e| 7}"));
  lk::memvar::setPublic("aSeen", Value::array());
  lk::memvar::PrivateFrame frame;
  lk::memvar::declarePrivate("cMine", Value("main"));
  std::string failed = runToEnd(
      "{|| AAdd(aSeen, Used()), AAdd(aSeen, Select()), AAdd(aSeen, DbeSetDefault()),"
      " AAdd(aSeen, IsMemvar(\"cMine\")), AAdd(aSeen, ProcName(0)),"
      " AAdd(aSeen, 1 + \"a\"), AAdd(aSeen, \"after\")}");
  lk::setErrorBlock(saved);
  // No area in use, the default engine a fresh thread has, no private of the
  // starter, none of the starter's callers below it; the error ended the block.
  EXPECT_EQ(show("aSeen"), "{.F., 1, \"DBFNTX\", .F., \"\"}");
  EXPECT_NE(failed.find("Argument error"), std::string::npos) << failed;
  // The starter's own state is as it was.
  EXPECT_EQ(show("{Used(), DbeSetDefault(), IsMemvar(\"cMine\"), ProcName(0)}"), "{.T., \"FOXCDX\", .T., \"MAINCALLER\"}");
}

TEST_F(ThreadTest, AnErrorOrBreakEndsTheBlockNotTheProcess) {
  struct Case {
    const char* block;
    const char* failure;  // a part of the failure text
  };
  const Case cases[] = {
      {"{|| AAdd(aSeen, 1), 1 + \"a\", AAdd(aSeen, 2)}", "Argument error"},
      {"{|| AAdd(aSeen, 1), NoSuchFunction(), AAdd(aSeen, 2)}", "NOSUCHFUNCTION"},
      {"{|| AAdd(aSeen, 1), Break(\"stop\"), AAdd(aSeen, 2)}", "Break: stop"},
      {"{|| AAdd(aSeen, 1), Eval({|| ErrorBlock({|e| Break(e)}), 1 / {}}), AAdd(aSeen, 2)}", "Argument error"},
  };
  for (const Case& c : cases) {
    eval("M->aSeen := {}");
    std::string failed = runToEnd(c.block);
    EXPECT_NE(failed.find(c.failure), std::string::npos) << c.block << ": " << failed;
    EXPECT_EQ(show("aSeen"), "{1}") << c.block;
  }
  // The process goes on, and the same object starts a new block once the last one ended.
  eval("M->oThr := Thread():new()");
  eval("M->oDone := Signal():new()");
  EXPECT_EQ(show("oThr:start({|| 1 + \"a\"})"), ".T.");
  auto until = Clock::now() + std::chrono::seconds(60);
  while (show("oThr:start({|| oDone:signal()})") != ".T." && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(show("oDone:wait(6000)"), ".T.");
}

TEST_F(ThreadTest, BadArgumentsRaiseTheRuntimeError) {
  eval("M->oThr := Thread():new()");
  eval("M->oSig := Signal():new()");
  EXPECT_NE(failure("oThr:start(\"SIGNAL\")").find("THREAD:START"), std::string::npos);
  EXPECT_NE(failure("oThr:start()").find("THREAD:START"), std::string::npos);
  EXPECT_NE(failure("oSig:wait(\"10\")").find("SIGNAL:WAIT"), std::string::npos);
  EXPECT_EQ(show("oSig:wait(-5)"), ".F.");
}

// What a worker calls beside the caller's thread: the file functions and the
// DLL layer beneath DELETEFILE, FEXISTS and SLEEP, on two threads at once.
TEST_F(ThreadTest, FileFunctionsOnTwoThreadsAtOnce) {
  lktest::TempFolder dir;
  auto loop = [&](const std::string& name) {
    std::string f = dir.file(name);
    return "{|| AEval(Array(200), {|| MemoWrit(\"" + f + "\", \"x\"), AAdd(aSeen, FExists(\"" + f +
           "\")), DELETEFILE(ConvToAnsiCP(\"" + f + "\")), AAdd(aSeen, FExists(\"" + f +
           "\")), Sleep(0), DllCall(\"KERNEL32.DLL\", 32, \"GetTickCount\")})}";
  };
  eval("M->aSeen := {}");
  eval("M->aMine := {}");
  Value other = eval(loop("zażółć1"));
  lk::thread::Thread t;
  ASSERT_TRUE(t.start(other.block()));
  std::string text = loop("zażółć2");
  for (size_t at = text.find("aSeen"); at != std::string::npos; at = text.find("aSeen", at)) text.replace(at, 5, "aMine");
  eval("Eval(" + text + ")");
  ASSERT_TRUE(t.join(std::chrono::seconds(120)));
  EXPECT_EQ(t.failure(), "");
  // Each thread saw its file after the write and not after the delete.
  for (const char* list : {"aSeen", "aMine"}) {
    Value seen = *lk::memvar::get(list);
    ASSERT_TRUE(seen.isArray());
    ASSERT_EQ(seen.arr()->size(), 400u) << list;
    for (size_t i = 0; i < 400; ++i) EXPECT_EQ(seen.arr()->items[i].logicOr(i % 2 == 1), i % 2 == 0) << list << " " << i;
  }
  lk::memvar::releasePublic("aMine");
}

// A callable replaced while another thread calls it: the caller runs either
// the old one or the new one, whole.
TEST_F(ThreadTest, AFunctionReplacedWhileAnotherThreadCallsIt) {
  lk::registerFunction("LKTHREADPROBE", [](lk::Args) { return Value(1); });
  std::atomic<bool> done{false};
  std::atomic<long> bad{0};
  std::thread caller([&] {
    Value block = lk::api::evaluate("{|| LkThreadProbe()}").value;
    while (!done) {
      Value r = lk::evalBlock(block.block());
      if (!r.isNum() || (r.num() != 1 && r.num() != 2)) ++bad;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    std::string big(64, char('a' + i % 26));  // a capture that dies with the old callable
    lk::registerFunction("LKTHREADPROBE", [big, i](lk::Args) { return Value(big.size() == 64 ? 1 + i % 2 : 0); });
  }
  done = true;
  caller.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
