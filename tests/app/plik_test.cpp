// Plik: the owner-only text file that scripts for other programs are written through.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/app/app.h"
#include "host/memvar/memvar.h"
#include "host/object/object.h"
#include "host/os/file.h"
#include "host/support.h"
#include "host/text/text.h"
#include "os/os_support.h"

using lk::Value;
namespace app = lk::app;

namespace {

class PlikTest : public lktest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    app::registerApp();
  }
  void TearDown() override { lk::os::installFaults(nullptr); }

  // A Plik over a file of the folder, kept in the memory variable oPlik.
  Value open(const std::string& name) {
    lk::memvar::setPublic("cPlik", lk::text::utf8ToCp852(dir / name));
    Value p = lktest::eval("Plik():new(cPlik)");
    lk::memvar::setPublic("oPlik", p);
    return p;
  }
  static unsigned mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  lktest::TempFolder dir;
};

TEST_F(PlikTest, HoldsExactlyTheWrittenBytesOwnerOnly) {
  // Bytes as given: an 852 text, CR LF, a zero byte; no conversion, nothing added.
  const std::string first = lk::text::utf8ToCp852("UPDATE t SET haslo = 'zażółć'\r\n");
  const std::string second = std::string("GO\0x", 4);
  Value p = open("skrypt.sql");
  EXPECT_EQ(mode(dir / "skrypt.sql"), 0600u);
  EXPECT_TRUE(lk::send(p, "zapisz", {Value(first)}).logicOr(false));
  EXPECT_TRUE(lk::send(p, "zapisz", {Value("")}).logicOr(false));
  EXPECT_TRUE(lk::send(p, "zapisz", {Value(second)}).logicOr(false));
  EXPECT_TRUE(lk::send(p, "zamknij").logicOr(false));
  EXPECT_TRUE(lk::send(p, "zamknij").logicOr(false));  // a second close does nothing
  EXPECT_EQ(lktest::readText(dir / "skrypt.sql"), first + second);
  EXPECT_EQ(mode(dir / "skrypt.sql"), 0600u);
}

TEST_F(PlikTest, ReplacesAnExistingFileAndTheLinkInItsPlace) {
  // An old, longer, world-readable file: replaced by a short owner-only one.
  lktest::writeText(dir / "stary.sql", "a much longer old script with a password");
  ::chmod((dir / "stary.sql").c_str(), 0644);
  // A link planted where the script goes: the link is replaced, its target untouched.
  lktest::writeText(dir / "cel.txt", "target");
  ::chmod((dir / "cel.txt").c_str(), 0644);
  std::filesystem::create_symlink(dir / "cel.txt", dir / "link.sql");
  for (const char* name : {"stary.sql", "link.sql"}) {
    Value p = open(name);
    lk::send(p, "zapisz", {Value("new")});
    lk::send(p, "zamknij");
    EXPECT_EQ(lktest::readText(dir / name), "new") << name;
    EXPECT_EQ(mode(dir / name), 0600u) << name;
  }
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.sql"));
  EXPECT_EQ(lktest::readText(dir / "cel.txt"), "target");
  EXPECT_EQ(mode(dir / "cel.txt"), 0644u);
}

TEST_F(PlikTest, FailuresRaise) {
  // Cannot create: a missing folder, a folder in the file's place.
  std::filesystem::create_directory(dir / "folder.sql");
  for (const char* name : {"brak/skrypt.sql", "folder.sql"}) {
    lk::memvar::setPublic("cPlik", lk::text::utf8ToCp852(dir / name));
    std::string message = lktest::failure("Plik():new(cPlik)");
    EXPECT_NE(message.find("Cannot create"), std::string::npos) << name << ": " << message;
  }
  EXPECT_NE(lktest::failure("Plik():new('')"), "");
  EXPECT_NE(lktest::failure("Plik():new(1)"), "");

  // A write the system refuses.
  Value p = open("pelny.sql");
  lk::os::FaultPlan plan;
  plan.under = dir.path();
  plan.failWrite = 1;
  plan.errorCode = ENOSPC;
  lk::os::installFaults(&plan);
  std::string message = lktest::failure("oPlik:zapisz('SELECT 1')");
  EXPECT_NE(message.find("Cannot write"), std::string::npos) << message;
  lk::os::installFaults(nullptr);

  // Writing after the close, or a value that is no text.
  lk::send(p, "zamknij");
  EXPECT_NE(lktest::failure("oPlik:zapisz('x')"), "");
  open("inny.sql");
  EXPECT_NE(lktest::failure("oPlik:zapisz(1)"), "");
}

}  // namespace
