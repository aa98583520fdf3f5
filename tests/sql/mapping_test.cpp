// The structure rows of result columns, from the descriptors each driver
// gives: SQL Server's (through FreeTDS) and SQLite's.

#include <gtest/gtest.h>

#include "host/sql/internal.h"
#include "host/sql/sql.h"

namespace sqltest {
namespace {

using namespace lk::sql;

TEST(ColumnMapping, DescriptorsGiveTheStructureRows) {
  struct Case {
    const char* what;
    ColumnDesc column;
    char type;
    int len, dec;
  };
  const Case cases[] = {
      // SQL Server: the rows the dictionary writes its tables from.
      {"BIGINT", {"ID", kSqlBigInt, 19, 0}, 'I', 19, 0},
      {"NCHAR(25)", {"wst_uzytk", kSqlWChar, 25, 0}, 'C', 25, 0},
      {"NVARCHAR(40)", {"NAZWA", kSqlWVarChar, 40, 0}, 'C', 40, 0},
      {"NVARCHAR(MAX)", {"OPIS", kSqlWVarChar, 0, 0}, 'M', 10, 0},
      {"NTEXT", {"UWAGI", kSqlWLongVarChar, 1073741823, 0}, 'M', 10, 0},
      {"NUMERIC(10,2)", {"KWOTA", kSqlNumeric, 10, 2}, 'N', 11, 2},
      {"NUMERIC(10,0)", {"FIRMA_ID", kSqlNumeric, 10, 0}, 'N', 10, 0},
      {"DECIMAL(4,0)", {"ROK", kSqlDecimal, 4, 0}, 'N', 4, 0},
      {"DATETIME", {"WST_DATA", kSqlTypeTimestamp, 23, 3}, 'D', 8, 0},
      {"BIT", {"AKTYWNY", kSqlBit, 1, 0}, 'L', 1, 0},
      {"UNIQUEIDENTIFIER", {"GUID", kSqlGuid, 36, 0}, 'C', 36, 0},
      // SQLite: what it reports for its declared types.
      {"INTEGER", {"ID", kSqlInteger, 10, 0}, 'N', 10, 0},
      {"DOUBLE", {"D", kSqlDouble, 54, 0}, 'N', 20, 0},
      {"NUMERIC(10,2) as a double", {"KWOTA", kSqlDouble, 10, 0}, 'N', 10, 0},
      {"VARCHAR(255)", {"NAZWA", kSqlVarChar, 255, 0}, 'C', 255, 0},
      {"LONGVARCHAR", {"OPIS", kSqlLongVarChar, 65536, 0}, 'M', 10, 0},
      {"DATE", {"DATA", kSqlTypeDate, 10, 0}, 'D', 8, 0},
      {"SMALLINT", {"N", kSqlSmallInt, 5, 0}, 'N', 5, 0},
  };
  for (const Case& c : cases) {
    lk::rdd::FieldInfo f = fieldOf(c.column);
    EXPECT_EQ(std::string(1, f.type) + " " + std::to_string(f.len) + " " + std::to_string(f.dec),
              std::string(1, c.type) + " " + std::to_string(c.len) + " " + std::to_string(c.dec))
        << c.what;
  }
  EXPECT_EQ(fieldOf({"wst_uzytk", kSqlWChar, 25, 0}).name, "WST_UZYTK");
}

// What a driver with wide calls (FreeTDS) is given and gives back.
TEST(WideText, PolishLettersAndPairsSurviveTheRoundTrip) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
    std::string back;  // what comes back to UTF-8
  };
  const Case cases[] = {
      {"Zażółć gęślą jaźń", u"Zażółć gęślą jaźń", "Zażółć gęślą jaźń"},
      {"ŁÓDŹ", {0x141, 0xD3, 0x44, 0x179}, "ŁÓDŹ"},
      {"a\xF0\x9F\x98\x80"
       "b",
       {u'a', 0xD83D, 0xDE00, u'b'},
       "a\xF0\x9F\x98\x80"
       "b"},
      // Malformed bytes: a lone continuation, a lead byte without its follower, a cut end.
      {"\x80x", u"?x", "?x"},
      {"\xC5x", u"?x", "?x"},
      {"x\xE2\x82", u"x??", "x??"},
  };
  for (const Case& c : cases) {
    std::u16string w = lk::sql::utf8ToUtf16(c.utf8);
    EXPECT_EQ(w, c.utf16) << c.back;
    EXPECT_EQ(lk::sql::utf16ToUtf8(w.data(), w.size()), c.back);
  }
}

}  // namespace
}  // namespace sqltest
