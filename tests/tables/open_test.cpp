// OTWORZZBIOR and ZAMKNIJZBIOR on a sample installation with real files:
// where a name lands, what each way out leaves, the retries and the pool.

#include <filesystem>

#include "tables/open_support.h"

namespace tablestest {
namespace {

namespace fs = std::filesystem;

TEST_F(OpenTest, NamesLandInTheirFolders) {
  for (const char* t : {"KLIENT", "UZYTK", "FIRMA", "DOK"}) make(t);
  make("JM", "KatalogKorzenia + 'Tabele\\'");
  ev("Siec():zezwalajNaPlikiTymczasowe := .F.");
  struct Case {
    const char* open;
    const char* file;  // DBINFO(1) after KatalogKorzenia / KatalogDanych
    const char* rest;  // {shared, pooled busy, orders}
  };
  const Case cases[] = {
      {"OTWORZZBIOR('klient')", "KatalogDanych + 'klient.dbf'", "{.T., .T., 2}"},
      {"OTWORZZBIOR('KLIENT.DBF')", "KatalogDanych + 'KLIENT.dbf'", "{.T., .T., 2}"},
      {"OTWORZZBIOR('JM')", "KatalogKorzenia + 'Tabele\\JM.dbf'", "{.T., .T., 1}"},
      {"OTWORZZBIOR('UZYTK')", "KatalogDanych + 'UZYTK.dbf'", "{.T., .T., 1}"},
      // FIRMA: no index files and outside the pool, whatever was asked.
      {"OTWORZZBIOR('firma', 10)", "KatalogDanych + 'FIRMA.dbf'", "{.T., .F., 0}"},
      // Type R: exclusive, so never pooled; with Siec off the real file.
      {"OTWORZZBIOR('DOK', NIL, NIL, .T.)", "KatalogDanych + 'DOK.dbf'", "{.F., .F., 1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    EXPECT_GT(ev(c.open).num(), 0);
    EXPECT_EQ(show("DbInfo(1) == " + std::string(c.file)), ".T.") << show("DbInfo(1)");
    EXPECT_EQ(state(), c.rest);
    ev("ZAMKNIJZBIOR()");
  }
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tablestest
