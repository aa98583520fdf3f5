#pragma once
// The fixture of the named-query tests: a program folder of the test's own
// with the test query file, the host set up over it (not interactive, year
// 2026), the hooks recorded, and the engine's class initialiser run afresh.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/memvar/memvar.h"
#include "host/text/text.h"
#include "rdd/rdd_support.h"

namespace xqltest {

using lk::Value;
using rddtest::ev;
using rddtest::failure;
using rddtest::show;

// One customer of the test tables.
struct Customer {
  std::string kod;
  std::string nazwa;
  double saldo = 0;
  std::string od;  // YYYYMMDD
};

class QueryTest : public rddtest::TableTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The program folder's query file: the fixture, or the text given; then the
  // class initialiser runs again.
  void queryFile(const std::string& xml);
  void reload();
  // KatalogKorzenia's POSIX folder.
  std::filesystem::path root() const { return dir_ / "Dane"; }
  // KLIENT in the year's folder: KOD C10, NAZWA C30, SALDO N10.2, OD D (and
  // ID N10 first, numbered from 101, when withId), indexed in KLIENT1..3.ntx
  // on UPPER(KOD), SALDO and OD. Every work area is closed first.
  void customers(int year, const std::vector<Customer>& rows, bool withId = false);
  // The trace lines, as UTF-8.
  std::vector<std::string> traces() const;
  // How many results the engine holds open.
  size_t open() const;

  lk::app::Recording hooks_;
};

}  // namespace xqltest
