#pragma once
// A session that answers like SQL Server where SQLite cannot, in front of a
// real SQLite connection: the probe of a table, a CREATE script (which makes
// the table in SQLite from a schema of the caller's), TRUNCATE, the catalogue's
// index lookup, the ALTER and index statements. Everything else runs on SQLite.
// The emulated server keeps which tables exist and the columns it reports for
// each. For the tests and the benchmarks alike.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/sql/sql.h"

namespace sqltest {

using lk::Value;
using lk::sql::ColumnDesc;
using lk::sql::ResultSet;
using lk::sql::SqlError;

// What the emulated SQL Server knows, shared by every connection of a test.
struct Server {
  std::map<std::string, std::vector<ColumnDesc>> live;     // the tables that exist, with their columns
  std::map<std::string, std::vector<ColumnDesc>> created;  // the columns a CREATE script gives a table
  std::map<std::string, std::string> sqlite;               // the SQLite schema a CREATE script makes
};

// In front of SQLite, behind the scripted connection (whose scripted answers
// and errors come first).
class ServerLike final : public lk::sql::Connection {
 public:
  ServerLike(std::unique_ptr<lk::sql::Connection> behind, std::shared_ptr<Server> server)
      : behind_(std::move(behind)), server_(std::move(server)) {}
  bool connected() const override { return behind_->connected(); }
  std::string dbms() const override { return behind_->dbms(); }
  std::vector<ResultSet> run(const std::string& sql, const std::vector<Value>& params) override {
    if (std::string t = between(sql, "SELECT TOP 1 * FROM [", "]"); !t.empty()) {
      auto it = server_->live.find(t);
      if (it == server_->live.end()) throw SqlError{"42S02", 208, "Invalid object name '" + t + "'."};
      ResultSet rs;
      rs.columns = it->second;
      return {rs};
    }
    if (std::string t = between(sql, "CREATE TABLE [dbo].[", "]"); !t.empty()) {
      if (auto it = server_->sqlite.find(t); it != server_->sqlite.end()) behind_->run(it->second, {});
      server_->live[t] = server_->created[t];
      return {ResultSet{}};
    }
    if (sql.rfind("TRUNCATE TABLE ", 0) == 0) return behind_->run("DELETE FROM " + sql.substr(15), params);
    if (sql.find("AS IX_DEF") != std::string::npos) {
      ResultSet rs;
      rs.columns = {{"IX_DEF", lk::sql::kSqlChar, 255, 0}};
      rs.rows = {{Value()}};
      return {rs};
    }
    if (sql.rfind("ALTER TABLE", 0) == 0 || sql.rfind("IF EXISTS", 0) == 0 || sql.rfind("CREATE NONCLUSTERED", 0) == 0)
      return {ResultSet{}};
    return behind_->run(sql, params);
  }
  void setAutocommit(bool on) override { behind_->setAutocommit(on); }
  void endTransaction(bool commit) override { behind_->endTransaction(commit); }
  void disconnect() override { behind_->disconnect(); }

 private:
  static std::string between(const std::string& s, const std::string& open, const std::string& close) {
    size_t at = s.find(open);
    if (at == std::string::npos) return "";
    at += open.size();
    size_t end = s.find(close, at);
    return end == std::string::npos ? "" : s.substr(at, end - at);
  }
  std::unique_ptr<lk::sql::Connection> behind_;
  std::shared_ptr<Server> server_;
};

}  // namespace sqltest
