/*
 * Checks the named mutexes across threads and processes: recursive ownership, timeouts, error
 * codes, handles, and what a waiter learns when the owner dies. Each test works in its own runtime
 * folder, and the peer process is given the same folder and name so that both meet on one mutex.
 * Handles and ownership are separate: a handle can be open without owning, and each handle is
 * closed by itself.
 */
#include "host/os/mutex.h"

#include <signal.h>

#include <thread>

#include "host/os/os.h"
#include "host/os/process.h"
#include "os/os_support.h"

namespace {

using namespace lk::os;

class MutexTest : public ::testing::Test {
 protected:
  void SetUp() override { setRuntimeFolder(dir / "rt"); }
  void TearDown() override { setRuntimeFolder(""); }
  // The process id in the name keeps test runs going on at the same time apart.
  std::string unique(const char* base) { return std::string(base) + std::to_string(::getpid()); }
  lktest::TempFolder dir;
};

TEST_F(MutexTest, OwnershipIsPerThreadAndRecursive) {
  std::string name = unique("Global\\Ksiegowosc/") + "ż";
  // Creating with true takes ownership at once. The wait below makes it two holds, so two releases
  // succeed and the third fails.
  uint32_t h = createMutex(true, name);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(lastError(), kErrorSuccess);
  EXPECT_EQ(waitForMutex(h, 0), kWaitObject0);  // again, by its owner
  uint32_t other = 0;
  // join() comes before other is read, so the thread has finished writing it.
  std::thread([&] { other = waitForMutex(h, 30); }).join();
  EXPECT_EQ(other, kWaitTimeout);
  bool released = true;
  std::thread([&] {
    released = releaseMutex(h);
    // Read on the thread whose release failed, right after that call.
    other = lastError();
  }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(other, kErrorNotOwner);
  EXPECT_TRUE(releaseMutex(h));
  EXPECT_TRUE(releaseMutex(h));
  EXPECT_FALSE(releaseMutex(h));
  std::thread([&] {
    other = waitForMutex(h, 1000);
    // Releases before the thread ends, so the mutex has no owner when the main thread goes on.
    releaseMutex(h);
  }).join();
  EXPECT_EQ(other, kWaitObject0);

  // A second create opens the same mutex and says it existed.
  uint32_t h2 = createMutex(true, name);
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  // Opening again gives a new handle to the same mutex, so closing h2 leaves h usable until its
  // own close.
  EXPECT_NE(h2, h);
  EXPECT_TRUE(closeMutexHandle(h2));
  EXPECT_TRUE(closeMutexHandle(h));
  EXPECT_FALSE(closeMutexHandle(h));
  EXPECT_EQ(lastError(), kErrorInvalidHandle);
  EXPECT_EQ(waitForMutex(h, 0), kWaitFailed);
}

TEST_F(MutexTest, ANamedMutexHeldByOneProcessIsRefusedToAnother) {
  std::string name = unique("LedgerKitTest");
  EXPECT_EQ(openMutex(name), 0u);
  EXPECT_EQ(lastError(), kErrorFileNotFound);

  SpawnOptions o;
  o.codePage = CodePage::Utf8;
  std::string ready = dir / "ready";
  SpawnResult p = spawnProcess({LK_OS_PEER, "mutex-hold", dir / "rt", name, ready}, o);
  ASSERT_TRUE(p.started);
  // The peer needs time to start and take the mutex; opening earlier could find no such name.
  ASSERT_TRUE(lktest::waitForFile(ready));

  uint32_t h = openMutex(name);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(waitForMutex(h, 50), kWaitTimeout);
  uint32_t c = createMutex(false, name);
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  // Having a handle is not enough to release: the peer still owns the mutex.
  EXPECT_FALSE(releaseMutex(c));

  // The owner dies holding it: the next waiter gets it, told that it was abandoned.
  ::kill(p.pid, SIGKILL);
  // Collects the killed peer first, so the wait below meets an owner that is really gone.
  waitProcess(p.pid, 10000);
  EXPECT_EQ(waitForMutex(h, 5000), kWaitAbandoned);
  EXPECT_TRUE(releaseMutex(h));
  // The abandoned result is reported once; after a normal release the next wait is an ordinary
  // success.
  EXPECT_EQ(waitForMutex(h, 0), kWaitObject0);
  EXPECT_TRUE(releaseMutex(h));
  closeMutexHandle(c);
  closeMutexHandle(h);
  // With every handle closed the mutex is gone.
  EXPECT_EQ(openMutex(name), 0u);
}

TEST_F(MutexTest, UnnamedMutexesBelongToTheProcess) {
  uint32_t a = createMutex(false, "");
  uint32_t b = createMutex(false, "");
  ASSERT_NE(a, 0u);
  EXPECT_NE(a, b);
  // One thread holds both mutexes at the same time and releases each through its own handle.
  EXPECT_EQ(waitForMutex(a, 0), kWaitObject0);
  EXPECT_EQ(waitForMutex(b, 0), kWaitObject0);
  EXPECT_TRUE(releaseMutex(a));
  EXPECT_TRUE(releaseMutex(b));
  EXPECT_EQ(openMutex(""), 0u);
  EXPECT_EQ(lastError(), kErrorInvalidParameter);
}

}  // namespace
