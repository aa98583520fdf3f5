#pragma once
// What the session tests share: the private driver registry, the runtime, and
// expressions evaluated as the manager would send them.

#include <gtest/gtest.h>

#include <string>

#include "api/api.h"
#include "host/memvar/memvar.h"
#include "host/rdd/rdd.h"
#include "host/sql/sql.h"
#include "host/text/text.h"
#include "host/value/value.h"
#include "sql/odbc_env.h"

namespace sqltest {

class SqlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    odbcFolder();
    lk::api::initialise();
  }
  void TearDown() override { lk::rdd::closeAllAreas(); }

  // Evaluates an expression (code page 852) that must succeed.
  static lk::Value ev(std::string_view text) {
    lk::api::Outcome o = lk::api::evaluate(text);
    EXPECT_TRUE(o.ok) << lk::text::cp852ToUtf8(text) << ": " << o.message;
    return o.value;
  }
  // Evaluates an expression that must fail; gives the error's description.
  static std::string failure(std::string_view text) {
    lk::api::Outcome o = lk::api::evaluate(text);
    EXPECT_FALSE(o.ok) << lk::text::cp852ToUtf8(text);
    return o.message;
  }
  static void set(const std::string& name, lk::Value v) { lk::memvar::assign(name, std::move(v)); }
  // A session on a database file of the test folder, kept in M->name.
  static void connect(const std::string& name, const std::string& file) {
    set("c" + name, lk::Value(sqliteConnection(file)));
    ev("M->" + name + " := DACSESSION():new(M->c" + name + ")");
    ASSERT_TRUE(ev(name + ":isConnected()").logicOr(false)) << ev(name + ":getLastMessage()").strOr("");
  }
};

}  // namespace sqltest
