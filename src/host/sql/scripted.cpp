/*
 * Stands in for a database session in tests by logging what it is asked to do and replaying
 * scripted outcomes. Calls without a scripted outcome go on to the connection behind it, if there
 * is one.
 */
#include "host/sql/sql.h"

namespace lk::sql {

std::vector<ResultSet> ScriptedConnection::run(const std::string& ansiSql, const std::vector<Value>& params) {
  if (!connected_) throw SqlError{"08003", 0, "the session is not connected"};
  // Logged before any matching, so refused statements show up too. Errors are tried before
  // answers: a text matching both throws.
  script->sent.push_back({ansiSql, params});
  for (const auto& [fragment, error] : script->errors)
    if (ansiSql.find(fragment) != std::string::npos) throw error;
  for (const auto& [fragment, results] : script->answers)
    if (ansiSql.find(fragment) != std::string::npos) return results;
  if (behind_) return behind_->run(ansiSql, params);
  return {ResultSet{}};
}

void ScriptedConnection::setAutocommit(bool on) {
  if (!on) script->transactions.push_back("BEGIN");
  if (behind_) behind_->setAutocommit(on);
}

void ScriptedConnection::endTransaction(bool commit) {
  script->transactions.push_back(commit ? "COMMIT" : "ROLLBACK");
  if (script->failEnd) {
    // Copied and cleared before the throw, so a retry gets through.
    SqlError e = *script->failEnd;
    script->failEnd.reset();
    throw e;
  }
  if (behind_) behind_->endTransaction(commit);
}

void ScriptedConnection::disconnect() {
  connected_ = false;
  if (behind_) behind_->disconnect();
}

}  // namespace lk::sql
