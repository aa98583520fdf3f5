/*
 * Serves query results held in memory as work areas of an engine named SQLMEM. defineSqlResult
 * registers the engine on its first call and stores a result under the select text; opening a
 * table whose name is that same text finds the result and wraps it in a SqlArea. Areas opened on
 * one result share its rows, defaults and refusal counters, while position and deletion marks
 * belong to each area. The result must be defined before the open, which otherwise fails.
 */
#include "tables/sql_area.h"

#include <map>
#include <mutex>

#include "host/functions/functions.h"
#include "host/rdd/area/rdd_error.h"
#include "host/value/raise.h"

namespace tablestest {

using lk::Value;
using lk::rdd::FieldInfo;

namespace {

std::map<std::string, std::shared_ptr<SqlResult>>& results() {
  static std::map<std::string, std::shared_ptr<SqlResult>> r;
  return r;
}

// Stands in for a field at end of file and for a new row's missing defaults. A C field keeps its
// full width, so length 5 gives five spaces; types not listed give an empty string.
Value blank(const FieldInfo& f) {
  switch (f.type) {
    case 'C': return Value(std::string(size_t(f.len), ' '));
    case 'N':
    case 'I': return Value::number(0, f.dec);
    case 'D': return Value(lk::Date{});
    case 'L': return Value(false);
    default: return Value("");
  }
}

// The result has no key numbers, though it is "ordered".
class ResultOrder final : public lk::rdd::OrderComponent {
 public:
  void listAdd(const std::string&) override { lk::rdd::fail(lk::kErrUnsupported, "no index files for a result"); }
  void listClear() override {}
  void create(const lk::rdd::OrderSpec&) override { lk::rdd::fail(lk::kErrUnsupported, "no orders for a result"); }
  int count() const override { return 1; }
  int focus() const override { return 1; }
  int setFocus(const Value&) override { return 1; }
  Value orderInfo(lk::rdd::OrderItem, const Value&) override { return Value(""); }
  // Zero stands for no record in all four moves. SqlArea moves by row number and does not ask the
  // order.
  uint32_t first() override { return 0; }
  uint32_t last() override { return 0; }
  uint32_t next(uint32_t) override { return 0; }
  uint32_t prev(uint32_t) override { return 0; }
  lk::rdd::OrderSeekResult seek(const Value&, bool, bool, const lk::rdd::RecordTest&) override { return {}; }
  // Nil although focus() reports order 1, so a caller meets a controlling order whose key number
  // is not numeric.
  Value keyNo(uint32_t) override { return Value(); }
  void recordChanging(uint32_t) override {}
  void recordChanged(uint32_t, bool) override {}
  void packed() override {}
  void zapped() override {}
  void flush() override {}
  void closing() override {}
};

class SqlArea final : public lk::rdd::WorkArea {
 public:
  SqlArea(std::string select, std::shared_ptr<SqlResult> r) : select_(std::move(select)), r_(std::move(r)) {
    goTop();
  }
  // Record numbers run from 1, and one past the last row is end of file. With 3 rows, both goTo(0)
  // and goTo(9) land on 4.
  void goTo(uint32_t n) override {
    bof_ = false;
    recno_ = n >= 1 && n <= r_->rows.size() ? n : uint32_t(r_->rows.size() + 1);
  }
  void goTop() override { goTo(1); }
  void goBottom() override { goTo(uint32_t(r_->rows.size())); }
  void skip(long n) override {
    long to = long(recno_) + n;
    // Moving before the first row stays on record 1 with bof set: from record 2, skip(-5) gives
    // -3. The flag is set after goTop(), because goTo() clears it.
    if (to < 1) {
      goTop();
      bof_ = true;
      return;
    }
    goTo(uint32_t(to));
  }
  void seek(const Value&, bool, bool) override { setFound(false); }
  bool bof() const override { return bof_ || r_->rows.empty(); }
  bool eof() const override { return recno_ > r_->rows.size(); }
  uint32_t recNo() const override { return recno_; }
  const std::vector<FieldInfo>& fields() const override { return r_->fields; }
  int fieldPos(std::string_view name) const override {
    std::string n = lk::upperName(name);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    // Only the requested name is upper-cased and trimmed, so fields must be defined with
    // upper-case names to be found.
    for (size_t i = 0; i < r_->fields.size(); ++i)
      if (r_->fields[i].name == n) return int(i + 1);
    return 0;
  }
  Value getValue(int pos) override {
    if (pos < 1 || pos > int(r_->fields.size())) return Value();
    if (eof()) return blank(r_->fields[size_t(pos - 1)]);
    return r_->rows[recno_ - 1][size_t(pos - 1)];
  }
  void putValue(int pos, const Value& v) override {
    if (pos < 1 || pos > int(r_->fields.size()) || eof()) return;
    r_->rows[recno_ - 1][size_t(pos - 1)] = v;
  }
  void append(bool) override {
    // Each refused append uses up one count, and the check comes before the shared rows are
    // touched.
    if (r_->refuseAppends > 0) {
      --r_->refuseAppends;
      lk::rdd::fail(lk::kErrAppendLock, "the server refused the row");
    }
    std::vector<Value> row;
    // The defaults may be shorter than the field list or hold Nil; both cases fall back to a
    // blank.
    for (size_t i = 0; i < r_->fields.size(); ++i)
      row.push_back(i < r_->defaults.size() && !r_->defaults[i].isNil() ? r_->defaults[i] : blank(r_->fields[i]));
    r_->rows.push_back(std::move(row));
    deleted_.resize(r_->rows.size());
    goTo(uint32_t(r_->rows.size()));
  }
  void deleteRecord() override { mark(true); }
  void recall() override { mark(false); }
  // Another area on the same result may have added rows since this vector was sized; records
  // beyond its end count as not deleted.
  bool deleted() override { return !eof() && recno_ <= deleted_.size() && deleted_[recno_ - 1]; }
  uint32_t recCount() override { return uint32_t(r_->rows.size()); }
  void pack() override {}
  void zap() override {}
  void flush() override {}
  void commit() override {}
  lk::rdd::OrderComponent& orders() override { return order_; }
  bool lockRecord(uint32_t) override { return refuse(r_->refuseRecordLocks); }
  void unlockRecord(uint32_t) override {}
  void unlockAll() override {}
  bool lockFile() override { return refuse(r_->refuseFileLocks); }
  bool fileLocked() const override { return false; }
  std::vector<uint32_t> lockedRecords() const override { return {}; }
  bool shared() const override { return true; }
  bool readOnly() const override { return false; }
  Value info(int item) override {
    switch (item) {
      case lk::rdd::kInfoFileName: return Value(select_);
      case lk::rdd::kInfoAlias: return r_->aliasInfo ? *r_->aliasInfo : Value(alias);
      case lk::rdd::kInfoTableName: return Value("");
      case lk::rdd::kInfoEngine: return Value(engine_);
      case lk::rdd::kInfoSqlText: return Value(select_);
    }
    return Value();
  }
  const std::string& engineName() const override { return engine_; }
  void close() override {}

