// XQLPACK on real files under both engines: packs, rebuilds from the backup,
// index files, encrypted tables, tables held elsewhere, failed backups and a
// process killed while it rebuilds.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/functions/functions.h"
#include "rdd/child.h"
#include "tables/open_support.h"

namespace xqlpacktest {
namespace {

namespace fs = std::filesystem;
using tablestest::ev;
using tablestest::show;

// KLIENT with a memo and two orders, TOWAR without a memo; both carry the
// service fields ID and FIRMA_ID.
const char* const kXdl = R"(<?xml version="1.0" encoding="UTF-8"?>
<xdl>
  <table name="KLIENT">
    <structure>
      <column type="N" length="10">ID</column>
      <column type="N" length="5">FIRMA_ID</column>
      <column type="C" length="10">KOD</column>
      <column type="M">UWAGI</column>
    </structure>
    <index order="1">UPPER(KOD)</index>
    <index order="2">STR(ID, 10)</index>
  </table>
  <table name="TOWAR">
    <structure>
      <column type="N" length="10">ID</column>
      <column type="N" length="5">FIRMA_ID</column>
      <column type="C" length="10">INDEKS</column>
    </structure>
    <index order="1">INDEKS</index>
    <index order="2">STR(ID, 10)</index>
  </table>
</xdl>
)";

std::string bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Pack : public tablestest::OpenTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    OpenTest::SetUp();
    std::ofstream(dir.file("Rdzen/Varto/Baza danych/Xdl.xml"), std::ios::trunc) << kXdl;
    ev("XdlEngine():Initialize()");
    ev(std::string("DbeSetDefault('") + GetParam() + "')");
  }
  void TearDown() override {
    ev("XdlEngine():SetEncrypt(.F.)");
    OpenTest::TearDown();
  }
  bool fox() const { return std::string(GetParam()) == "FOXCDX"; }
  std::string data() const { return fox() ? "fox" : "dbf"; }
  std::string memo() const { return fox() ? "fot" : "dbt"; }
  std::string file(const std::string& table, const std::string& ext) const { return yearFile(table + "." + ext); }
  static std::string posix(std::string windows) {
    for (char& c : windows)
      if (c == '\\') c = '/';
    return windows;
  }
  // The library's temporary folder, without its trailing separator.
  std::string tempFolder() {
    std::string t = posix(lk::text::cp852ToUtf8(ev("GETTEMPFOLDER()").str()));
    return t.substr(0, t.size() - 1);
  }
  size_t tempEntries() {
    fs::create_directories(tempFolder());
    return size_t(std::distance(fs::directory_iterator(tempFolder()), fs::directory_iterator()));
  }

  // The table with records 1..n (KOD "K<n>" in falling order, a memo each,
  // or the INDEKS of TOWAR), those in `deleted` marked, its two index files
  // built by the first open. `badLast`: the last record's memo lies past the
  // end of the memo file, so the pack fails on it.
  void table(const std::string& name, int n, const std::vector<int>& deleted, bool badLast = false) {
    ev("DbCloseAll()");
    // The table's files and index files; earlier damaged-table copies stay.
    for (const std::string& stem : {name, name + "1", name + "2"})
      for (const char* ext : {"dbf", "dbt", "fox", "fot", "ntx", "cdx"}) fs::remove(yearFile(stem + "." + ext));
    make(name);
    const bool memoField = name == "KLIENT";
    ev("XDLOPEN(KatalogDanych + '" + name + "', NIL, .F., .T.)");
    long long memoSize = 0;
    for (int i = 1; i <= n; ++i) {
      if (i == n && badLast) {
        ev("DbCommit()");
        memoSize = fs::file_size(file(name, memo()));
      }
      std::string s = std::to_string(i);
      ev("(DbAppend(), FieldPut(1, " + s + "), FieldPut(2, 7), FieldPut(3, 'K" + std::to_string(100 - i) + "')" +
         (memoField ? ", FieldPut(4, 'uwaga " + s + "')" : "") + ")");
      for (int d : deleted)
        if (d == i) ev("DbDelete()");
    }
    ev("DbCloseArea()");
    EXPECT_GT(ev("OTWORZZBIOR('" + name + "')").num(), 0);
    ev("ZAMKNIJZBIOR()");
    if (badLast) fs::resize_file(file(name, memo()), memoSize);
    recording->clear();
  }
  // The table through OTWORZZBIOR: the IDs in each order, each with its memo's number.
  std::string reopened(const std::string& name) {
    EXPECT_GT(ev("OTWORZZBIOR('" + name + "')").num(), 0);
    std::string out = show("LastRec()");
    for (int order = 1; order <= 2; ++order) {
      out += " |";
      ev("(OrdSetFocus(" + std::to_string(order) + "), DbGoTop())");
      while (!ev("Eof()").logic()) {
        out += " " + show("FieldGet(1)");
        if (name == "KLIENT") EXPECT_EQ(show("Trim(FieldGet(4))"), "uwaga " + show("FieldGet(1)"));
        EXPECT_EQ(show("FieldGet(2)"), "7");
        ev("DbSkip()");
      }
    }
    ev("ZAMKNIJZBIOR()");
    EXPECT_EQ(recording->quits(), std::vector<int>{});
    EXPECT_EQ(boxes(), std::vector<std::string>{});
    return out;
  }
  // The failure text left for the host since the last call (UTF-8).
  std::string failureText() {
    std::optional<lk::Value> v = lk::memvar::get("cNiepowodzenie");
    std::string t = v && v->isChar() ? lk::text::cp852ToUtf8(v->str()) : std::string();
    lk::memvar::setPublic("cNiepowodzenie", lk::Value(""));
    return t;
  }
  std::string firstMessage(const std::string& table) {
    return "Wystąpił problem z plikiem \"" + lk::text::cp852ToUtf8(ev("KatalogDanych").str()) + table + "." + data() +
           "\". Nie można przywrócić rekordów. Dane w pliku mogą być niespójne/uszkodzone lub brakujące.";
  }
};

