// A result set as a work area (engine ODBCDBE): the rows held in memory, and
// the one record with pending changes written back on the area's session.

#include <algorithm>

#include "host/error/error.h"
#include "host/rdd/area/rdd_error.h"
#include "host/rdd/rdd.h"
#include "host/sql/internal.h"
#include "host/text/text.h"

namespace lk::sql {

namespace {

// Field changes, appends and deletions touch the row in memory first and are noted in one pending
// entry; moving, committing, unlocking or closing turns that entry into an INSERT, UPDATE or
// DELETE. The write goes through Session::execute, which first makes the session's other areas
// write theirs. An area stands in its session's reader list as a plain pointer from construction
// until it is closed or destroyed. Record numbers and field positions count from 1, and a number
// one past the last row means end of file.
const std::string kEngine = "ODBCDBE";

// What a field reads as at end of file: an N field with 2 decimals gives a zero that keeps 2
// decimals, and a C field of length 10 gives ten spaces.
Value blank(const rdd::FieldInfo& f) {
  switch (f.type) {
    case 'C': return Value(std::string(size_t(f.len), ' '));
    case 'N':
    case 'I': return Value::number(0, f.dec);
    case 'D': return Value(Date{});
    case 'L': return Value(false);
    default: return Value("");
  }
}

std::string bracket(const std::string& name) { return "[" + name + "]"; }

}  // namespace

class ResultArea final : public rdd::WorkArea {
 public:
  ResultArea(std::shared_ptr<Session> session, std::string text, ResultSet rs)
      : session_(std::move(session)),
        text_(std::move(text)),
        columns_(std::move(rs.columns)),
        rows_(std::move(rs.rows)),
        orders_(rdd::makeNoOrders(kEngine)) {
    // fieldOf upper-cases the names, and fieldPos relies on that when it compares them with its
    // upper-cased argument.
    for (const ColumnDesc& c : columns_) fields_.push_back(fieldOf(c));
    deleted_.assign(rows_.size(), false);
    // Needs fields_ filled. The ID is what UPDATE and DELETE find their row by; at 0 there is
    // none, and only appended rows can be written.
    idPos_ = fieldPos("ID");
    // The one table every column comes from; none when they differ or a column is computed.
    for (const ColumnDesc& c : columns_) {
      // Base tables A, A, B stop at the third column with table_ cleared, and writable() then
      // refuses changes to the result.
      if (c.baseTable.empty() || (!table_.empty() && c.baseTable != table_)) {
        table_.clear();
        break;
      }
      table_ = c.baseTable;
    }
    // The session holds a plain pointer, so detach() has to take it out again before this object
    // goes.
    session_->readers.push_back(this);
  }
  ~ResultArea() override { detach(); }

  // --- Movement: leaving a record writes it.
  void goTo(uint32_t n) override {
    writePending();
    bof_ = false;
    // With 3 rows, both goTo(0) and goTo(9) give record 4, which is end of file.
    recno_ = n >= 1 && n <= rows_.size() ? n : uint32_t(rows_.size() + 1);
  }
  // Top, bottom and skips pass over rows the filter or SET DELETED hides, as
  // a table's do; DbGoto stands on any row.
  void goTop() override {
    writePending();
    bof_ = false;
    for (uint32_t r = 1; r <= rows_.size(); ++r)
      if (standOn(r)) return;
    // Nothing visible: the number past the last row reports Eof and the flag reports Bof, as for
    // an empty table.
    recno_ = uint32_t(rows_.size() + 1);
    bof_ = true;
  }
  void goBottom() override {
    writePending();
    bof_ = false;
    // r is unsigned, so the test must stay r >= 1: the loop stops at 0 and never wraps round.
    for (uint32_t r = uint32_t(rows_.size()); r >= 1; --r)
      if (standOn(r)) return;
    recno_ = uint32_t(rows_.size() + 1);
    bof_ = true;
  }
  void skip(long n) override {
    writePending();
    // A skip of 0 writes the record but leaves the position and the Bof state alone.
    if (n == 0) return;
    bof_ = false;
    if (n > 0) {
      for (long i = 0; i < n && !eof(); ++i) {
        // standOn moves recno_ as it tests, so each turn starts from the row last landed on: from
        // 4 with 5 hidden, one skip lands on 6.
        uint32_t r = recno_ + 1;
        while (r <= rows_.size() && !standOn(r)) ++r;
        // The last row tested may have been a hidden one, where recno_ still stands; end of file
        // has to be set explicitly.
        if (r > rows_.size()) recno_ = uint32_t(rows_.size() + 1);
      }
      return;
    }
    for (long i = 0; i < -n; ++i) {
      // From end of file the first step back is to the last row, whatever recno_ was.
      uint32_t r = eof() ? uint32_t(rows_.size()) : recno_ - 1;
      while (r >= 1 && !standOn(r)) --r;
      if (r < 1) {
        // Before the first visible row: stand on it with Bof set.
        goTop();
        // Set after goTop, which clears the flag when it finds a visible row.
        bof_ = true;
        return;
      }
    }
  }
  void seek(const Value&, bool, bool) override { rdd::fail(kErrUnsupported, "a result set has no orders to seek in"); }
  bool bof() const override { return bof_ || rows_.empty(); }
  // With no rows recno_ is at least 1 and so past 0: an empty result is at end of file from the
  // start.
  bool eof() const override { return recno_ > rows_.size(); }
  uint32_t recNo() const override { return recno_; }

