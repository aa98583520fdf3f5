#include "tools/lkhost/demo.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "api/api.h"
#include "host/app/app.h"
#include "host/builtins/builtins.h"
#include "host/text/text.h"

namespace lkhost {

namespace {

struct Step {
  const char* caption;  // what the step shows
  const char* expr;     // the expression the host sends, UTF-8
};

// The host's road through what the library offers: the installation's tables
// made from their dictionary in the data folder, with their initial data and
// indexes, customers opened by name and appended with their stamps, a seek
// by key, the table returned to the pool and taken back, a table whose
// indexes are built on its first open, named queries on them (in the latest
// year, and in one) and a named query's SQL text, and the utilities a
// document needs (amounts in words, rounding, working days).
const Step kSteps[] = {
    {"data folder", "KatalogDanych"},
    {"tables in the dictionary", "(M->cT := \"\", AEval(XDLTABLES(), {|t| M->cT += \" \" + t:Name}), ALLTRIM(M->cT))"},
    {"units from their initial data",
     "(M->cJ := \"\", AEval(XDLDATA(\"JM\"), {|r| M->cJ += \" \" + ALLTRIM(r[1][2])}), ALLTRIM(M->cJ))"},
    {"tables created from the dictionary",
     "(CREATEDIR(KatalogKorzenia), CREATEDIR(KatalogDanych), "
     "AEval(XDLTABLES(), {|t| XDLCREATE(KatalogDanych + t:Name, t)}), M->cT := \"\", "
     "AEval(XDLTABLES(), {|t| M->cT += IF(FEXISTS(KatalogDanych + t:Name + \".dbf\"), \" \" + t:Name, \"\")}), "
     "ALLTRIM(M->cT))"},
    {"JM records written on creation",
     "(XDLOPEN(KatalogDanych + \"JM\", NIL, .F.), M->nJ := RecCount(), DbCloseArea(), M->nJ)"},
    {"every table's indexes built",
     "(M->lI := .T., AEval(XDLTABLES(), {|t| XDLOPEN(KatalogDanych + t:Name, NIL, .F.), "
     "M->lI := XDLCREATEINDEXES(KatalogDanych + t:Name, t, NIL, .T.) .AND. M->lI, DbCloseArea()}), M->lI)"},
    {"open customers by name", "(M->nKlient := OTWORZZBIOR(\"KLIENT\"), Alias())"},
    {"append three customers",
     "(RECAPPEND(), FIELD->KOD := \"LECKI\", FIELD->NAZWA := \"Zakład Stolarski Łęcki\", FIELD->MIASTO := \"Łódź\", "
     "FIELD->SALDO := 1250.5, FIELD->OD := STOD(\"20240115\"), FIELD->UWAGI := \"stały klient\", "
     "RECAPPEND(), FIELD->KOD := \"ORZEL\", FIELD->NAZWA := \"Apteka Pod Orłem\", FIELD->MIASTO := \"Kraków\", "
     "FIELD->SALDO := -80, FIELD->OD := STOD(\"20230301\"), "
     "RECAPPEND(), FIELD->KOD := \"ZAK\", FIELD->NAZWA := \"Biuro Rachunkowe Żak\", FIELD->MIASTO := \"Gdańsk\", "
     "FIELD->SALDO := 0.01, FIELD->OD := STOD(\"20250610\"), DbCommit(), DbUnlock(), LastRec())"},
    {"stamped today on addition", "WST_DATA == DATE()"},
    {"index by name", "(OrdSetFocus(\"KLIENT2\"), OrdKey())"},
    {"first in name order", "(DbGoTop(), ALLTRIM(NAZWA))"},
    {"seek \"BIURO\"", "IF(DbSeek(\"BIURO\"), ALLTRIM(NAZWA) + \", \" + ALLTRIM(MIASTO), \"not found\")"},
    {"back to the pool", "(ZAMKNIJZBIOR(.T.), {Used(), PulaZbiorow():OczekujeWPuli()})"},
    {"the same area again", "OTWORZZBIOR(\"KLIENT\") == M->nKlient"},
    {"goods: indexes built on first open",
     "(XDLDELETEINDEXES(KatalogDanych + \"TOWAR\"), M->nKlient := Select(), OTWORZZBIOR(\"TOWAR\"), "
     "M->cI := OrdKey(1) + \", \" + OrdKey(2), ZAMKNIJZBIOR(), DbSelectArea(M->nKlient), M->cI)"},
    {"named query: names from \"a\"", "XQLCOUNT(\"KlienciNaLitere\", \"a\")"},
    {"named query in 2025: \"Biuro\"", "XQLEXISTS(\"KlienciRoku\", 2025, \"Biuro\")"},
    {"named query for SQL Server", "XQLQUERY(\"SaldoKlienta\", \"O'Brien\")"},
    {"balance in words", "SLOWNIE():liczba(1250.5)"},
    {"rounded on the decimal text", "ZAOKRAGLIJ(2.675)"},
    {"next working day after 24.12.2025", "DZIENROBOCZY(STOD(\"20251224\"))"},
    {"close", "(ZAMKNIJZBIOR(), Used())"},
};

}  // namespace

int runDemo() {
  // A sample installation of its own, so the demo never touches the caller's files.
  char tmpl[] = "/tmp/lkdemo-XXXXXX";
  const char* root = ::mkdtemp(tmpl);
  if (!root) {
    std::fprintf(stderr, "Error: cannot make a temporary folder\n");
    return 1;
  }
  lk::app::HostSetup setup;
  setup.programFolder = lk::text::utf8ToCp852(root);
  setup.year = 2025;
  lk::app::initHost(setup);
  // The sample installation's definitions: the dictionary, its initial data and the named queries.
  std::error_code copyError;
  std::filesystem::copy(LK_EXAMPLES_INSTALL "/Rdzen", std::string(root) + "/Rdzen",
                        std::filesystem::copy_options::recursive, copyError);

  std::printf("Sample installation in %s\n", root);
  int rc = 0;
  for (const Step& s : kSteps) {
    lk::api::Outcome o = lk::api::evaluate(lk::text::utf8ToCp852(s.expr));
    std::string shown = o.ok ? lk::text::cp852ToUtf8(lk::var2char(o.value)) : "Error: " + lk::text::cp852ToUtf8(o.message);
    std::printf("%-36s %s\n", s.caption, shown.c_str());
    if (!o.ok) {
      rc = 1;
      break;
    }
  }
  lk::api::evaluate("DbCloseAll()");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}

}  // namespace lkhost
