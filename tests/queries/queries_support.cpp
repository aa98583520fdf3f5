/*
 * Builds and tears down the host that the named-query tests run on. Setup points the host at a
 * temporary program folder, writes the fixture query file there and reruns the engine's class
 * initialiser, so a test starts from freshly read queries. Tests then swap the query text or
 * create yearly KLIENT tables through the same expression evaluator. Teardown closes the table
 * contexts first, then undoes the global host state before the base fixture finishes.
 */
#include "queries/queries_support.h"

#include <cstdlib>
#include <fstream>

#include "host/app/settings.h"
#include "host/error/error.h"
#include "host/functions/functions.h"
#include "queries/queries.h"

namespace xqltest {
namespace {

std::string fixtureText() {
  std::ifstream in(std::string(std::getenv("LK_FIXTURES")) + "/queries/Xql.xml", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void QueryTest::SetUp() {
  TableTest::SetUp();
  lk::app::HostSetup h;
  h.programFolder = dir_.path();
  h.year = 2026;
  lk::app::initHost(h);
  std::filesystem::create_directories(dir_ / "Ustawienia");
  lk::app::setSettingsFolder(dir_ / "Ustawienia");
  // While this variable exists the host counts as not interactive; a test that needs questions on
  // screen releases it.
  lk::memvar::setPublic("lNiepowodzenie", Value(false));
  std::filesystem::create_directories(root());
  queryFile(fixtureText());
}

void QueryTest::TearDown() {
  lk::api::evaluate("KontekstZbioru():zamknijWszystkie()");
  lk::setErrorBlock(lk::initialErrorBlock());
  lk::memvar::releasePublic("lNiepowodzenie");
  lk::memvar::setPublic("oSqlManager", Value());
  lk::app::setSettingsFolder("");
  lk::api::evaluate("Set(11, .F.)");
  TableTest::TearDown();
}

void QueryTest::queryFile(const std::string& xml) {
  std::filesystem::path folder = std::filesystem::path(dir_.path()) / "Rdzen" / "Varto" / "Baza danych";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "Xql.xml", std::ios::binary | std::ios::trunc) << xml;
  reload();
}

// Work areas are closed before the initialiser runs, so no result of the former query file stays
// open.
void QueryTest::reload() {
  lk::api::evaluate("DbCloseAll()");
  lk::api::evaluate("KontekstZbioru():zamknijWszystkie()");
  ev("XqlEngine():InitClass()");
}

void QueryTest::customers(int year, const std::vector<Customer>& rows, bool withId) {
  std::filesystem::path folder = root() / std::to_string(year);
  std::filesystem::create_directories(folder);
  std::string file = q((folder / "KLIENT").string());
  std::string fields = R"({{"KOD", "C", 10, 0}, {"NAZWA", "C", 30, 0}, {"SALDO", "N", 10, 2}, {"OD", "D", 8, 0}})";
  // substr(1) drops the outer brace of the array, so the ID column is spliced in ahead of KOD and
  // the final brace still closes the list.
  if (withId) fields = R"({{"ID", "N", 10, 0}, )" + fields.substr(1);
  // Areas left open on the table (kept for the pool) would refuse the new file.
  lk::api::evaluate("KontekstZbioru():zamknijWszystkie()");
  lk::api::evaluate("DbCloseAll()");
  ev("DbCreate(" + file + ", " + fields + ", 'DBFNTX')");
  ev("DbUseArea(.T., 'DBFNTX', " + file + ", 'NOWY', .F.)");
  int id = 101;
  for (const Customer& c : rows) {
    // kod and nazwa go into single-quoted literals, so an apostrophe in them would end the text
    // early.
    std::string set = "DbAppend(), FIELD->KOD := '" + c.kod + "', FIELD->NAZWA := '" + c.nazwa +
                      "', FIELD->SALDO := " + std::to_string(c.saldo) + ", FIELD->OD := STOD('" + c.od + "')";
    if (withId) set += ", FIELD->ID := " + std::to_string(id++);
    ev("(" + set + ")");
  }
  const char* keys[] = {"UPPER(KOD)", "SALDO", "OD"};
  for (int i = 0; i < 3; ++i)
    ev("OrdCreate(" + q((folder / ("KLIENT" + std::to_string(i + 1))).string()) + ", NIL, '" + keys[i] + "')");
  ev("DbCloseArea()");
}

std::vector<std::string> QueryTest::traces() const {
  std::vector<std::string> out;
  for (const std::string& t : hooks_.traces()) out.push_back(lk::text::cp852ToUtf8(t));
  return out;
}

size_t QueryTest::open() const { return lk::queries::openResults(); }

}  // namespace xqltest