  // --- Data.
  const std::vector<rdd::FieldInfo>& fields() const override { return fields_; }
  int fieldPos(std::string_view name) const override {
    std::string n = upperName(text::trim(name));
    for (size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].name == n) return int(i + 1);
    return 0;
  }
  Value getValue(int pos) override {
    if (pos < 1 || pos > int(fields_.size())) return Value();
    if (eof()) return blank(fields_[size_t(pos - 1)]);
    return rows_[recno_ - 1][size_t(pos - 1)];
  }
  void putValue(int pos, const Value& v) override {
    if (pos < 1 || pos > int(fields_.size()) || eof()) return;
    writable("changed");
    // Only one record can be pending, so another record's changes are sent before this row is
    // touched.
    if (!isPending(recno_)) writePending();
    // A row still waiting for its INSERT needs no ID yet; any other row could not be named in an
    // UPDATE.
    if (!pending_.appended && currentId().isNil())
      rdd::fail(kErrUnsupported, "a record without an ID cannot be changed");
    pending_.recno = recno_;
    // The list stays empty until a first field is put; send() takes an empty list to mean that
    // there is nothing to update.
    pending_.changed.resize(fields_.size());
    pending_.changed[size_t(pos - 1)] = true;
    rows_[recno_ - 1][size_t(pos - 1)] = v;
  }
  void append(bool) override {
    writable("appended to");
    writePending();
    rows_.emplace_back(fields_.size());
    deleted_.push_back(false);
    bof_ = false;
    recno_ = uint32_t(rows_.size());
    pending_ = {};
    pending_.recno = recno_;
    pending_.appended = true;
  }
  void deleteRecord() override {
    if (eof() || deleted_[recno_ - 1]) return;
    writable("deleted from");
    // An appended row that was not sent yet has no ID, but its INSERT will fetch one for the
    // DELETE that follows, so only the ID column itself is required.
    bool appended = isPending(recno_) && pending_.appended;
    if (!idPos_ || (!appended && currentId().isNil()))
      rdd::fail(kErrUnsupported, "a record without an ID cannot be deleted");
    if (!isPending(recno_)) writePending();
    pending_.recno = recno_;
    // Field changes already pending stay in the entry: send() leaves out their UPDATE while this
    // is set, and recall() brings them back into play.
    pending_.deleting = true;
    deleted_[recno_ - 1] = true;
  }
  void recall() override {
    if (eof() || !deleted_[recno_ - 1]) return;
    // Once the DELETE has been sent the pending entry is gone, and there is nothing left to take
    // back.
    if (!isPending(recno_) || !pending_.deleting)
      rdd::fail(kErrUnsupported, "the record has been deleted on the server");
    pending_.deleting = false;
    deleted_[recno_ - 1] = false;
  }
  bool deleted() override { return !eof() && deleted_[recno_ - 1]; }
  uint32_t recCount() override { return uint32_t(rows_.size()); }
  void pack() override { rdd::fail(kErrUnsupported, "a result set is not packed"); }
  void zap() override { rdd::fail(kErrUnsupported, "a result set is not zapped"); }
  void flush() override { writePending(); }
  void commit() override { writePending(); }

