// Writing a dictionary back: what the file holds, what the engine keeps, and
// reading it again.

#include "dictionary/dictionary_support.h"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

namespace {

using namespace dicttest;

// Loads a dictionary, saves it through the engine and checks both the text of the file and the
// tables read back from it. The sample puts its tables out of name order and mixes inheritance, a
// tag, padded text, a split index and a data provider, so that one save shows what is kept,
// changed or dropped. Saving also changes the engine in memory, so some checks look at it before
// the file is read again. The last tests cover a missing path, a write that fails and a dictionary
// without tables.
const char* const kDictionary = R"xml(<xdl>
  <table name="TOWAR" description="Towary" isServerTable="true">
    <structure extends="BAZA">
      <column type="C" length="40" description="Nazwa">NAZWA</column>
      <column type="N" length="12" precision="2">CENA</column>
      <column type="N" length="10">ILE</column>
      <column type="D">DATA</column>
      <column type="N" length="12" precision="4" tag="quantity">STAN</column>
    </structure>
    <data><record><column name="NAZWA">  młotek  </column><column name="CENA">12.5</column><column name="DATA">20240131</column></record></data>
    <index order="1">NAZWA</index>
    <index order="2"><dbf>NUMER</dbf><sql createIndex="false">[NUMER]</sql></index>
  </table>
  <table name="KLIENT" type="R" isSingleTable="true"><structure><column type="L">AKT</column></structure>
    <data provider="Dostawca()" load="true"/></table>
  <table name="BAZA"><structure><column type="M">UWAGI</column></structure><data load="true"/></table>
</xdl>)xml";

class WriterTest : public DictionaryTest {
 protected:
  void SetUp() override {
    DictionaryTest::SetUp();
    dictionary(kDictionary);
    out_ = dir_ / "zapis/Xdl.xml";
    // The folder is made here, so no test depends on Save creating it.
    std::filesystem::create_directories(dir_ / "zapis");
  }
  std::string out_;
};

TEST_F(WriterTest, SaveSortsTrimsAndReadsBackTheSameTables) {
  ev("XdlEngine():oInstance:Save('" + out_ + "')");
  // The engine keeps the tables in name order and the trimmed texts.
  EXPECT_EQ(val("(M->c := '', AEval(XDLTABLES(), {|t| M->c += t:Name + ' '}), M->c)"), "BAZA KLIENT TOWAR ");
  // The index path is record, column, then name or value: the first record's first column is
  // {NAZWA, młotek}, and [2] takes the value. The source has spaces around it.
  EXPECT_EQ(val("XDLTABLE('TOWAR'):Data[1][1][2]"), "młotek");
  std::string saved = readText(out_);
  EXPECT_NE(saved.find("młotek"), std::string::npos);  // UTF-8 on disk
  // Inheritance is resolved before writing, so a saved TOWAR no longer depends on BAZA.
  EXPECT_EQ(saved.find("isServerTable"), std::string::npos);
  EXPECT_EQ(saved.find("extends"), std::string::npos);

  ev("XdlEngine():Initialize('" + out_ + "')");
  EXPECT_EQ(val("(M->c := '', AEval(XDLTABLES(), {|t| M->c += t:Name + ' '}), M->c)"), "BAZA KLIENT TOWAR ");
  // Inherited columns come back as own ones, tags fixed at their widened size.
  EXPECT_EQ(val("XDLTABLE('TOWAR'):Struct"),
            "{{NAZWA, C, 40, 0}, {CENA, N, 12, 2}, {ILE, N, 10, 0}, {DATA, D, 8, 0}, {STAN, N, 12, 4}, "
            "{UWAGI, M, 10, 0}}");
  EXPECT_EQ(val("{XDLTABLE('TOWAR'):Data[1][1], XDLTABLE('TOWAR'):Data[1][2], DToS(XDLTABLE('TOWAR'):Data[1][3][2])}"),
            "{{NAZWA, młotek}, {CENA, 12.5}, 20240131}");
  // An index written as plain text has only a key, and OrderBy stays NIL. The split form fills
  // both, with the key from dbf and OrderBy from sql.
  EXPECT_EQ(val("{XDLTABLE('TOWAR'):Indexes[1]:Key, XDLTABLE('TOWAR'):Indexes[1]:OrderBy,"
                " XDLTABLE('TOWAR'):Indexes[2]:Key, XDLTABLE('TOWAR'):Indexes[2]:OrderBy,"
                " XDLTABLE('TOWAR'):Indexes[2]:SqlCreateIndex, XDLTABLE('TOWAR'):Indexes[2]:Order}"),
            "{NAZWA, NIL, NUMER, [NUMER], .F., 2}");
  // What the writer does not keep: server flags, descriptions; a load without records or provider.
  EXPECT_EQ(val("{XDLTABLE('TOWAR'):IsServerTable, XDLDESCRIPTION('TOWAR', 'NAZWA'), XDLTABLE('BAZA'):DataLoad}"),
            "{.F., NAZWA, .F.}");
  // KLIENT had both a provider and load="true" in the source, but the provider wins and DataLoad
  // is false. A table without a type gives an empty text, hence the gap between two commas.
  EXPECT_EQ(val("{XDLTABLE('KLIENT'):Type, XDLISSINGLETABLE('KLIENT'), XDLTABLE('KLIENT'):DataProvider,"
                " XDLTABLE('KLIENT'):DataLoad, XDLTABLE('TOWAR'):Type, XDLTABLE('TOWAR'):Description}"),
            "{R, .T., Dostawca(), .F., , Towary}");
}