 private:
  // The counter is the shared result's own, taken by reference: starting at 2, two lock calls fail
  // and later ones succeed. No lock is recorded on success.
  static bool refuse(int& count) {
    if (count <= 0) return true;
    --count;
    return false;
  }
  void mark(bool on) {
    if (eof()) return;
    // Resizing first makes room for rows appended through another area. The row itself stays and
    // still counts in recCount().
    deleted_.resize(r_->rows.size());
    deleted_[recno_ - 1] = on;
  }
  std::string select_;
  std::shared_ptr<SqlResult> r_;
  std::string engine_ = "SQLMEM";
  uint32_t recno_ = 1;
  bool bof_ = false;
  std::vector<bool> deleted_;
  ResultOrder order_;
};

void registerSqlEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    lk::rdd::Engine e;
    e.name = "SQLMEM";
    e.dataExt = "sql";
    e.open = [](const lk::rdd::OpenRequest& r) -> std::unique_ptr<lk::rdd::WorkArea> {
      auto it = results().find(r.name);
      if (it == results().end()) lk::rdd::fail(lk::kErrOpen, "no result defined for " + r.name);
      return std::make_unique<SqlArea>(r.name, it->second);
    };
    e.create = [](const lk::rdd::CreateRequest&) { lk::rdd::fail(lk::kErrCreate, "results are not created"); };
    lk::rdd::registerEngine(std::move(e));
  });
}

}  // namespace

// The caller can fill rows and set counters through the returned pointer, even after an open.
// Defining the same select again affects later opens only, since open areas hold their earlier
// result.
std::shared_ptr<SqlResult> defineSqlResult(const std::string& select, std::vector<FieldInfo> fields) {
  registerSqlEngine();
  auto r = std::make_shared<SqlResult>();
  r->fields = std::move(fields);
  results()[select] = r;
  return r;
}

}  // namespace tablestest
