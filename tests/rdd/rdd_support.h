#pragma once
// Helpers for the table tests: a temporary folder, expressions evaluated at
// the host boundary, and raw file access.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/api.h"
#include "host/builtins/builtins.h"
#include "host/rdd/rdd.h"
#include "host/support.h"
#include "host/text/text.h"
#include "rdd/temp_dir.h"

namespace rddtest {

// Evaluates a UTF-8 expression text; the result must be ok.
inline constexpr auto ev = lktest::eval;

// A value as text, arrays element by element with texts unquoted: {a, 1, {b}}.
inline std::string render(const lk::Value& v) {
  if (!v.isArray()) return lk::text::cp852ToUtf8(lk::var2char(v));
  std::string out = "{";
  for (size_t i = 0; i < v.arr()->size(); ++i) out += (i ? ", " : "") + render(v.arr()->items[i]);
  return out + "}";
}

// The display text of an expression's value, as UTF-8.
inline std::string show(const std::string& utf8) { return render(ev(utf8)); }

// The description of the error an expression raised ("" when none).
inline constexpr auto failure = lktest::failure;

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every test starts with no table open and the default engine DBFNTX.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lk::api::initialise();
    lk::api::evaluate("DbCloseAll()");
    lk::api::evaluate("DbeSetDefault(\"DBFNTX\")");
    lk::api::evaluate("Set(11, .F.)");
  }
  void TearDown() override { lk::api::evaluate("DbCloseAll()"); }

  // Quotes a path as an expression literal.
  static std::string q(const std::string& s) { return "\"" + s + "\""; }

  TempDir dir_;
};

}  // namespace rddtest
