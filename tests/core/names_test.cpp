// The pure name functions: text in, text out, nothing touched on disk.
#include "core_support.h"

using namespace coretest;

namespace {

// Adds nothing to CoreTest; the name only groups these tests in the report.
class NamesTest : public CoreTest {};

// One call with a single argument and the answer it should give. Literals convert to Value, so a
// row can hold text, a logical, a number or NIL side by side.
struct Case {
  // Used both to call the function and to name it in failure messages; the error test also
  // searches the error text for it.
  const char* fn;
  Value arg;
  Value want;
};

// The functions part on what they keep. EXTENSION takes what follows the last dot of the last
// component, in capitals, so "archiwum.tar.GZ" gives "GZ". FILENAMEWITHOUTEXTENSION leaves the dot
// in place, so "raport.txt" gives "raport.". PATH keeps its closing separator, while DIRECTORYNAME
// drops all closing ones and turns slashes into backslashes.
TEST_F(NamesTest, TheNameFunctionsOnThePartsExamplesAndTheirEdges) {
  // A default Value is NIL. EXTENSION answers it with empty text and ISFTP with false.
  const Value nil;
  Case cases[] = {
      {"EXTENSION", "archiwum.tar.GZ", "GZ"},
      {"EXTENSION", "raport.", ""},
      {"EXTENSION", "raport.txt", "TXT"},
      {"EXTENSION", "C:\\dane.old\\plik", ""},  // the dot of a folder does not count
      {"EXTENSION", "C:/dane.old/plik.dbf", "DBF"},
      {"EXTENSION", "C:\\Dane\\..\\plik.dbf", "DBF"},
      {"EXTENSION", "..\\plik", ""},
      {"EXTENSION", "..", ""},  // the last component is ".." itself: after its last dot, nothing
      {"EXTENSION", "", ""},
      {"EXTENSION", "   ", ""},
      {"EXTENSION", nil, ""},
      {"EXTENSION", t("źródło.żółć"), t("ŻÓŁĆ")},
      {"FILENAMEWITHOUTEXTENSION", "raport.txt", "raport."},
      {"FILENAMEWITHOUTEXTENSION", "raport", "raport"},
      {"FILENAMEWITHOUTEXTENSION", "C:\\dane.old\\plik", "C:\\dane.old\\plik"},
      {"FILENAMEWITHOUTEXTENSION", "a.b\\c.d", "a.b\\c."},
      {"FILENAMEWITHOUTEXTENSION", "", ""},
      {"PATH", "C:\\Dane\\plik.dbf", "C:\\Dane\\"},
      {"PATH", "a/b/c.txt", "a/b/"},
      {"PATH", "plik.dbf", ""},
      {"PATH", "", ""},
      {"PATH", "..\\..\\plik", "..\\..\\"},
      {"FILENAME", "C:\\Dane/plik.dbf", "plik.dbf"},
      {"FILENAME", "C:\\Dane\\", ""},
      {"FILENAME", "..\\..\\plik", "plik"},
      {"FILENAME", "plik", "plik"},
      {"DIRECTORYNAME", "C:\\Dane\\\\\\", "C:\\Dane"},
      {"DIRECTORYNAME", "C:/Dane", "C:\\Dane"},
      {"DIRECTORYNAME", "C:/Dane//", "C:\\Dane"},
      {"DIRECTORYNAME", "C:\\", "C:"},
      {"DIRECTORYNAME", "/home/x/", "\\home\\x"},
      {"DIRECTORYNAME", "\\", ""},
      {"SAFEPATH", "C:\\\\Dane\\\\plik.dbf", "C:\\Dane\\plik.dbf"},
      {"SAFEPATH", "\\\\serwer\\\\udzial\\\\plik",
       "\\\\serwer\\udzial\\plik"},                    // the leading pair kept, inner pairs single
      {"SAFEPATH", "\\\\\\\\serwer", "\\\\\\serwer"},  // after the kept pair, one pass
      {"SAFEPATH", "\\\\serwer\\\\udzial", "\\\\serwer\\udzial"},
      {"SAFEPATH", "FTP://host//katalog//plik", "ftp://host/katalog/plik"},
      {"SAFEPATH", "FtPs://Host//a", "ftps://Host/a"},
      {"SAFEPATH", "//serwer//a", "//serwer/a"},
      {"SAFEPATH", "C:\\\\\\Dane", "C:\\\\Dane"},    // three become two: one pass
      {"SAFEPATH", "C:\\\\\\\\Dane", "C:\\\\Dane"},  // four become two
      {"SAFEPATH", "C:\\Dane\\plik.dbf", "C:\\Dane\\plik.dbf"},
      {"SAFEPATH", "C:\\Dane\\..\\..\\plik", "C:\\Dane\\..\\..\\plik"},
      {"SAFEPATH", "", ""},
      {"ISFTP", "FTPS://host", true},
      {"ISFTP", "ftp://host", true},
      {"ISFTP", "ftp:/host", false},
      {"ISFTP", "C:\\ftp://", false},
      {"ISFTP", "", false},
      {"ISFTP", nil, false},
  };
  for (const Case& c : cases) {
    lk::api::Outcome o = callByName(c.fn, {c.arg});
    // A failed call has no answer worth comparing, so it ends the test, while a wrong answer is
    // recorded and the remaining rows still run.
    ASSERT_TRUE(o.ok) << c.fn << "(" << u8(c.arg) << "): " << o.message;
    EXPECT_TRUE(same(o.value, c.want)) << c.fn << "(" << u8(c.arg) << ")";
  }
}

// NIL is among the refused values for FILENAMEWITHOUTEXTENSION and FILENAME, unlike EXTENSION and
// ISFTP above.
TEST_F(NamesTest, AValueThatIsNoTextIsAClearError) {
  // The third field is not read in this test, so {} fills it.
  Case cases[] = {
      {"EXTENSION", 5, {}},      {"FILENAMEWITHOUTEXTENSION", Value(), {}}, {"PATH", 1, {}},
      {"FILENAME", Value(), {}}, {"DIRECTORYNAME", Value::array(), {}},     {"SAFEPATH", true, {}},
      {"ISFTP", 7, {}},
  };
  for (const Case& c : cases) {
    lk::api::Outcome o = callByName(c.fn, {c.arg});
    EXPECT_FALSE(o.ok) << c.fn;
    // The error has to name the function that was called.
    EXPECT_NE(o.message.find(c.fn), std::string::npos) << o.message;
  }
}

}  // namespace
