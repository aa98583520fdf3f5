// The temporary-table controller on real temporary tables of both engines: the
// files its worker deletes after the close, the counts before and after, names
// queued while the worker is busy, a folder with Polish letters, a delete that
// keeps failing, an error in one deletion, and notifications it ignores.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "host/functions/functions.h"
#include "host/value/raise.h"
#include "tables/tables_support.h"

namespace {

using lk::Value;
using namespace tablestest;
using Clock = std::chrono::steady_clock;

// DELETEFILEA replaced for a while: every name it is given is recorded, and a
// test may hold it at a name, make it fail there or raise there.
class DeleteSeam {
 public:
  enum class At { Pass, Hold, Fail, Raise };
  DeleteSeam() : original_(lk::findFunction("DELETEFILEA")->fn()) {
    lk::registerFunction("DELETEFILEA", [this](lk::Args a) { return call(a); });
  }
  ~DeleteSeam() {
    release();
    lk::registerFunction("DELETEFILEA", original_);
  }
  // What happens when the name (ANSI, as DELETEFILE passes it) comes.
  void at(const std::string& ansiName, At what) {
    std::lock_guard lock(mutex_);
    rules_[ansiName] = what;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  // Waits until the worker is held at the name.
  bool waitHeld() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  long count(const std::string& ansiName) const {
    std::lock_guard lock(mutex_);
    return std::count(names_.begin(), names_.end(), ansiName);
  }

 private:
  Value call(lk::Args a) {
    At what = At::Pass;
    {
      std::unique_lock lock(mutex_);
      std::string name(a[0].strOr());
      names_.push_back(name);
      if (auto it = rules_.find(name); it != rules_.end()) what = it->second;
      if (what == At::Hold) {
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
      }
    }
    if (what == At::Fail) return Value(0);
    if (what == At::Raise) {
      lk::ErrorInfo e;
      e.genCode = lk::kErrWrite;
      e.description = "Delete refused";
      e.operation = "DELETEFILEA";
      return lk::raise(std::move(e));
    }
    return original_(a);
  }

  lk::NativeFn original_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, At> rules_;
  std::vector<std::string> names_;
  bool held_ = false, released_ = false;
};

class TemporaryTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    baseline = count();
  }
  void TearDown() override {
    EXPECT_TRUE(idle()) << "the worker did not come back to the count before the test";
    seam.reset();
    for (const char* n : {"oK", "oK2"}) lk::memvar::releasePublic(n);
    TablesTest::TearDown();
  }

  long long count() { return ev("KontrolerPlikowTymczasowych():ilosc()").intOr(-1); }
  // Waits until the worker has handled every table counted since the test began.
  bool idle() {
    auto until = Clock::now() + std::chrono::seconds(60);
    while (count() != baseline) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // A temporary table of the engine, open exclusive in a new area with a
  // controller registered, as the opener makes one: memo field, and for
  // DBFNTX the numbered index files given, for FOXCDX one bag of that many tags.
  std::string openTemporary(const std::string& folder, const std::string& name, const std::string& engine,
                            std::vector<int> orders, const std::string& controller = "oK") {
    std::string table = folder + "/" + name;
    ev("DbCreate(" + q(table) + ", {{'NAZWA', 'C', 10, 0}, {'OPIS', 'M', 10, 0}}, '" + engine + "')");
    ev("DbUseArea(.T., '" + engine + "', " + q(table) + ", NIL, .F.)");
    ev("DbAppend(), FieldPut(1, 'x'), FieldPut(2, 'memo')");
    for (int n : orders) {
      std::string bag = engine == "FOXCDX" ? table : table + std::to_string(n);
      ev("OrdCreate(" + q(bag) + ", 'T" + std::to_string(n) + "', 'NAZWA')");
    }
    ev("M->" + controller + " := KontrolerPlikowTymczasowych():new()");
    ev("DbRegisterClient(" + controller + ")");
    return table;
  }
  // The names in a folder (UTF-8), sorted.
  static std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }
  static std::string ansi(const std::string& utf8) { return lk::text::utf8ToAnsi(utf8); }

