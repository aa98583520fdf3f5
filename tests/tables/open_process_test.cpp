// Two processes on one table: the test binary runs itself as the second one
// (the disabled Helper test, told its job through the environment).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "host/rdd/rdd.h"
#include "host/win/files.h"
#include "tables/open_support.h"

// spawnHelper copies these variables into the child's environment, because posix_spawn hands over
// only the list it is given.
extern char** environ;

namespace tablestest {
namespace {

namespace fs = std::filesystem;

// Appends by each process, so the appending test expects 2 * 400 = 800 records.
constexpr int kAppends = 400;

// Both processes start their part at one moment, well after the second has started.
long long startAt() {
  using namespace std::chrono;
  // The wall clock means the same in both processes, so the moment can travel to the helper as a
  // plain number of milliseconds. The 400 ms cover the helper's own start.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + 400;
}
// A moment already past returns at once, so a helper that starts slowly begins late instead of
// hanging.
void waitUntil(long long at) {
  std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(at)));
}

// Starts this same binary on the Helper test alone. A filter by itself does not run a DISABLED_
// test, hence the second flag. The caller must collect the returned pid with exitOf.
pid_t spawnHelper(const std::string& job, const std::string& folder, long long start) {
  std::string exe = fs::read_symlink("/proc/self/exe");
  std::vector<std::string> args = {exe, "--gtest_filter=OpenTest.DISABLED_Helper", "--gtest_also_run_disabled_tests"};
  std::vector<std::string> env = {"LK_HELPER_JOB=" + job, "LK_HELPER_FOLDER=" + folder,
                                  "LK_HELPER_START=" + std::to_string(start)};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // The pointers are taken only once args and env are complete: a vector that grows moves its
  // strings and would leave earlier pointers dangling. Both arrays must end in a null pointer.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 of the child goes to /dev/null, which keeps its test report out of the parent's
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Blocks until the child ends. A child killed by a signal gives -1, so a crash cannot pass for
// exit code 0; failed expectations in the child reach the parent as a nonzero code.
int exitOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One process's part: appends through the pool, now and then closing for real.
void appendJob(const std::string& tag) {
  for (int i = 0; i < kAppends; ++i) {
    ASSERT_GT(ev("OTWORZZBIOR('KLIENT')").num(), 0);
    // The tag makes the keys unique across processes: A0 to A399 from one, B0 to B399 from the
    // other.
    ev("RECAPPEND(), FIELD->KOD := '" + tag + std::to_string(i) + "', RECUNLOCK()");
    // True for i = 9, 19, ... 399: 40 of the 400 rounds, the last one included.
    ev(i % 10 == 9 ? "ZAMKNIJZBIOR()" : "ZAMKNIJZBIOR(.T.)");
  }
}

void openJob() {
  ASSERT_GT(ev("OTWORZZBIOR('KLIENT')").num(), 0);
  EXPECT_EQ(lk::rdd::currentArea()->orders().count(), 2);
  ev("ZAMKNIJZBIOR()");
}

// Without the job and folder variables it skips, so running the disabled tests by hand does
// nothing.
TEST_F(OpenTest, DISABLED_Helper) {
  const char* job = ::getenv("LK_HELPER_JOB");
  const char* folder = ::getenv("LK_HELPER_FOLDER");
  if (!job || !folder) GTEST_SKIP();
  lk::win::setSleeper(nullptr);
  lk::app::HostSetup host;
  host.year = 2024;
  // The parent's folder replaces the one of this process's own fixture, so both processes work on
  // the same table.
  host.programFolder = folder;
  lk::app::initHost(host);
  lk::core::resetTempFolders();
  ev("XdlEngine():Initialize()");
  // Comes after the host is set up, so that the setup time does not eat into the overlap.
  waitUntil(std::stoll(::getenv("LK_HELPER_START")));
  // Any job other than "open" is itself the tag for the appended keys.
  if (std::string(job) == "open") openJob();
  else appendJob(job);
}

TEST_F(OpenTest, TwoProcessesAppendingThroughThePoolLoseNoRecord) {
  lk::win::setSleeper(nullptr);
  make("KLIENT");
  ev("OTWORZZBIOR('KLIENT'), ZAMKNIJZBIOR()");
  long long start = startAt();
  pid_t other = spawnHelper("B", dir.path(), start);
  waitUntil(start);
  appendJob("A");
  EXPECT_EQ(exitOf(other), 0);
  ev("PulaZbiorow():ZamknijWszystkie()");
  ASSERT_GT(ev("OTWORZZBIOR('KLIENT')").num(), 0);
  EXPECT_EQ(ev("LastRec()").num(), 2 * kAppends);
  // LastRec() counts the table's records only; a key lost from one index shows up in the count
  // under that order.
  for (int order = 1; order <= 2; ++order)
    EXPECT_EQ(ev("(OrdSetFocus(" + std::to_string(order) + "), RECCOUNTFILTER())").num(), 2 * kAppends) << order;
  ev("OrdSetFocus(1)");
  // The blank closes the key: without it a search for A1 could be met by A10.
  for (const char* tag : {"A", "B"})
    for (int i = 0; i < kAppends; ++i)
      ASSERT_EQ(show("DbSeek('" + std::string(tag) + std::to_string(i) + " ')"), ".T.") << tag << i;
}

TEST_F(OpenTest, TwoProcessesOpeningATableWithoutIndexFilesEndWithOneSoundSet) {
  lk::win::setSleeper(nullptr);
  make("KLIENT");
  // Opened directly rather than through OTWORZZBIOR, and not shared, so the records are written
  // without locks.
  ev("DbUseArea(.T., 'DBFNTX', KatalogDanych + 'KLIENT', NIL, .F.)");
  for (int i = 0; i < 20000; ++i) ev("DbAppend(), FIELD->KOD := 'K' + LTrim(Str(" + std::to_string(i) + ")), FIELD->NAZWA := 'N" + std::to_string(i % 97) + "'");
  ev("DbCloseArea()");
  long long start = startAt();
  pid_t other = spawnHelper("open", dir.path(), start);
  waitUntil(start);
  openJob();
  EXPECT_EQ(exitOf(other), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.file("Dane/2024"))) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted first. The exact comparison also
  // catches any file left over from building the indexes.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KLIENT.dbf", "KLIENT.dbt", "KLIENT1.ntx", "KLIENT2.ntx"}));
  ASSERT_GT(ev("OTWORZZBIOR('KLIENT')").num(), 0);
  for (int order = 1; order <= 2; ++order)
    EXPECT_EQ(ev("(OrdSetFocus(" + std::to_string(order) + "), RECCOUNTFILTER())").num(), 20000) << order;
}

}  // namespace
}  // namespace tablestest
