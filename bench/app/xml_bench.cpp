// Reading a dictionary file of 2,000 tables (about 100,000 elements) the way
// the dictionary reader does: load, then every table's attributes, columns and
// indexes. Through the C++ face, and through the messages for comparison.
// items_per_second is elements read per second. Each iteration frees the
// previous iteration's document only after loading its own, so every one runs
// on memory the process already holds (a process's first load also pays for
// fresh pages).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api/api.h"
#include "host/app/app.h"
#include "host/app/xml.h"
#include "host/object/object.h"
#include "host/text/text.h"

namespace {

using lk::Value;
namespace xml = lk::app::xml;

constexpr int kTables = 2000;
constexpr int kColumns = 40;
constexpr int kIndexes = 3;
// table, structure, data, the columns, and each index with its dbf and sql.
constexpr int kElementsPerTable = 3 + kColumns + 3 * kIndexes;

// The file, written once, removed at exit (the name is never destroyed, so the
// exit handler can still read it).
const std::string& dictionary() {
  static const std::string& path = *new std::string([] {
    std::string p = "/tmp/lk_xml_bench_" + std::to_string(::getpid()) + ".xml";
    std::ofstream out(p, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdl>\n";
    for (int t = 0; t < kTables; ++t) {
      out << "  <table name=\"T" << t << "\" description=\"Zbiór księgowań " << t
          << "\" type=\"DBF\" isSingleTable=\"false\" isServerTable=\"true\">\n"
          << "    <structure extends=\"BAZA\">\n";
      for (int c = 0; c < kColumns; ++c)
        out << "      <column type=\"N\" length=\"12\" precision=\"2\" description=\"Kwota źródłowa " << c
            << "\" tag=\"price\">POLE" << c << "</column>\n";
      out << "    </structure>\n    <data provider=\"\" load=\"false\"/>\n";
      for (int i = 0; i < kIndexes; ++i)
        out << "    <index order=\"" << i + 1 << "\">\n      <dbf>UPPER(POLE" << i << ")</dbf>\n"
            << "      <sql createIndex=\"false\">POLE" << i << "</sql>\n    </index>\n";
      out << "  </table>\n";
    }
    out << "</xdl>\n";
    return p;
  }());
  static const bool removed = std::atexit([] { std::remove(path.c_str()); }) == 0;
  (void)removed;
  return path;
}

void LoadOnly(benchmark::State& state) {
  const std::string& path = dictionary();
  xml::Document previous;
  for (auto _ : state) {
    xml::Document d;
    if (!d.load(path)) state.SkipWithError(d.error().c_str());
    previous = std::move(d);
  }
  state.SetItemsProcessed(state.iterations() * kTables * kElementsPerTable);
}

void LoadAndReadThroughNodes(benchmark::State& state) {
  const std::string& path = dictionary();
  xml::Document previous;
  for (auto _ : state) {
    xml::Document d;
    if (!d.load(path)) state.SkipWithError(d.error().c_str());
    size_t bytes = 0;
    for (const xml::Node& t : d.select("/xdl/table")) {
      for (const char* a : {"name", "description", "type", "isSingleTable", "isServerTable"}) bytes += t.attribute(a).size();
      for (const char* p : {"/structure/@extends", "/data/@provider", "/data/@load"}) bytes += t.selectValue(p).size();
      for (const xml::Node& c : t.select("/structure/column")) {
        bytes += c.value().size();
        for (const char* a : {"type", "length", "precision", "description", "tag"}) bytes += c.attribute(a).size();
      }
      for (const xml::Node& i : t.select("/index")) {
        bytes += i.value().size() + i.attribute("order").size();
        for (const xml::Node& k : i.children()) bytes += k.value().size() + k.attribute("createIndex").size();
      }
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["bytes"] = double(bytes);
    previous = std::move(d);
  }
  state.SetItemsProcessed(state.iterations() * kTables * kElementsPerTable);
}

void LoadAndReadThroughMessages(benchmark::State& state) {
  lk::api::initialise();
  lk::app::registerApp();
  Value path(dictionary());
  Value docClass = lk::classObject("XMLDocument");
  auto text = [](const Value& e, const char* msg, const char* arg) { return lk::send(e, msg, {Value(arg)}).str().size(); };
  Value previous;
  for (auto _ : state) {
    Value doc = lk::send(docClass, "new");
    if (!lk::send(doc, "load", {path}).logicOr(false)) state.SkipWithError(lk::send(doc, "lastError").str().c_str());
    size_t bytes = 0;
    // Each list is held in a variable: a range over a temporary's array would outlive it.
    auto list = [](const Value& e, const char* msg, const char* path = nullptr) {
      return path ? lk::send(e, msg, {Value(path)}) : lk::send(e, msg);
    };
    Value tables = list(doc, "select", "/xdl/table");
    for (const Value& t : tables.arr()->items) {
      for (const char* a : {"name", "description", "type", "isSingleTable", "isServerTable"}) bytes += text(t, "getAtribute", a);
      for (const char* p : {"/structure/@extends", "/data/@provider", "/data/@load"}) bytes += text(t, "selectValue", p);
      Value columns = list(t, "select", "/structure/column");
      for (const Value& c : columns.arr()->items) {
        bytes += lk::send(c, "getValue").str().size();
        for (const char* a : {"type", "length", "precision", "description", "tag"}) bytes += text(c, "getAtribute", a);
      }
      Value indexes = list(t, "select", "/index");
      for (const Value& i : indexes.arr()->items) {
        bytes += lk::send(i, "getValue").str().size() + text(i, "getAtribute", "order");
        Value keys = list(i, "getChildList");
        for (const Value& k : keys.arr()->items)
          bytes += lk::send(k, "getValue").str().size() + text(k, "getAtribute", "createIndex");
      }
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["bytes"] = double(bytes);
    previous = doc;
  }
  state.SetItemsProcessed(state.iterations() * kTables * kElementsPerTable);
}

BENCHMARK(LoadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadAndReadThroughNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadAndReadThroughMessages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