TEST_P(Pack, AHealthyTableKeepsItsLiveRecordsInEveryOrder) {
  table("KLIENT", 6, {2, 5});
  EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT')"), ".T.");
  EXPECT_EQ(reopened("KLIENT"), "4 | 6 4 3 1 | 1 3 4 6");
  table("TOWAR", 5, {1});
  EXPECT_EQ(show("XQLPACK(KatalogDanych + 'TOWAR.' + DBCOMPONENTDATAEXT())"), ".T.");
  EXPECT_EQ(reopened("TOWAR"), "4 | 5 4 3 2 | 2 3 4 5");
  EXPECT_FALSE(fs::exists(file("TOWAR", memo())));
  for (const char* t : {"KLIENT-1", "TOWAR-1"}) EXPECT_FALSE(fs::exists(file(t, data()))) << t;
  EXPECT_EQ(tempEntries(), 0u);
  EXPECT_EQ(failureText(), "");
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

// Mended: the rebuild copies every field and every readable record, never a
// deleted one, whatever SET DELETED says, and reports the loss by its result.
TEST_P(Pack, AFailedPackIsRebuiltWithEveryReadableRecord) {
  for (const char* deletedSetting : {".F.", ".T."}) {
    SCOPED_TRACE(deletedSetting);
    ev(std::string("Set(11, ") + deletedSetting + ")");
    for (const std::string& ext : {data(), memo()}) fs::remove(file("KLIENT-1", ext));
    table("KLIENT", 6, {2}, true);
    const std::string formerData = bytes(file("KLIENT", data())), formerMemo = bytes(file("KLIENT", memo()));
    EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT')"), ".F.");
    EXPECT_EQ(failureText(), firstMessage("KLIENT"));
    ev("Set(11, .F.)");
    EXPECT_EQ(reopened("KLIENT"), "4 | 5 4 3 1 | 1 3 4 5");
    EXPECT_EQ(bytes(file("KLIENT-1", data())), formerData);
    EXPECT_EQ(bytes(file("KLIENT-1", memo())), formerMemo);
    EXPECT_EQ(tempEntries(), 0u);
  }
  // Quiet, a second failure: no message, the first copy kept, "-2" written.
  const std::string firstCopy = bytes(file("KLIENT-1", data()));
  table("KLIENT", 4, {}, true);
  const std::string formerData = bytes(file("KLIENT", data()));
  EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT', .T.)"), ".F.");
  EXPECT_EQ(failureText(), "");
  EXPECT_EQ(bytes(file("KLIENT-1", data())), firstCopy);
  EXPECT_EQ(bytes(file("KLIENT-2", data())), formerData);
  EXPECT_EQ(reopened("KLIENT"), "3 | 3 2 1 | 1 2 3");
}

TEST_P(Pack, AStaleIndexFileIsDeletedWithItsSet) {
  table("KLIENT", 5, {});
  const std::string bag = fox() ? "KLIENT.cdx" : "KLIENT1.ntx";
  fs::copy_file(yearFile(bag), yearFile("stale.bin"));
  ev("XDLOPEN(KatalogDanych + 'KLIENT', NIL, .F., .T.), DbGoTo(3), DbDelete(), DbPack(), DbCloseArea()");
  fs::copy_file(yearFile("stale.bin"), yearFile(bag), fs::copy_options::overwrite_existing);
  EXPECT_EQ(errors(), std::vector<std::string>{});
  EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT')"), ".T.");
  EXPECT_FALSE(fs::exists(yearFile(bag)));
  bool traced = false;
  for (const std::string& t : traces()) traced = traced || (t.find("XQLPACK") != std::string::npos && t.find(bag) != std::string::npos);
  EXPECT_TRUE(traced);
  recording->clear();
  EXPECT_EQ(reopened("KLIENT"), "4 | 5 4 2 1 | 1 2 4 5");
  EXPECT_EQ(lazyTraces().size(), 2u);
}

// The table open elsewhere: the runtime's error, nothing changed or left behind.
TEST_P(Pack, ATableHeldElsewhereIsLeftAlone) {
  table("KLIENT", 4, {1});
  const std::string former = bytes(file("KLIENT", data()));
  ev("DbUseArea(.T., NIL, KatalogDanych + 'KLIENT', 'INNY', .T.)");
  EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT')"), ".F.");
  EXPECT_EQ(errors().size(), 1u);
  ev("DbSelectArea('INNY'), DbCloseArea()");
  {
    rddtest::Child other([&](rddtest::Child& c) {
      ev("DbUseArea(.T., NIL, KatalogDanych + 'KLIENT', NIL, .T.)");
      c.say('o');
      c.hear();
      return 0;
    });
    ASSERT_EQ(other.hear(), 'o');
    EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT')"), ".F.");
    EXPECT_EQ(errors().size(), 1u);
    other.say('q');
  }
  EXPECT_EQ(bytes(file("KLIENT", data())), former);
  EXPECT_EQ(tempEntries(), 0u);
  EXPECT_FALSE(fs::exists(file("KLIENT-1", data())));
}

// Mended: a backup that cannot be made, or is cut short, changes nothing.
TEST_P(Pack, AFailedBackupChangesNothing) {
  table("KLIENT", 4, {1});
  const std::string former = bytes(file("KLIENT", data()));
  // A temporary folder that cannot be written: a file stands in its place.
  fs::remove_all(tempFolder());
  std::ofstream(tempFolder()) << "x";
  EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT')"), ".F.");
  EXPECT_NE(failureText().find("KLIENT." + data()), std::string::npos);
  fs::remove(tempFolder());
  fs::create_directories(tempFolder());
  EXPECT_EQ(bytes(file("KLIENT", data())), former);
  // A copy that says it is done, but wrote half the file.
  lk::NativeFn real = lk::findFunction("COPYFILEA")->fn();
  lk::registerFunction("COPYFILEA", [&](lk::Args a) {
    lk::Value r = real(a);
    std::string target = posix(a[1].str());
    if (fs::exists(target) && target.ends_with(memo())) fs::resize_file(target, fs::file_size(target) / 2);
    return r;
  });
  EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT', .T.)"), ".F.");
  lk::registerFunction("COPYFILEA", real);
  EXPECT_EQ(failureText(), "");
  EXPECT_EQ(bytes(file("KLIENT", data())), former);
  EXPECT_EQ(tempEntries(), 0u);
  EXPECT_EQ(reopened("KLIENT"), "4 | 4 3 2 1 | 1 2 3 4");
}

// A damaged-table copy that cannot be made: the table is not emptied, the
// second message names it, and the backup stays where a trace line says.
TEST_P(Pack, WithoutADamagedTableCopyTheTableIsNotTouched) {
  table("KLIENT", 4, {}, true);
  const std::string former = bytes(file("KLIENT", data()));
  lk::NativeFn real = lk::findFunction("COPYFILEA")->fn();
  lk::registerFunction("COPYFILEA", [&](lk::Args a) {
    return posix(a[1].str()).find("KLIENT-1.") != std::string::npos ? lk::Value(0) : real(a);
  });
  EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT')"), ".F.");
  lk::registerFunction("COPYFILEA", real);
  EXPECT_EQ(failureText(), "Plik \"" + lk::text::cp852ToUtf8(ev("KatalogDanych").str()) + "KLIENT." + data() +
                               "\" wydaje się być uszkodzony i nie można było go naprawić automatycznie. Skontaktuj "
                               "się z producentem oprogramowania w celu rozwiązania problemu.");
  EXPECT_EQ(bytes(file("KLIENT", data())), former);
  EXPECT_FALSE(fs::exists(file("KLIENT-1", data())));
  EXPECT_EQ(tempEntries(), 2u);
  std::string kept;
  for (const std::string& t : traces())
    if (t.find("XQLPACK") != std::string::npos) kept = t;
  EXPECT_NE(kept.find(lk::text::cp852ToUtf8(ev("GETTEMPFOLDER()").str())), std::string::npos) << kept;
}

INSTANTIATE_TEST_SUITE_P(Engines, Pack, ::testing::Values("DBFNTX", "FOXCDX"));

using FoxPack = Pack;

// An encrypted table opens with its key: packed and rebuilt, read in clear
// through its values and its index keys.
TEST_P(FoxPack, AnEncryptedTableIsPackedAndRebuiltUnderItsKey) {
  ev("XdlEngine():SetEncrypt(.T., 'sekret')");
  table("KLIENT", 5, {2});
  EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT')"), ".T.");
  EXPECT_EQ(reopened("KLIENT"), "4 | 5 4 3 1 | 1 3 4 5");
  table("KLIENT", 5, {2}, true);
  EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT')"), ".F.");
  EXPECT_EQ(failureText(), firstMessage("KLIENT"));
  EXPECT_EQ(reopened("KLIENT"), "3 | 4 3 1 | 1 3 4");
  EXPECT_EQ(show("(OTWORZZBIOR('KLIENT'), {ISCRYPTED(), DbSeek('K97'), FieldGet(1)})"), "{.T., .T., 3}");
  ev("ZAMKNIJZBIOR()");
  // Without its key nothing opens and nothing changes.
  const std::string former = bytes(file("KLIENT", data()));
  ev("XdlEngine():SetEncrypt(.F.)");
  EXPECT_EQ(show("XQLPACK(KatalogDanych + 'KLIENT')"), ".F.");
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(bytes(file("KLIENT", data())), former);
  EXPECT_EQ(tempEntries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fox, FoxPack, ::testing::Values("FOXCDX"));

using KilledPack = Pack;

// A process killed while it rebuilds leaves the table whole or a complete
// damaged-table copy beside it, at every moment tried.
TEST_P(KilledPack, EveryRecordSurvivesAKillDuringTheRebuild) {
  constexpr int kRecords = 100000;
  table("KLIENT", 1, {});
  // The first and the last record carry a memo, the last one past the end of
  // the memo file, so the pack fails and the rebuild runs over every record.
  ev("XDLOPEN(KatalogDanych + 'KLIENT', NIL, .F., .T.), OrdListAdd(KatalogDanych + 'KLIENT1'), "
     "OrdListAdd(KatalogDanych + 'KLIENT2')");
  ev("AEval(Array(" + std::to_string(kRecords - 2) +
     "), {|x, i| DbAppend(), FieldPut(1, i + 1), FieldPut(2, 7), FieldPut(3, 'K' + LTrim(Str(i + 1)))})");
  ev("DbCommit()");
  const auto memoSize = fs::file_size(file("KLIENT", memo()));
  ev("DbAppend(), FieldPut(1, " + std::to_string(kRecords) + "), FieldPut(4, 'ostatni'), DbCloseArea()");
  fs::resize_file(file("KLIENT", memo()), memoSize);
  const std::vector<std::string> names{"KLIENT." + data(), "KLIENT." + memo(), "KLIENT1.ntx", "KLIENT2.ntx"};
  fs::create_directories(dir.file("saved"));
  for (const std::string& n : names) fs::copy_file(yearFile(n), dir.file("saved/" + n));
  const std::string formerData = bytes(file("KLIENT", data())), formerMemo = bytes(file("KLIENT", memo()));

  int killedWhileRefilling = 0;
  for (int delayMs : {0, 20, 100, 300, 600, 1200}) {
    SCOPED_TRACE(delayMs);
    for (const std::string& n : names)
      fs::copy_file(dir.file("saved/" + n), yearFile(n), fs::copy_options::overwrite_existing);
    fs::remove(file("KLIENT-1", data()));
    fs::remove(file("KLIENT-1", memo()));
    rddtest::Child packer([](rddtest::Child&) {
      return ev("XQLPACK(KatalogDanych + 'KLIENT', .T.)").isLogic() ? 0 : 1;
    });
    for (int i = 0; i < 20000 && !fs::exists(file("KLIENT-1", data())); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(packer.pid(), SIGKILL);
    const int status = packer.wait();
    const bool tableWhole = bytes(file("KLIENT", data())) == formerData;
    const bool copyWhole =
        bytes(file("KLIENT-1", data())) == formerData && bytes(file("KLIENT-1", memo())) == formerMemo;
    EXPECT_TRUE(tableWhole || copyWhole) << "status " << status;
    if (status == 100 + SIGKILL && !tableWhole) ++killedWhileRefilling;
    // What the killed process left in the temporary folder is its own.
    for (const auto& e : fs::directory_iterator(tempFolder())) fs::remove(e.path());
  }
  EXPECT_GT(killedWhileRefilling, 0);
}

INSTANTIATE_TEST_SUITE_P(Ntx, KilledPack, ::testing::Values("DBFNTX"));

}  // namespace
}  // namespace xqlpacktest
