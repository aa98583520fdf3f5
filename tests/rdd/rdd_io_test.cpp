// The file layer under the tables and what its buffers could break:
// buffered, read-ahead and mapped I/O, faults under a mapping, failures that
// must reach the caller, crashes after a commit, other processes' views, a
// full disk, and damaged DBT memos.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "host/number/number.h"
#include "host/os/file.h"
#include "host/rdd/area/rdd_error.h"
#include "host/rdd/dbf/record.h"
#include "rdd/child.h"
#include "rdd/index_support.h"
#include "rdd_support.h"

using rddtest::Child;
using rddtest::ev;
using rddtest::failure;
using rddtest::show;
namespace fs = std::filesystem;
namespace os = lk::os;

namespace {

const char* const kEngines[] = {"DBFNTX", "FOXCDX"};

// ---------------------------------------------------------------------------
// The file class

class FileTest : public ::testing::Test {
 protected:
  void TearDown() override { os::installFaults(nullptr); }
  std::string bytesOf(const std::string& path) {
    auto b = rddtest::readBytes(path);
    return {b.begin(), b.end()};
  }
  rddtest::TempDir dir_;
};

TEST_F(FileTest, BufferedWritesAreReadBackAndReachTheFileAtFlush) {
  std::string p = dir_.file("f");
  os::File f(p, os::File::Mode::Create);
  f.writeAt("0123456789", 10, 0);
  f.setWriteBehind(1024);
  f.setReadAhead(4);
  f.writeAt("ab", 2, 3);   // inside the file
  f.writeAt("cdefgh", 6, 5);  // joins the run and goes past the end
  EXPECT_EQ(f.pending(), 8u);
  EXPECT_EQ(f.size(), 11u);
  EXPECT_EQ(bytesOf(p), "0123456789") << "nothing written before the flush";
  char buf[16] = {};
  EXPECT_EQ(f.readAt(buf, 11, 0), 11u);
  EXPECT_EQ(std::string(buf, 11), "012abcdefgh");
  // A write apart from the run writes the run first.
  f.writeAt("Z", 1, 0);
  EXPECT_EQ(bytesOf(p), "012abcdefgh");
  f.close();
  EXPECT_EQ(bytesOf(p), "Z12abcdefgh");

  // Read-ahead: a read that follows the one before is served from a larger
  // read, and sees the area's own writes.
  os::File g(p, os::File::Mode::ReadWrite);
  g.setReadAhead(8);
  g.readAt(buf, 2, 0);
  g.readAt(buf, 2, 2);  // reads 8 bytes from 2
  g.writeAt("!", 1, 5);
  EXPECT_EQ(g.readAt(buf, 4, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "b!de");

  // A read-ahead filled from the file under bytes still waiting holds them
  // once they are written.
  g.setWriteBehind(64);
  g.writeAt("Q", 1, 6);
  g.readAt(buf, 1, 0);
  g.readAt(buf, 2, 1);  // reads ahead from 1, under the waiting byte
  g.flush();
  EXPECT_EQ(g.readAt(buf, 3, 5), 3u);
  EXPECT_EQ(std::string(buf, 3), "!Qe");
  g.close();
  EXPECT_EQ(bytesOf(p), "Z12ab!Qefgh");
}

TEST_F(FileTest, FailuresReachTheCallerAndAFailedSyncStays) {
  std::string p = dir_.file("f");
  os::FaultPlan plan;
  plan.under = dir_.path();
  plan.failWrite = 2;
  plan.failSync = 1;
  plan.errorCode = ENOSPC;
  os::installFaults(&plan);
  os::File f(p, os::File::Mode::Create);
  f.setWriteBehind(64);
  f.writeAt("abc", 3, 0);
  f.flush();  // write 1
  f.writeAt("def", 3, 3);
  try {
    f.flush();  // write 2 fails
    ADD_FAILURE() << "the failed write was not reported";
  } catch (const os::FileError& e) {
    EXPECT_EQ(e.op(), os::FileError::Op::Write);
    EXPECT_EQ(e.osCode(), ENOSPC);
  }
  EXPECT_EQ(f.pending(), 3u) << "what could not be written waits for the next try";
  f.flush();
  EXPECT_EQ(bytesOf(p), "abcdef");
  EXPECT_THROW(f.sync(), os::FileError);
  // The system may have dropped what it could not write: every later sync says so.
  EXPECT_THROW(f.sync(), os::FileError);
  EXPECT_EQ(plan.syncs, 1) << "the second sync failed without asking the system";
}

TEST_F(FileTest, ACrashUndoesWhatWasWrittenSinceTheLastSync) {
  std::string p = dir_.file("f");
  os::File(p, os::File::Mode::Create).writeAt("base", 4, 0);
  os::FaultPlan plan;
  plan.under = dir_.path();
  os::installFaults(&plan);
  os::File f(p, os::File::Mode::ReadWrite);
  f.writeAt("BA", 2, 0);
  f.sync();
  f.writeAt("-more", 5, 4);
  f.truncate(6);
  f.writeAt("X", 1, 0);
  f.close();
  EXPECT_EQ(bytesOf(p), "XAse-m");
  os::crash();
  EXPECT_EQ(bytesOf(p), "BAse");
  EXPECT_EQ(plan.writes, 4);
}

// Bytes that say where they lie: byte i of the file is i * 7 mod 251.
std::vector<uint8_t> patterned(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 % 251);
  return b;
}

TEST_F(FileTest, MappedReadsSeeTheOpensOwnWritesAsTheFileGrowsAndShrinks) {
  std::string p = dir_.file("f");
  auto base = patterned(100000);
  rddtest::writeBytes(p, base);
  os::File f(p, os::File::Mode::ReadWrite);
  f.setMapped(true);
  f.setWriteBehind(4096);
  std::vector<uint8_t> buf(300);
  ASSERT_EQ(f.readAt(buf.data(), 100, 5000), 100u);
  ASSERT_EQ(f.mappedBytes(), base.size()) << "the test folder's file system is read without a mapping";
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, base.begin() + 5000));

  // Each step changes the file, then reads what it changed (and the bytes
  // around) back: the expected bytes of the whole file after the step.
  struct Step {
    const char* name;
    std::function<void(std::vector<uint8_t>& want)> act;
    uint64_t readAt;
  } steps[] = {
      {"a write inside the mapped bytes, straight to the file",
       [&](auto& want) {
         f.setWriteBehind(0);
         f.writeAt("inside", 6, 5050);
         std::memcpy(&want[5050], "inside", 6);
       },
       5000},
      {"a write waiting in the write-behind buffer",
       [&](auto& want) {
         f.setWriteBehind(4096);
         f.writeAt("waiting", 7, 6000);
         std::memcpy(&want[6000], "waiting", 7);
       },
       5990},
      {"appends past the mapping's room, written and waiting",
       [&](auto& want) {
         auto more = patterned(3000000);
         for (size_t at = 0; at < more.size(); at += 1000) f.writeAt(more.data() + at, 1000, base.size() + at);
         want.insert(want.end(), more.begin(), more.end());
       },
       100000 + 3000000 - 200},
      {"the same bytes once the buffer is flushed", [&](auto&) { f.flush(); }, 100000 + 3000000 - 200},
      {"a read across the file's end and the waiting run",
       [&](auto& want) {
         f.writeAt("tail", 4, want.size());
         want.insert(want.end(), {'t', 'a', 'i', 'l'});
       },
       100000 + 3000000 - 100},
      {"a truncate below the mapped bytes",
       [&](auto& want) {
         f.truncate(4000);
         want.resize(4000);
       },
       3900},
      {"growing again after the truncate",
       [&](auto& want) {
         f.setWriteBehind(0);
         f.writeAt("again", 5, 20000);
         want.resize(20000, 0);
         want.insert(want.end(), {'a', 'g', 'a', 'i', 'n'});
       },
       19900},
  };
  std::vector<uint8_t> want = base;
  for (const Step& s : steps) {
    s.act(want);
    size_t expect = size_t(std::min<uint64_t>(buf.size(), want.size() - s.readAt));
    ASSERT_EQ(f.readAt(buf.data(), buf.size(), s.readAt), expect) << s.name;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + long(expect), want.begin() + long(s.readAt))) << s.name;
    EXPECT_EQ(f.size(), want.size()) << s.name;
  }
  EXPECT_GT(f.mappedBytes(), 0u);
  f.close();
  EXPECT_EQ(rddtest::readBytes(p), want);
}