TEST_F(WriterTest, ColumnAttributesFollowTheType) {
  // A provider with the load flag set (only a caller can set both).
  ev("XDLTABLE('KLIENT'):DataLoad := .T.");
  ev("XdlEngine():oInstance:Save('" + out_ + "')");
  std::string saved = readText(out_);
  // Length is written for C and N only, and precision only when it is not zero: CENA has it, ILE
  // does not. The last text stops before the end of the tag, so either way of closing the element
  // passes.
  for (const char* expected :
       {R"(<column type="C" length="40">NAZWA</column>)", R"(<column type="N" length="12" precision="2">CENA</column>)",
        R"(<column type="N" length="10">ILE</column>)", R"(<column type="D">DATA</column>)",
        R"(<column type="M">UWAGI</column>)", R"(<index order="1">NAZWA</index>)",
        R"(<sql createIndex="false">[NUMER]</sql>)", R"(<table name="KLIENT" description="" type="R" isSingleTable="true">)",
        R"x(<data provider="Dostawca()" load="true")x"})
    EXPECT_NE(saved.find(expected), std::string::npos) << expected << "\n" << saved;
}

TEST_F(WriterTest, SaveNeedsAPath) {
  EXPECT_NE(failure("XdlEngine():oInstance:Save()"), "");
  EXPECT_NE(failure("XdlEngine():oInstance:Save('')"), "");
}

// A write that fails part of the way raises, and the file that was there stays whole.
TEST_F(WriterTest, AFailedWriteRaisesAndKeepsTheOldFile) {
  // Short known content, so that a partly written or emptied file would differ from it.
  writeText(out_, "<xdl/>");
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write beyond the size limit fails with an error instead of ending the
  // test program. The old limit is kept so it can be put back.
  rlimit was{};
  ::getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  // 64 bytes is less than the saved dictionary needs, so the write cannot finish. Only the soft
  // limit is lowered, because an unprivileged process could not raise the hard one again.
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The error is only stored here and checked after the limit and the signal are restored, so that
  // the test's own output is not cut off by the limit.
  std::string error = failure("XdlEngine():oInstance:Save('" + out_ + "')");
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::signal(SIGXFSZ, SIG_DFL);
  EXPECT_NE(error, "");
  EXPECT_EQ(readText(out_), "<xdl/>");
}

TEST_F(DictionaryTest, AnEmptyEngineWritesAnEmptyRoot) {
  dictionary("<xdl/>");
  std::string out = dir_ / "pusty.xml";
  ev("XdlEngine():oInstance:Save('" + out + "')");
  // The saved file is read back in the same expression, so the count comes from the file and not
  // from the engine that wrote it.
  EXPECT_EQ(val("(XdlEngine():Initialize('" + out + "'), Len(XDLTABLES()))"), "0");
  // The closing bracket is left out of the search because the root may carry attributes or close
  // itself.
  EXPECT_NE(readText(out).find("<xdl"), std::string::npos);
}

}  // namespace