  long long baseline = 0;
  std::unique_ptr<DeleteSeam> seam;
};

TEST_F(TemporaryTest, EveryFileOfEitherEngineGoesAfterTheClose) {
  struct Case {
    const char* engine;
    std::vector<int> orders;
    std::set<std::string> before, after;
  };
  const Case cases[] = {
      // Numbered files up to the first gap, and the plain file; the one after the gap stays.
      {"DBFNTX", {1, 2, 4}, {"T123.dbf", "T123.dbt", "T1231.ntx", "T1232.ntx", "T1234.ntx", "T123.ntx"}, {"T1234.ntx"}},
      // The engine's own data, memo and bag, while the default engine is DBFNTX.
      {"FOXCDX", {1, 2}, {"T123.fox", "T123.fot", "T123.cdx"}, {}},
  };
  for (const Case& c : cases) {
    std::string folder = dir.file(c.engine);
    std::filesystem::create_directory(folder);
    std::string table = openTemporary(folder, "T123", c.engine, c.orders);
    if (std::string(c.engine) == "DBFNTX") ev("OrdCreate(" + q(table) + ", 'P', 'NAZWA')");
    int area = int(ev("Select()").intOr(0));
    EXPECT_EQ(filesIn(folder), c.before) << c.engine;
    EXPECT_EQ(count(), baseline + 1) << c.engine;
    EXPECT_EQ(show("KontrolerPlikowTymczasowych():toPlikTymczasowy()"), ".T.") << c.engine;
    ev("DbSelectArea(" + std::to_string(area + 1) + ")");
    EXPECT_EQ(show("KontrolerPlikowTymczasowych():toPlikTymczasowy()"), ".F.") << "another area, " << c.engine;
    ev("DbSelectArea(" + std::to_string(area) + ")");
    ev("DbCloseArea()");
    EXPECT_EQ(show("KontrolerPlikowTymczasowych():toPlikTymczasowy()"), ".F.") << "after the close, " << c.engine;
    ASSERT_TRUE(idle()) << c.engine;
    EXPECT_EQ(filesIn(folder), c.after) << c.engine;
  }
}

TEST_F(TemporaryTest, TablesClosedWhileTheWorkerIsBusyGoInTheSamePass) {
  seam = std::make_unique<DeleteSeam>();
  std::string a = openTemporary(dir.path(), "TA", "DBFNTX", {1}, "oK");
  seam->at(ansi(a + ".dbf"), DeleteSeam::At::Hold);
  ev("DbCloseArea()");
  ASSERT_TRUE(seam->waitHeld());
  // Two more closed back to back while the worker is held inside the first deletion.
  std::string b = openTemporary(dir.path(), "TB", "DBFNTX", {1}, "oK");
  std::string c = openTemporary(dir.path(), "TC", "FOXCDX", {1}, "oK2");
  ev("DbCloseArea()");
  ev("DbSelectArea(" + show("Select()") + " - 1), DbCloseArea()");
  EXPECT_EQ(count(), baseline + 3);
  seam->release();
  ASSERT_TRUE(idle());
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{});
  // Oldest first: the table held, then the two queued behind it, in the order they closed.
  std::vector<std::string> data;
  for (const std::string& n : seam->names())
    if (n.ends_with(".dbf") || n.ends_with(".fox")) data.push_back(n);
  EXPECT_EQ(data, (std::vector<std::string>{ansi(a + ".dbf"), ansi(c + ".fox"), ansi(b + ".dbf")}));
}

TEST_F(TemporaryTest, AFolderWithPolishLettersIsFound) {
  std::string folder = dir.file("Zażółć gęślą");
  std::filesystem::create_directory(folder);
  for (const char* engine : kEngines) {
    openTemporary(folder, "T1", engine, {1, 2});
    EXPECT_EQ(filesIn(folder).size(), std::string(engine) == "DBFNTX" ? 4u : 3u) << engine;
    ev("DbCloseArea()");
    ASSERT_TRUE(idle()) << engine;
    EXPECT_EQ(filesIn(folder), std::set<std::string>{}) << engine;
  }
}