TEST_F(FileTest, AFileShrunkUnderTheMappingReadsShortInsteadOfCrashing) {
  std::string p = dir_.file("f");
  auto base = patterned(1 << 20);
  rddtest::writeBytes(p, base);
  os::File f(p, os::File::Mode::ReadOnly);
  f.setMapped(true);
  std::vector<uint8_t> buf(148);
  ASSERT_EQ(f.readAt(buf.data(), buf.size(), 900000), buf.size());
  ASSERT_GT(f.mappedBytes(), 900000u);
  // Another program cuts the file short through a descriptor of its own.
  ASSERT_EQ(::truncate(p.c_str(), 8192), 0);
  for (int again = 0; again < 2; ++again)
    EXPECT_EQ(f.readAt(buf.data(), buf.size(), 900000), 0u) << "as a read of the file past its end";
  ASSERT_EQ(f.readAt(buf.data(), buf.size(), 100), buf.size());
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), base.begin() + 100));
  // The file whole again: the bytes are read again, through a new mapping.
  rddtest::writeBytes(p, base);
  ASSERT_EQ(f.readAt(buf.data(), buf.size(), 900000), buf.size());
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), base.begin() + 900000));
  EXPECT_GT(f.mappedBytes(), 900000u);
}

// A bus fault that no guarded copy caused goes to the handler that was in
// place before the file class installed its own. It runs in a fresh process
// (this test binary again, only this test), where no open has installed that
// handler yet.
volatile sig_atomic_t earlierCalls = 0;
sigjmp_buf earlierJump;
void earlierHandler(int, siginfo_t* info, void*) {
  earlierCalls = earlierCalls + 1;
  if (info->si_code > 0) siglongjmp(earlierJump, 1);  // a real fault: leave it
}

