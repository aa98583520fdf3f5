// DaneRoczne: the accounting years that have a data folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "host/app/app.h"
#include "host/memvar/memvar.h"
#include "host/support.h"
#include "host/text/text.h"
#include "os/os_support.h"

namespace app = lk::app;

namespace {

class YearlyTest : public lktest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    app::registerApp();
  }
  void TearDown() override { app::initHost(); }
  lktest::TempFolder dir;
};

TEST_F(YearlyTest, FourDigitFoldersAscending) {
  std::string root = dir / "Dane";
  for (const char* folder : {"2025", "2023", "abcd", "202", "20245", "1999x"})
    std::filesystem::create_directories(root + "/" + folder);
  lktest::writeText(root + "/2024", "a file, not a year");
  std::filesystem::create_directories(root + "/2023/2022");  // deeper folders do not count
  // The root in Windows form, with a trailing backslash and other letter case.
  lk::memvar::setPublic("KatalogKorzenia", lk::text::utf8ToCp852(dir.path()) + "\\DANE\\");
  EXPECT_EQ(lktest::show("DaneRoczne():DostepneLata()"), "{2023, 2025}");

  // No root folder: no years.
  lk::memvar::setPublic("KatalogKorzenia", lk::text::utf8ToCp852(dir / "brak") + "\\");
  EXPECT_EQ(lktest::show("DaneRoczne():DostepneLata()"), "{}");
}

}  // namespace