TEST_F(TemporaryTest, ADeleteThatKeepsFailingIsRetriedThenLeftWithItsCompanionsGone) {
  seam = std::make_unique<DeleteSeam>();
  std::string t = openTemporary(dir.path(), "T7", "DBFNTX", {1, 2});
  seam->at(ansi(t + ".dbf"), DeleteSeam::At::Fail);
  ev("DbCloseArea()");
  ASSERT_TRUE(idle());
  // One delete and 50 more, 10 hundredths apart; then the companions all the same.
  EXPECT_EQ(seam->count(ansi(t + ".dbf")), 51);
  EXPECT_EQ(waits, std::vector<long long>(50, 10));
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"T7.dbf"});
  EXPECT_EQ(count(), baseline);
}

TEST_F(TemporaryTest, TheWorkerLivesOnAfterAnErrorInOneDeletion) {
  seam = std::make_unique<DeleteSeam>();
  std::string a = openTemporary(dir.path(), "TE", "FOXCDX", {1});
  seam->at(ansi(a + ".fox"), DeleteSeam::At::Raise);
  ev("DbCloseArea()");
  ASSERT_TRUE(idle());
  // The error ended that deletion: its files stay, and its count fell.
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"TE.fox", "TE.fot", "TE.cdx"}));
  openTemporary(dir.path(), "TF", "DBFNTX", {1});
  ev("DbCloseArea()");
  ASSERT_TRUE(idle());
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"TE.fox", "TE.fot", "TE.cdx"}));
}

TEST_F(TemporaryTest, OtherNotificationsAreIgnoredAndTheControllerStaysRegistered) {
  openTemporary(dir.path(), "TN", "DBFNTX", {1});
  for (const char* args : {"1049600, 2", "1049601, 1", "'1049600', 1", "1049600", ""})
    EXPECT_EQ(show(std::string("oK:notify(") + args + ")"), "NIL") << args;
  EXPECT_EQ(show("KontrolerPlikowTymczasowych():toPlikTymczasowy()"), ".T.");
  EXPECT_EQ(count(), baseline + 1);
  EXPECT_EQ(filesIn(dir.path()).size(), 3u);
  ev("DbCloseArea()");
  ASSERT_TRUE(idle());
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{});
}

// With the index-subfolder option on, a temporary table outside the system
// temporary folder has its index files where DBTABLEINDEXNAME put them: they
// go as well.
TEST_F(TemporaryTest, IndexFilesInTheIndexSubfolderGoToo) {
  IndexSubfolderOn subfolder(dir);
  std::filesystem::create_directories(dir.file("Dane/2023"));
  const std::string table = R"(C:\Dane\2023\TMP1)";
  ev("DbCreate(" + q(table) + ", {{'NAZWA', 'C', 10, 0}, {'OPIS', 'M', 10, 0}}, 'DBFNTX')");
  ev("DbUseArea(.T., 'DBFNTX', " + q(table) + ", NIL, .F.)");
  for (int n : {1, 2}) ev("OrdCreate(DBTABLEINDEXNAME(" + q(table) + ", " + std::to_string(n) + "), 'T', 'NAZWA')");
  ev("M->oK := KontrolerPlikowTymczasowych():new(), DbRegisterClient(oK)");
  const std::string sub = dir.file("Sys Tmp/Varto_C_Program Files_Varto/Dane");
  EXPECT_EQ(filesIn(sub), (std::set<std::string>{"2023_TMP11.ntx", "2023_TMP12.ntx"}));
  EXPECT_EQ(filesIn(dir.file("Dane/2023")), (std::set<std::string>{"TMP1.dbf", "TMP1.dbt"}));
  ev("DbCloseArea()");
  EXPECT_TRUE(idle());
  EXPECT_EQ(filesIn(sub), std::set<std::string>{});
  EXPECT_EQ(filesIn(dir.file("Dane/2023")), std::set<std::string>{});
}

TEST_F(TemporaryTest, UsunPlikOfAnEmptyNameLeavesTheCount) {
  ev("KontrolerPlikowTymczasowych():usunPlik('')");
  EXPECT_EQ(count(), baseline);
}

}  // namespace
