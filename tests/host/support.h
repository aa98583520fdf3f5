#pragma once
// Shared helpers for the runtime tests: evaluate a text and catch what reached the boundary.

#include <gtest/gtest.h>

#include <string>

#include "api/api.h"
#include "host/builtins/builtins.h"
#include "host/error/error.h"
#include "host/text/text.h"

namespace lktest {

// Evaluates a UTF-8 expression text; the result must be ok.
inline lk::Value eval(const std::string& utf8) {
  lk::api::Outcome o = lk::api::evaluate(lk::text::utf8ToCp852(utf8));
  EXPECT_TRUE(o.ok) << utf8 << ": " << lk::text::cp852ToUtf8(o.message);
  return o.value;
}

// The display text of an expression's value, as UTF-8.
inline std::string show(const std::string& utf8) { return lk::text::cp852ToUtf8(lk::var2char(eval(utf8))); }

// The description of the error that an expression raised to the boundary ("" when none).
inline std::string failure(const std::string& utf8) {
  lk::api::Outcome o = lk::api::evaluate(lk::text::utf8ToCp852(utf8));
  return o.ok ? std::string() : lk::text::cp852ToUtf8(o.message);
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { lk::api::initialise(); }
};

}  // namespace lktest