  rdd::OrderComponent& orders() override { return *orders_; }

  // --- Locks: a result set has none, so every lock is granted (a caller that
  // retries until it locks must not wait for ever); unlocking writes the record.
  bool lockRecord(uint32_t) override { return true; }
  void unlockRecord(uint32_t) override { writePending(); }
  void unlockAll() override { writePending(); }
  bool lockFile() override { return true; }
  bool fileLocked() const override { return false; }
  std::vector<uint32_t> lockedRecords() const override { return {}; }
  bool shared() const override { return true; }
  bool readOnly() const override { return false; }

  Value info(int item) override {
    switch (item) {
      case rdd::kInfoFileName: return Value(text_);
      case rdd::kInfoAlias: return Value(alias);
      case rdd::kInfoTableName: return Value("");
      case rdd::kInfoEngine: return Value(kEngine);
      case rdd::kInfoSqlText: return Value(text_);
    }
    return Value();
  }
  const std::string& engineName() const override { return kEngine; }
  void close() override {
    // A guard, because writePending may throw: the area must leave the session's list in that case
    // too.
    struct Detach {
      ResultArea* a;
      ~Detach() { a->detach(); }
    } d{this};
    writePending();
  }

  // Called by the session before another statement runs on it.
  void writePending() {
    if (!pending_.recno) return;
    Pending p = std::move(pending_);
    // The move copies recno and the flags without clearing them, so the reset is needed. It comes
    // before the send because the send can lead back here: area A's statement flushes area B,
    // whose own statement flushes A, which must then find nothing pending.
    pending_ = {};
    try {
      send(p);
    } catch (const SqlError& e) {
      // The operation names the statement the server refused.
      raiseSql(e, sending_);
    }
  }

 private:
  // visible() takes no row number, so the record is made current first; it stays current even when
  // the answer is false.
  bool standOn(uint32_t r) {
    recno_ = r;
    return visible();
  }
  struct Pending {
    uint32_t recno = 0;  // 0: nothing pending
    bool appended = false;
    bool deleting = false;
    std::vector<bool> changed;
  };

  // Runs from close() and again from the destructor; the empty session_ makes the second run do
  // nothing.
  void detach() {
    if (!session_) return;
    auto& r = session_->readers;
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
    session_.reset();
  }
  bool isPending(uint32_t recno) const { return pending_.recno == recno; }
  void writable(const char* what) {
    if (table_.empty())
      rdd::fail(kErrReadOnly, std::string("the result has no single base table: it cannot be ") + what);
  }
  Value currentId() const { return idPos_ ? rows_[recno_ - 1][size_t(idPos_ - 1)] : Value(); }
  // The base table's own name is preferred: for SELECT NAME AS N the statement must say [NAME],
  // not [N].
  std::string column(size_t i) const {
    return bracket(columns_[i].baseColumn.empty() ? columns_[i].name : columns_[i].baseColumn);
  }
  std::vector<ResultSet> run(const std::string& sql852, const std::vector<Value>& params) {
    // Noted before anything can throw, since writePending names this statement when it raises the
    // error.
    sending_ = sql852;
    if (!session_) throw SqlError{"08003", 0, "the result's session has ended"};
    return session_->execute(text::cp852ToAnsi(sql852), params, this);
  }

