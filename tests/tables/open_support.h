#pragma once
// The fixture of the open and close tests: a sample installation in the
// test's folder (program folder, root and year folders, a small Xdl.xml), a
// fresh pool and registry, and an error block that records what reached it
// and lets the raiser carry on.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "host/memvar/memvar.h"
#include "host/rdd/rdd.h"
#include "tables/tables_support.h"

namespace tablestest {

inline const char* const kSampleXdl = R"(<?xml version="1.0" encoding="UTF-8"?>
<xdl>
  <table name="KLIENT" description="Kontrahenci">
    <structure>
      <column type="C" length="10">KOD</column>
      <column type="C" length="20">NAZWA</column>
      <column type="M">UWAGI</column>
    </structure>
    <index order="1">UPPER(KOD)</index>
    <index order="2">UPPER(NAZWA)</index>
  </table>
  <table name="TOWAR">
    <structure><column type="C" length="10">INDEKS</column><column type="N" length="5">STAN</column></structure>
    <index order="1">INDEKS</index>
  </table>
  <table name="FIRMA" isSingleTable="true">
    <structure><column type="N" length="4">ROK</column><column type="C" length="20">NAZWA</column></structure>
    <index order="1">STR(ROK, 4)</index>
  </table>
  <table name="INWENT"><structure><column type="C" length="5">X</column></structure><index order="1">X</index></table>
  <table name="USTAW"><structure><column type="C" length="5">X</column></structure><index order="1">X</index></table>
  <table name="KONTROLA"><structure><column type="C" length="5">X</column></structure><index order="1">X</index></table>
  <table name="UZYTK" isSingleTable="true"><structure><column type="C" length="10">NAZWA</column></structure><index order="1">NAZWA</index></table>
  <table name="JM" isSingleTable="true"><structure><column type="C" length="6">SYMBOL</column></structure><index order="1">SYMBOL</index></table>
  <table name="DOK" type="R"><structure><column type="N" length="5">NR</column></structure><index order="1">NR</index></table>
</xdl>
)";

class OpenTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    lk::app::HostSetup host;
    host.user = "JAN";
    host.year = 2024;
    host.programFolder = dir.path();
    lk::app::initHost(host);
    lk::core::resetTempFolders();
    for (const char* v : {"oPulaZbiorow", "oOtwartePliki", "xError", "aPlikToTabela", "oXdlEngine"})
      lk::memvar::releasePublic(v);
    ev("PulaZbiorow():InitClass()");
    std::filesystem::create_directories(dir.file("Rdzen/Varto/Baza danych"));
    std::ofstream(dir.file("Rdzen/Varto/Baza danych/Xdl.xml")) << kSampleXdl;
    ev("XdlEngine():Initialize()");
    ev("(CREATEDIR(KatalogKorzenia), CREATEDIR(KatalogDanych), CREATEDIR(KatalogKorzenia + 'Tabele'))");
    ev("M->lNiepowodzenie := .F.");
    ev("(M->aErr := {}, M->oEb := ErrorBlock({|e| AAdd(M->aErr, e:description), NIL}))");
  }
  void TearDown() override {
    ev("ErrorBlock(M->oEb)");
    for (const char* v : {"oPulaZbiorow", "oOtwartePliki", "xError", "aErr", "oEb"}) lk::memvar::releasePublic(v);
    lk::memvar::setPublic("oSqlManager", lk::Value());
    TablesTest::TearDown();
  }
  // Creates a dictionary table under a folder expression ("KatalogDanych", ...), engine of the default.
  void make(const std::string& table, const std::string& folder = "KatalogDanych") {
    ev("XDLCREATE(" + folder + " + '" + table + "', '" + table + "')");
  }
  // The errors that reached the error block since the last call, as UTF-8.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    lk::Value all = ev("M->aErr");
    for (const lk::Value& e : all.arr()->items) out.push_back(utf8(e.str()));
    ev("M->aErr := {}");
    return out;
  }
  // The POSIX path of a file in the year folder.
  std::string yearFile(const std::string& name) const { return dir.file("Dane/2024/" + name); }
  // The current area as "{shared, busy in a pool, orders}".
  std::string state() {
    lk::rdd::WorkArea* a = lk::rdd::currentArea();
    if (!a) return "closed";
    return std::string("{") + (a->shared() ? ".T." : ".F.") + ", " + show("PulaZbiorow():OtwartyWPuli()") + ", " +
           std::to_string(a->orders().count()) + "}";
  }
  // Waits for the temporary-table controller's worker to have handled every closed table.
  void awaitTemporaryDeletes() {
    for (int i = 0; i < 500 && ev("KontrolerPlikowTymczasowych():ilosc()").num() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Writes bytes that no table engine reads as a table.
  static void damage(const std::string& path, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
  }
  // The index phase's trace lines.
  std::vector<std::string> lazyTraces() const {
    std::vector<std::string> out;
    for (const std::string& t : traces())
      if (t.starts_with("LazyIndexes")) out.push_back(t);
    return out;
  }
  long hookCount(const std::string& hook) const {
    std::vector<std::string> all = hooks();
    return std::count(all.begin(), all.end(), hook);
  }
  int poolSize() { return int(ev("Len(oPulaZbiorow:aPula)").num()); }
  int registered() { return int(ev("Len(oOtwartePliki:aPliki)").num()); }
};

}  // namespace tablestest
