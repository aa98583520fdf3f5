#pragma once
// Helpers for the core utility tests: texts written in UTF-8, calls by name that
// report what reached the host's boundary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api.h"
#include "core/core.h"
#include "host/support.h"
#include "host/text/text.h"
#include "host/value/compare.h"

namespace coretest {

using lk::Value;

// A code page 852 text from a UTF-8 literal.
inline Value t(const std::string& utf8) { return Value(lk::text::utf8ToCp852(utf8)); }
inline std::string u8(const Value& v) { return lk::text::cp852ToUtf8(v.isChar() ? v.str() : lk::var2char(v)); }

// Calls an exported function by name the way the host does.
inline lk::api::Outcome callByName(const std::string& name, std::vector<Value> args) {
  return lk::api::call(name, std::move(args));
}

// Same type and ==, with a readable failure.
inline ::testing::AssertionResult same(const Value& got, const Value& want) {
  if (got.kind() == want.kind() && lk::exactEquals(got, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << u8(got) << " (" << got.valtype() << "), want " << u8(want) << " ("
                                       << want.valtype() << ")";
}

// A call by name and the value it must give.
struct Case {
  const char* fn;
  std::vector<Value> args;
  Value want;
};

// Runs each call; a number must come back equal as a double and with the
// decimals it is shown with, anything else of the same type and exactly equal.
inline void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    lk::api::Outcome o = callByName(c.fn, c.args);
    ASSERT_TRUE(o.ok) << c.fn << ": " << o.message;
    std::string shown;
    for (const Value& a : c.args) shown += "[" + u8(a) + "]";
    if (c.want.isNum()) {
      ASSERT_TRUE(o.value.isNum()) << c.fn << shown;
      EXPECT_DOUBLE_EQ(o.value.num(), c.want.num()) << c.fn << shown;
      EXPECT_EQ(o.value.dec(), c.want.dec()) << c.fn << shown << ": decimals of " << u8(o.value);
    } else {
      EXPECT_TRUE(same(o.value, c.want)) << c.fn << shown;
    }
  }
}

class CoreTest : public lktest::RuntimeTest {};

}  // namespace coretest
