// ISUTFFRIENDLY without a text examines the current record of a real table.

#include <gtest/gtest.h>

#include <string>

#include "api/api.h"
#include "host/support.h"
#include "os/os_support.h"

namespace {

using lktest::eval;

TEST(CurrentRecordOfATable, TextAndMemoFieldsAreExaminedOthersNot) {
  lk::api::initialise();
  lktest::TempFolder dir;
  for (const char* engine : {"DBFNTX", "FOXCDX"}) {
    std::string table = dir / (std::string("T") + engine);
    eval("DbCreate('" + table + "', {{'NAZWA','C',20,0}, {'UWAGI','M',10,0}, {'KWOTA','N',10,2}, {'OD','D',8,0}}, '" +
       engine + "')");
    eval("DbUseArea(.T., '" + std::string(engine) + "', '" + table + "', 'T', .F.)");
    // Record 1 is clean; record 2 has the bar in its memo; record 3 a stray Windows byte in its name.
    eval("(DbAppend(), FIELD->NAZWA := 'Zakład Żółw', FIELD->UWAGI := 'Usługi', FIELD->KWOTA := 12.5, "
       "DbAppend(), FIELD->NAZWA := 'Czysta nazwa', FIELD->UWAGI := 'a|b', "
       "DbAppend(), FIELD->NAZWA := 'Gęś' + CHR(156), DbCommit())");
    EXPECT_TRUE(eval("(DbGoto(1), ISUTFFRIENDLY())").logic()) << engine;
    EXPECT_FALSE(eval("(DbGoto(2), ISUTFFRIENDLY())").logic()) << engine;
    EXPECT_FALSE(eval("(DbGoto(3), ISUTFFRIENDLY())").logic()) << engine;
    EXPECT_TRUE(eval("(DbGoto(2), ISUTFFRIENDLY('tekst'))").logic()) << engine;  // a text given is tested alone
    eval("DbCloseArea()");
  }
}

}  // namespace