TEST_F(FileTest, AFaultOutsideAGuardedCopyGoesToTheEarlierHandler) {
  const char* test = "FileTest.AFaultOutsideAGuardedCopyGoesToTheEarlierHandler";
  if (!std::getenv("LK_FRESH_PROCESS")) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("LK_FRESH_PROCESS", "1", 1);
      std::string filter = std::string("--gtest_filter=") + test;
      execl("/proc/self/exe", "test_rdd", filter.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the fresh process failed (status " << st << ")";
    return;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = earlierHandler;
  sa.sa_flags = SA_SIGINFO;
  ASSERT_EQ(sigaction(SIGBUS, &sa, nullptr), 0);

  std::string p = dir_.file("f");
  rddtest::writeBytes(p, patterned(1 << 20));
  os::File f(p, os::File::Mode::ReadOnly);
  f.setMapped(true);
  char buf[16];
  ASSERT_EQ(f.readAt(buf, 16, 500000), 16u);
  ASSERT_GT(f.mappedBytes(), 0u);
  ASSERT_EQ(::truncate(p.c_str(), 4096), 0);
  EXPECT_EQ(f.readAt(buf, 16, 500000), 0u);
  EXPECT_EQ(earlierCalls, 0) << "the guarded copy's fault is the file class's alone";

  raise(SIGBUS);
  EXPECT_EQ(earlierCalls, 1) << "a sent signal";

  // A real fault in a mapping of our own.
  int fd = ::open(p.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* m = mmap(nullptr, 1 << 20, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(m, MAP_FAILED);
  volatile uint8_t got = 0;
  if (sigsetjmp(earlierJump, 1) == 0) got = static_cast<volatile uint8_t*>(m)[600000];
  (void)got;
  EXPECT_EQ(earlierCalls, 2) << "a fault under a mapping of somebody else's";
  munmap(m, 1 << 20);
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Numbers written without STR's texts must be STR's texts.

TEST(RecordTest, NumbersAreWrittenAsStrWritesThem) {
  struct Field {
    int len, dec;
  } shapes[] = {{12, 4}, {12, 2}, {4, 0}, {10, 0}, {5, 2}, {3, 0}, {20, 9}};
  std::vector<double> values = {0,      -0.0,    0.5,   -0.5,   0.125,  1.005,    2.675,   -2.675, 0.004,
                                -0.004, 0.0049,  -0.005, 99.995, 9999,   -999,     123.456, 1e15,   1e9 + 0.5,
                                0.1,    0.2 + 0.1, 1.0 / 3, -1.0 / 3, 12345678.9, 4503599627370497.0};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> any(-1e6, 1e6);
  for (int i = 0; i < 3000; ++i) values.push_back(std::round(any(rng) * 1000) / 1000 + (i % 7) * 0.0005);
  for (const Field& s : shapes) {
    lk::rdd::DbfField f;
    f.name = "N";
    f.type = 'N';
    f.len = uint8_t(s.len);
    f.dec = uint8_t(s.dec);
    f.offset = 1;
    for (double v : values) {
      std::string want = lk::number::str(v, s.len, s.dec);
      std::vector<uint8_t> rec(size_t(s.len) + 1, '?');
      bool fits = want.find('*') == std::string::npos;
      try {
        lk::rdd::encodeField(f, rec.data(), lk::Value::number(v, s.dec), nullptr);
        EXPECT_TRUE(fits) << v << " N" << s.len << "," << s.dec << " was written as " << std::string(rec.begin() + 1, rec.end());
        EXPECT_EQ(std::string(rec.begin() + 1, rec.end()), want) << v << " N" << s.len << "," << s.dec;
      } catch (const lk::rdd::RddError& e) {
        EXPECT_FALSE(fits) << v << " N" << s.len << "," << s.dec << ": " << e.description;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Tables over the buffers

// The fields of every test table: a number that says which record it is, and
// a memo for every 500th one (and the third).
bool hasMemo(long n) { return n % 500 == 0 || n == 3; }
std::string expectedMemo(long n) { return hasMemo(n) ? "memo " + std::to_string(n) : std::string(); }

class IoTest : public rddtest::TableTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    os::installFaults(nullptr);
    rddtest::TableTest::TearDown();
  }
  std::string engine() const { return GetParam(); }
  std::string dataExt() const { return engine() == "FOXCDX" ? ".fox" : ".dbf"; }
  std::string use(const std::string& t, bool shared) {
    return failure("DbUseArea(.T., '" + engine() + "', " + q(t) + ", NIL, " + (shared ? ".T." : ".F.") + ")");
  }
  std::string create(const std::string& t) {
    ev("DbCreate(" + q(t) + ", {{'N','N',8,0}, {'M','M',10,0}, {'PAD','C',200,0}}, '" + engine() + "')");
    return t;
  }
  // Appends records from..to to the current area (each its own number, memos as hasMemo says).
  static std::string appends(long from, long to) {
    return "AEval(Array(" + std::to_string(to - from + 1) + "), {|x, i| DbAppend(), FIELD->N := i + " +
           std::to_string(from - 1) + ", IIf((i + " + std::to_string(from - 1) + ") % 500 == 0 .OR. i + " +
           std::to_string(from - 1) + " == 3, FIELD->M := 'memo ' + LTrim(Str(i + " + std::to_string(from - 1) + ")), NIL)})";
  }
  // The header count of a table file and its whole records.
  std::pair<uint32_t, uint32_t> countAndWhole(const std::string& t) {
    auto b = rddtest::readBytes(t + dataExt());
    if (b.size() < 12) return {0, 0};
    uint32_t counted = rddtest::le32(b, 4);
    uint32_t header = rddtest::le16(b, 8), rec = rddtest::le16(b, 10);
    return {counted, b.size() > header ? uint32_t((b.size() - header) / rec) : 0};
  }
  // The judge: the table opens (its structural check), its header counts no
  // record the file lacks, and every record is whole: record i holds i (or,
  // with `kept`, the i-th number that `kept` accepts) and its memo. With
  // `lastCutShort` the last record may lack the values an append that was cut
  // short did not get to write. Gives the record count, -1 when the table is broken.
  long judge(const std::string& t, const std::function<bool(long)>& kept = {}, bool lastCutShort = false) {
    auto [counted, whole] = countAndWhole(t);
    EXPECT_LE(counted, whole) << t << ": the header counts a record the file lacks";
    if (counted > whole) return -1;
    std::string f = use(t, true);
    EXPECT_EQ(f, "") << t;
    if (!f.empty()) return -1;
    long n = long(ev("LastRec()").num());
    long want = 0;
    for (long r = 1; r <= n; ++r) {
      do ++want;
      while (kept && !kept(want) && want < 1000000);
      ev("DbGoto(" + std::to_string(r) + ")");
      lk::api::Outcome memo = lk::api::evaluate("FIELD->M");
      double got = ev("FIELD->N").num();
      bool ok = got == double(want) && memo.ok && memo.value.str() == expectedMemo(want);
      if (!ok && lastCutShort && r == n)
        ok = (got == 0 || got == double(want)) && memo.ok && (memo.value.str().empty() || memo.value.str() == expectedMemo(want));
      EXPECT_TRUE(ok) << t << ": record " << r << " holds " << show("FIELD->N") << " / "
                      << lk::text::cp852ToUtf8(memo.ok ? memo.value.str() : memo.message) << ", not " << want;
      if (!ok) {
        ev("DbCloseAll()");
        return -1;
      }
    }
    ev("DbCloseAll()");
    return n;
  }
};

TEST_P(IoTest, BufferedAppendsAreAllInTheFileAfterClose) {
  std::string t = create(dir_.file("bufor"));
  ASSERT_EQ(use(t, false), "");
  // Far more than the write-behind buffer holds; at every point the header on
  // disk counts no record the file lacks.
  for (long from = 1; from <= 24000; from += 4000) {
    ev(appends(from, from + 3999));
    auto [counted, whole] = countAndWhole(t);
    EXPECT_LE(counted, whole) << "after " << from + 3999;
  }
  ev("DbCloseArea()");
  auto [counted, whole] = countAndWhole(t);
  EXPECT_EQ(counted, 24000u);
  EXPECT_EQ(whole, 24000u);
  auto bytes = rddtest::readBytes(t + dataExt());
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_EQ(judge(t), 24000);

  // Changes to records before the buffered run, and a read of one that waits.
  ASSERT_EQ(use(t, false), "");
  ev("DbGoto(5), FIELD->PAD := 'five', DbGoto(23999), FIELD->PAD := 'late'" );
  ev(appends(24001, 24500));
  EXPECT_EQ(show("{RecNo(), LastRec(), N}"), "{24500, 24500, 24500}");
  ev("DbGoto(24001)");
  EXPECT_EQ(show("{N, M}"), "{24001, }");
  ev("DbGoto(24500)");
  EXPECT_EQ(show("M"), "memo 24500");
  ev("DbCloseArea()");
  EXPECT_EQ(judge(t), 24500);
  ASSERT_EQ(use(t, true), "");
  EXPECT_EQ(show("{(DbGoto(5), Trim(PAD)), (DbGoto(23999), Trim(PAD))}"), "{five, late}");
}

TEST_P(IoTest, AnExclusiveAreaReadsEveryChangeBackThroughTheMapping) {
  std::string t = create(dir_.file("mapa"));
  ASSERT_EQ(use(t, false), "");
  ev(appends(1, 2000));
  ev("DbCloseAll()");
  ASSERT_EQ(use(t, false), "");
  // What each record must hold: its number (negated once changed), and the
  // memo of the number it was appended with.
  struct Rec {
    long n, appended;
  };
  std::vector<Rec> model;
  for (long i = 1; i <= 2000; ++i) model.push_back({i, i});
  auto appended = [&](long from, long to) {
    for (long i = from; i <= to; ++i) model.push_back({i, i});
  };
  auto negate = [&](std::initializer_list<long> recnos) {
    for (long r : recnos) model[size_t(r - 1)].n = -model[size_t(r - 1)].n;
  };
  struct Step {
    const char* name;
    std::string expr;
    std::function<void()> changes;
  } steps[] = {
      {"the table as opened", "DbGoto(1)", [] {}},
      // 10,000 records of 219 bytes: past the room the first mapping keeps
      // and past the write-behind buffer, so some are written and some wait.
      {"appends that grew the file past the mapping", appends(2001, 12000), [&] { appended(2001, 12000); }},
      {"the same once the write-behind buffer is flushed", "DbCommit()", [] {}},
      {"records changed in the file, then read back",
       "DbGoto(7), FIELD->N := -7, DbGoto(8), FIELD->N := -8, DbGoto(11999), FIELD->N := -11999, DbGoto(1)",
       [&] { negate({7, 8, 11999}); }},
      {"a record changed while appends wait", appends(12001, 12100) + ", DbGoto(12050), FIELD->N := -12050, DbGoto(3)",
       [&] {
         appended(12001, 12100);
         negate({12050});
       }},
      {"after a pack", "AEval(Array(40), {|x, i| DbGoto(i * 300), DbDelete()}), DbPack()",
       [&] {
         std::vector<Rec> kept;
         for (size_t i = 0; i < model.size(); ++i)
           if ((i + 1) % 300 != 0 || i + 1 > 12000) kept.push_back(model[i]);
         model = kept;
       }},
      {"after a zap and appends", "DbZap(), " + appends(1, 5), [&] {
         model.clear();
         appended(1, 5);
       }},
  };
  std::mt19937 rng(5);
  for (const Step& s : steps) {
    ASSERT_EQ(failure(s.expr), "") << s.name;
    s.changes();
    lk::rdd::WorkArea& a = *lk::rdd::currentArea();
    ASSERT_EQ(a.recCount(), model.size()) << s.name;
    std::vector<uint32_t> order(model.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i + 1);
    std::shuffle(order.begin(), order.end(), rng);
    long wrong = 0;
    for (uint32_t r : order) {
      a.goTo(r);
      const Rec& want = model[r - 1];
      bool ok = a.getValue(1).num() == double(want.n) && a.getValue(2).str() == expectedMemo(want.appended);
      if (!ok && wrong++ < 3)
        ADD_FAILURE() << s.name << ": record " << r << " holds " << a.getValue(1).num() << ", not " << want.n;
    }
    EXPECT_EQ(wrong, 0) << s.name;
  }
  ev("DbCloseAll()");
  EXPECT_EQ(judge(t), 5);
}

TEST_P(IoTest, ATableShrunkByAnotherProgramGivesAReadErrorNotACrash) {
  std::string t = create(dir_.file("obciety"));
  ASSERT_EQ(use(t, false), "");
  ev(appends(1, 3000) + ", DbCommit()");
  EXPECT_EQ(show("(DbGoto(2500), N)"), "2500");
  std::string data = t + dataExt();
  auto whole = rddtest::readBytes(data);
  uint32_t header = rddtest::le16(whole, 8), rec = rddtest::le16(whole, 10);
  // Cut short behind the exclusive lock, through a descriptor of its own.
  ASSERT_EQ(::truncate(data.c_str(), off_t(header + 100 * rec)), 0);
  for (const char* past : {"2900", "2501"}) {
    std::string f = failure("DbGoto(" + std::string(past) + "), FIELD->N");
    EXPECT_NE(f.find("record " + std::string(past) + " is cut short"), std::string::npos) << f;
  }
  EXPECT_EQ(show("(DbGoto(50), N)"), "50");
  rddtest::writeBytes(data, whole);
  EXPECT_EQ(show("(DbGoto(2900), N)"), "2900");
  ev("DbCloseAll()");
  EXPECT_EQ(judge(t), 3000);
}

TEST_P(IoTest, AReaderInAnotherProcessSeesEveryCommittedRecord) {
  std::string t = create(dir_.file("wspolna"));
  std::string e = engine();
  Child writer([&](Child& me) {
    if (!Child::ok("DbUseArea(.T., '" + e + "', '" + t + "', NIL, .T.)")) return 1;
    for (int batch = 0; batch < 5; ++batch) {
      long from = batch * 200 + 1;
      if (!Child::ok(appends(from, from + 199) + ", DbCommit(), DbUnlock()")) return 2;
      me.say('C');
      if (me.hear() != 'N') return 3;
    }
    return Child::ok("DbCloseArea()") ? 0 : 4;
  });
  ASSERT_EQ(use(t, true), "");
  for (int batch = 0; batch < 5; ++batch) {
    ASSERT_EQ(writer.hear(), 'C');
    long n = (batch + 1) * 200;
    EXPECT_EQ(show("LastRec()"), std::to_string(n));
    ev("DbGoto(" + std::to_string(n) + ")");
    EXPECT_EQ(show("{N, M}"), "{" + std::to_string(n) + ", " + expectedMemo(n) + "}");
    ev("DbGoBottom()");
    EXPECT_EQ(show("N"), std::to_string(n));
    writer.say('N');
  }
  EXPECT_EQ(writer.wait(), 0);
  ev("DbCloseAll()");
  EXPECT_EQ(judge(t), 1000);
}

TEST_P(IoTest, AFileLockedScanSeesWhatOthersWroteBeforeTheLock) {
  std::string t = create(dir_.file("skan"));
  ASSERT_EQ(use(t, false), "");
  ev(appends(1, 2000));
  ev("DbCloseAll()");
  ASSERT_EQ(use(t, true), "");
  auto sum = [] {
    EXPECT_TRUE(ev("FLock()").logicOr(false));
    lk::rdd::WorkArea& a = *lk::rdd::currentArea();
    long s = 0;
    for (a.goTop(); !a.eof(); a.skip(1)) s += long(a.getValue(1).num());
    ev("DbUnlock()");
    return s;
  };
  EXPECT_EQ(sum(), 2001000);
  std::string e = engine();
  Child other([&](Child&) {
    if (!Child::ok("DbUseArea(.T., '" + e + "', '" + t + "', NIL, .T.)")) return 1;
    return Child::ok("DbGoto(1999), DbRLock(1999), FIELD->N := 0, DbUnlock(), DbCloseArea()") ? 0 : 2;
  });
  ASSERT_EQ(other.wait(), 0);
  // The record lies where the last scan read ahead.
  EXPECT_EQ(show("{FLock(), (DbGoto(1999), N), DbUnlock()}"), "{.T., 0, NIL}");
  EXPECT_EQ(sum(), 2001000 - 1999);
}

TEST_P(IoTest, AKillAfterACommitLosesNothingCommitted) {
  for (bool shared : {false, true}) {
    std::string t = create(dir_.file(shared ? "shared" : "excl"));
    std::string e = engine();
    Child worker([&](Child& me) {
      if (!Child::ok("DbUseArea(.T., '" + e + "', '" + t + "', NIL, " + (shared ? ".T." : ".F.") + ")")) return 1;
      if (!Child::ok(appends(1, 5000) + ", DbCommit()")) return 2;
      me.say('C');
      // Killed in the middle of more appends that nobody committed.
      for (long from = 5001;; from += 100)
        if (!Child::ok(appends(from, from + 99))) return 3;
    });
    ASSERT_EQ(worker.hear(), 'C');
    usleep(20000);
    ASSERT_EQ(kill(worker.pid(), SIGKILL), 0);
    EXPECT_EQ(worker.wait(), 100 + SIGKILL);
    long n = judge(t, {}, true);
    EXPECT_GE(n, 5000) << (shared ? "shared" : "exclusive");
  }
}

// Runs `op` (an expression over the open table) in a child process under a
// fault plan; the child reports 0 when op succeeded and 10 when it raised an
// error. After a failure the child either stops as a crashed machine would
// (writes since the last sync lost) or closes its tables first.
class FaultRun {
 public:
  static int run(const std::string& dir, const std::string& open, const std::string& op, long failWrite, long failSync,
                 bool crash) {
    Child c([&](Child&) {
      os::FaultPlan plan;
      plan.under = dir;
      plan.failWrite = failWrite;
      plan.failSync = failSync;
      plan.errorCode = ENOSPC;
      if (!Child::ok(open)) return 1;
      os::installFaults(&plan);
      bool ok = Child::ok(op + ", DbCommit()");
      if (!ok && crash) {
        os::crash();
        _exit(10);
      }
      // The writes a close makes must reach the caller too.
      bool closed = Child::ok("DbCloseAll()");
      if (crash) os::crash();
      return ok && closed ? 0 : 10;
    });
    return c.wait();
  }
  // How many writes and syncs op makes (counted in this process).
  static std::pair<long, long> count(const std::string& dir, const std::string& open, const std::string& op) {
    os::FaultPlan plan;
    plan.under = dir;
    EXPECT_TRUE(Child::ok(open));
    os::installFaults(&plan);
    EXPECT_TRUE(Child::ok(op + ", DbCommit()"));
    Child::ok("DbCloseAll()");
    os::installFaults(nullptr);
    return {plan.writes, plan.syncs};
  }
};

TEST_P(IoTest, AFailedWriteOrSyncReachesTheCallerAndLeavesTheOldStateOrTheNew) {
  // Each operation over a base table of 30 records (every fifth deleted for
  // the pack): what the table must hold before and after it.
  struct Op {
    const char* name;
    std::string expr;
    long before, after;
    std::function<bool(long)> keptAfter;
  } ops[] = {
      // Past the write-behind buffer of 1 MB (219-byte records).
      {"append run", appends(31, 6030), 30, 6030, {}},
      {"pack", "DbPack()", 30, 24, [](long n) { return n % 5 != 0; }},
      {"zap", "DbZap()", 30, 0, {}},
  };
  for (const Op& op : ops) {
    fs::path base = fs::path(dir_.path()) / (std::string("base_") + (op.name[0] == 'a' ? "a" : op.name));
    fs::create_directory(base);
    std::string bt = create((base / "t").string());
    ASSERT_EQ(use(bt, false), "");
    ev(appends(1, 30));
    ev("AEval(Array(6), {|x, i| DbGoto(i * 5), DbDelete()})");
    ev("DbCloseAll()");

    auto fresh = [&](const std::string& name) {
      fs::path run = fs::path(dir_.path()) / name;
      fs::remove_all(run);
      fs::copy(base, run);
      return (run / "t").string();
    };
    auto openExpr = [&](const std::string& t) { return "DbUseArea(.T., '" + engine() + "', '" + t + "', NIL, .F.)"; };
    std::string counted = fresh("count");
    auto [writes, syncs] = FaultRun::count(fs::path(counted).parent_path().string(), openExpr(counted), op.expr);
    ASSERT_GT(writes, 0) << op.name;
    ASSERT_GT(syncs, 0) << op.name;

    for (bool crash : {true, false}) {
      for (long n = 1; n <= writes + syncs; ++n) {
        bool isWrite = n <= writes;
        long nth = isWrite ? n : n - writes;
        std::string what = std::string(op.name) + (isWrite ? ", write " : ", sync ") + std::to_string(nth) +
                           (crash ? ", then a crash" : ", then a close");
        std::string t = fresh("run");
        std::string run = fs::path(t).parent_path().string();
        int code = FaultRun::run(run, openExpr(t), op.expr, isWrite ? nth : 0, isWrite ? 0 : nth, crash);
        EXPECT_EQ(code, 10) << what << ": the failure did not reach the caller";
        // Old or new: the record count of either, and every record as that state has it.
        std::string f = use(t, true);
        long records = f.empty() ? long(ev("LastRec()").num()) : -1;
        ev("DbCloseAll()");
        EXPECT_EQ(f, "") << what;
        bool oldState = records == op.before, newState = records == op.after;
        EXPECT_EQ(judge(t, newState ? op.keptAfter : std::function<bool(long)>(), true), records) << what;
        // An append run cut short may keep a whole prefix of its records.
        bool prefix = !op.keptAfter && records >= op.before && records <= op.after;
        EXPECT_TRUE(oldState || newState || prefix) << what << ": " << records << " records";
      }
    }
  }
}

TEST_P(IoTest, AFullDiskIsReportedAndBreaksNothing) {
  std::string t = create(dir_.file("pelny"));
  ASSERT_EQ(use(t, false), "");
  ev(appends(1, 100));
  ev("DbCloseAll()");
  std::string e = engine();
  Child c([&](Child&) {
    signal(SIGXFSZ, SIG_IGN);
    if (!Child::ok("DbUseArea(.T., '" + e + "', '" + t + "', NIL, .F.)")) return 1;
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = rlim_t(fs::file_size(t + (e == "FOXCDX" ? ".fox" : ".dbf")) + 300000);
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    lk::api::Outcome o = lk::api::evaluate(appends(101, 100000) + ", DbCommit()");
    bool reported = !o.ok && lk::text::cp852ToUtf8(o.message).find("File too large") != std::string::npos;
    Child::ok("DbCloseAll()");
    return reported ? 0 : 3;
  });
  EXPECT_EQ(c.wait(), 0) << "the full disk was not reported";
  long n = judge(t, {}, true);
  EXPECT_GT(n, 100);
  EXPECT_LT(n, 100000);
}

TEST_P(IoTest, AFailedIndexWriteOrSyncReachesTheCaller) {
  std::string t = create(dir_.file("indeks"));
  std::string bag = dir_.file("klucz") + (engine() == "FOXCDX" ? ".cdx" : ".ntx");
  struct Case {
    const char* name;
    long failWrite, failSync;
  } cases[] = {{"the first write", 1, 0}, {"the first sync", 0, 1}};
  for (const Case& c : cases) {
    ASSERT_EQ(use(t, false), "");
    ev("OrdCreate(" + q(bag) + ", 'N', 'N')");
    os::FaultPlan plan;
    plan.under = bag;
    plan.failWrite = c.failWrite;
    plan.failSync = c.failSync;
    plan.errorCode = EIO;
    os::installFaults(&plan);
    std::string f = failure(appends(1, 50) + ", DbCommit()");
    os::installFaults(nullptr);
    EXPECT_NE(f.find("klucz"), std::string::npos) << c.name << ": " << f;
    // A failed sync stays failed for that open, so the close reports it again;
    // a failed write is retried by the close and reaches the file.
    std::string closed = failure("DbCloseAll()");
    if (c.failSync) EXPECT_NE(closed.find("klucz"), std::string::npos) << c.name << ": " << closed;
    else EXPECT_EQ(closed, "") << c.name;
    EXPECT_EQ(ev("USED()").logic(), false) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Damaged DBT memos

class DbtDamageTest : public rddtest::TableTest {};

TEST_F(DbtDamageTest, AMemoWithoutItsEndMarkIsDamagedAndAPackNeverGrowsTheMemoFile) {
  // Three records, each memo in a block of its own (blocks 1, 2, 3).
  auto healthy = [&] {
    std::string t = dir_.file("memo");
    ev("DbCreate(" + q(t) + ", {{'A','C',5,0}, {'M','M',10,0}}, 'DBFNTX')");
    ev("DbUseArea(.T., 'DBFNTX', " + q(t) + ", NIL, .F.)");
    for (int i = 1; i <= 3; ++i) ev("DbAppend(), FIELD->A := 'r" + std::to_string(i) + "', FIELD->M := 'memo " + std::to_string(i) + "'");
    ev("DbCloseAll()");
    return t;
  };
  auto unmark = [](std::vector<uint8_t>& dbt, size_t block) {
    for (size_t i = block * 512; i < (block + 1) * 512; ++i)
      if (dbt[i] == 0x1A) dbt[i] = ' ';
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>& dbt, std::vector<uint8_t>& dbf)> damage;
    int record;          // the record whose memo is damaged
    const char* fault;   // 0: no fault, the pack succeeds
  } cases[] = {
      {"runs into the next memo", [&](auto& dbt, auto&) { unmark(dbt, 2); }, 2, "runs into the memo at block 3"},
      {"runs to the end of the file through zeros",
       [&](auto& dbt, auto&) {
         unmark(dbt, 3);
         dbt.resize(dbt.size() + 76801, 0);
       },
       3, "runs to the end of the file"},
      {"two records share one memo",
       [](auto&, auto& dbf) {
         size_t rec = 32 + 2 * 32 + 1, len = 16;  // header, then records of 16 bytes
         std::memcpy(&dbf[rec + 2 * len + 6], "         1", 10);
       },
       0, nullptr},
  };
  for (const Case& c : cases) {
    std::string t = healthy();
    auto dbt = rddtest::readBytes(t + ".dbt"), dbf = rddtest::readBytes(t + ".dbf");
    c.damage(dbt, dbf);
    rddtest::writeBytes(t + ".dbt", dbt);
    rddtest::writeBytes(t + ".dbf", dbf);
    ev("DbUseArea(.T., 'DBFNTX', " + q(t) + ", NIL, .F.)");
    for (int r = 1; r <= 3; ++r) {
      ev("DbGoto(" + std::to_string(r) + ")");
      if (r == c.record) {
        std::string f = failure("FIELD->M");
        EXPECT_NE(f.find("has no end mark and " + std::string(c.fault)), std::string::npos) << c.name << ": " << f;
      } else {
        EXPECT_EQ(show("FIELD->M"), "memo " + std::to_string(c.fault ? r : r == 3 ? 1 : r)) << c.name;
      }
    }
    std::string packed = failure("DbPack()");
    ev("DbCloseAll()");
    if (c.fault) {
      EXPECT_NE(packed.find("has no end mark"), std::string::npos) << c.name << ": " << packed;
      EXPECT_EQ(rddtest::readBytes(t + ".dbt"), dbt) << c.name << ": the memo file was changed";
      EXPECT_EQ(rddtest::readBytes(t + ".dbf"), dbf) << c.name << ": the table was changed";
    } else {
      EXPECT_EQ(packed, "") << c.name;
      EXPECT_LT(rddtest::readBytes(t + ".dbt").size(), dbt.size()) << c.name;
      ev("DbUseArea(.T., 'DBFNTX', " + q(t) + ")");
      EXPECT_EQ(show("{(DbGoto(1), M), (DbGoto(2), M), (DbGoto(3), M)}"), "{memo 1, memo 2, memo 1}") << c.name;
    }
    ev("DbCloseAll()");
  }
}

TEST_F(DbtDamageTest, AfterAPackTheAreaStillStopsAMemoAtTheNextMemosStart) {
  std::string t = dir_.file("packed");
  ev("DbCreate(" + q(t) + ", {{'A','C',5,0}, {'M','M',10,0}}, 'DBFNTX')");
  ev("DbUseArea(.T., 'DBFNTX', " + q(t) + ", NIL, .F.)");
  for (int i = 1; i <= 3; ++i) ev("DbAppend(), FIELD->A := 'r" + std::to_string(i) + "', FIELD->M := 'memo " + std::to_string(i) + "'");
  ev("DbGoto(1), DbDelete(), DbPack()");
  // The packed memo file holds the two live memos in blocks 1 and 2; the
  // first loses its end mark while the area that packed stays open.
  auto dbt = rddtest::readBytes(t + ".dbt");
  ASSERT_GE(dbt.size(), size_t(3 * 512));
  for (size_t i = 512; i < 1024; ++i)
    if (dbt[i] == 0x1A) dbt[i] = ' ';
  rddtest::writeBytes(t + ".dbt", dbt);
  ev("DbGoto(1)");
  std::string f = failure("FIELD->M");
  EXPECT_NE(f.find("has no end mark and runs into the memo at block 2"), std::string::npos) << f;
  ev("DbCloseAll()");
}


INSTANTIATE_TEST_SUITE_P(BothEngines, IoTest, ::testing::ValuesIn(kEngines),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