  void send(const Pending& p) {
    std::vector<Value>& row = rows_[p.recno - 1];
    std::string table = bracket(table_);
    bool sqlite = session_ && session_->conn && session_->conn->dbms().find("SQLite") != std::string::npos;
    if (p.appended) {
      std::string names, marks;
      std::vector<Value> params;
      for (size_t i = 0; i < p.changed.size(); ++i) {
        // The server gives the ID, so a value put into that field is not sent.
        if (!p.changed[i] || int(i + 1) == idPos_) continue;
        names += (names.empty() ? "" : ", ") + column(i);
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(row[i]);
      }
      // SQL Server hands the new ID back from the INSERT itself; SQLite is asked after it.
      std::string returning = idPos_ && !sqlite ? " OUTPUT INSERTED." + column(size_t(idPos_ - 1)) : "";
      // With A and B changed this gives INSERT INTO [T] ([A], [B]) OUTPUT INSERTED.[ID] VALUES (?,
      // ?). A row appended without any change takes the DEFAULT VALUES form, as an empty column
      // list is not valid SQL.
      std::string sql = names.empty()
                            ? "INSERT INTO " + table + returning + " DEFAULT VALUES"
                            : "INSERT INTO " + table + " (" + names + ")" + returning + " VALUES (" + marks + ")";
      std::vector<ResultSet> rs = run(sql, params);
      if (idPos_) {
        if (sqlite) rs = run("SELECT last_insert_rowid()", {});
        // A statement may give several results, some without rows; the first value found is the
        // new ID, and later writes of this row depend on it.
        for (const ResultSet& r : rs)
          if (!r.rows.empty() && !r.rows[0].empty()) {
            row[size_t(idPos_ - 1)] = Value::number(r.rows[0][0].numOr(0), 0);
            break;
          }
      }
    } else if (!p.changed.empty() && !p.deleting) {
      std::string sets;
      std::vector<Value> params;
      for (size_t i = 0; i < p.changed.size(); ++i) {
        if (!p.changed[i]) continue;
        sets += (sets.empty() ? "" : ", ") + column(i) + " = ?";
        params.push_back(row[i]);
      }
      // Last, because the marker in WHERE follows those in SET.
      params.push_back(row[size_t(idPos_ - 1)]);
      run("UPDATE " + table + " SET " + sets + " WHERE " + column(size_t(idPos_ - 1)) + " = ?", params);
    }
    if (p.deleting) {
      // Read only now, so that a row inserted just above is deleted by the ID it has received.
      Value id = row[size_t(idPos_ - 1)];
      if (!id.isNil()) run("DELETE FROM " + table + " WHERE " + column(size_t(idPos_ - 1)) + " = ?", {id});
    }
  }

  std::shared_ptr<Session> session_;
  std::string text_;
  std::vector<ColumnDesc> columns_;
  std::vector<std::vector<Value>> rows_;
  std::vector<rdd::FieldInfo> fields_;
  std::vector<bool> deleted_;
  std::unique_ptr<rdd::OrderComponent> orders_;
  std::string table_;
  int idPos_ = 0;
  uint32_t recno_ = 1;
  bool bof_ = false;
  Pending pending_;
  std::string sending_;  // the write-back statement under way
};

void Session::flushReaders(ResultArea* except) {
  // A copy: writing may close nothing, but an error block may.
  std::vector<ResultArea*> list = readers;
  // Only the pointer is compared with the current list before use, so an area closed by an earlier
  // turn is not touched.
  for (ResultArea* a : list)
    if (a != except && std::find(readers.begin(), readers.end(), a) != readers.end()) a->writePending();
}

std::vector<ResultSet> Session::execute(const std::string& ansiSql, const std::vector<Value>& params,
                                        ResultArea* self) {
  // Comes before the connection test and the run, so the statement sees the other areas' changes;
  // self is left out because it is the one sending.
  flushReaders(self);
  if (!connected()) throw SqlError{"08003", 0, "the session is not connected"};
  return conn->run(ansiSql, params);
}

int openResultArea(std::shared_ptr<Session> session, std::string text, ResultSet rs) {
  registerOdbcEngine();
  int n = rdd::currentAreaNumber();
  auto area = std::make_unique<ResultArea>(std::move(session), std::move(text), std::move(rs));
  std::string alias = "SQL" + std::to_string(n);
  // In area 3 the alias is SQL3, or SQL3_1, SQL3_2 and so on while the name is taken.
  for (int k = 1; rdd::areaOfAlias(alias); ++k) alias = "SQL" + std::to_string(n) + "_" + std::to_string(k);
  return rdd::addArea(std::move(area), Value(alias));
}

void registerOdbcEngine() {
  // Called for each result opened, so a second registration has to be a no-op.
  if (rdd::findEngine(kEngine)) return;
  rdd::Engine e;
  e.name = kEngine;
  // The engine is registered by name only: its areas come from openResultArea, and opening by the
  // usual route raises an error.
  e.open = [](const rdd::OpenRequest&) -> std::unique_ptr<rdd::WorkArea> {
    rdd::fail(kErrOpen, "a result set opens through SQLSTMTEXEC with a session");
  };
  e.create = [](const rdd::CreateRequest&) { rdd::fail(kErrCreate, "a result set is not created"); };
  rdd::registerEngine(std::move(e));
}

}  // namespace lk::sql
