// ISUTFFRIENDLY without a text examines the current record of a real table.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "api/api.h"
#include "host/text/text.h"

namespace {

lk::Value ev(const std::string& utf8) {
  lk::api::Outcome o = lk::api::evaluate(lk::text::utf8ToCp852(utf8));
  EXPECT_TRUE(o.ok) << utf8 << ": " << o.message;
  return o.value;
}

TEST(CurrentRecordOfATable, TextAndMemoFieldsAreExaminedOthersNot) {
  lk::api::initialise();
  char tmpl[] = "/tmp/lkrec-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  for (const char* engine : {"DBFNTX", "FOXCDX"}) {
    std::string table = dir + "/T" + engine;
    ev("DbCreate('" + table + "', {{'NAZWA','C',20,0}, {'UWAGI','M',10,0}, {'KWOTA','N',10,2}, {'OD','D',8,0}}, '" +
       engine + "')");
    ev("DbUseArea(.T., '" + std::string(engine) + "', '" + table + "', 'T', .F.)");
    // Record 1 is clean; record 2 has the bar in its memo; record 3 a stray Windows byte in its name.
    ev("(DbAppend(), FIELD->NAZWA := 'Zakład Żółw', FIELD->UWAGI := 'Usługi', FIELD->KWOTA := 12.5, "
       "DbAppend(), FIELD->NAZWA := 'Czysta nazwa', FIELD->UWAGI := 'a|b', "
       "DbAppend(), FIELD->NAZWA := 'Gęś' + CHR(156), DbCommit())");
    EXPECT_TRUE(ev("(DbGoto(1), ISUTFFRIENDLY())").logic()) << engine;
    EXPECT_FALSE(ev("(DbGoto(2), ISUTFFRIENDLY())").logic()) << engine;
    EXPECT_FALSE(ev("(DbGoto(3), ISUTFFRIENDLY())").logic()) << engine;
    EXPECT_TRUE(ev("(DbGoto(2), ISUTFFRIENDLY('tekst'))").logic()) << engine;  // a text given is tested alone
    ev("DbCloseArea()");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
