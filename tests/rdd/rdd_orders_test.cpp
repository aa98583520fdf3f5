// The order-component seam: without orders the order functions refuse
// clearly; with a component plugged in, the area moves and seeks in its
// order and tells it about every change, with the old and the new keys.

#include <gtest/gtest.h>

#include <algorithm>

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/area/windows_path.h"
#include "host/rdd/dbf/dbf_area.h"
#include "host/rdd/dbt/dbt.h"
#include "rdd_support.h"

using lk::BlockRef;
using lk::Value;
using namespace lk::rdd;
using rddtest::ev;
using rddtest::failure;
using rddtest::show;

namespace {

// A one-order component keeping (key, record) pairs of a numeric key in memory.
class ListOrder final : public OrderComponent {
 public:
  // The component keeps only a reference, so the area must outlive it.
  explicit ListOrder(WorkArea& area) : area_(area) {}
  // Shared by all instances because the component is made inside the area, out of the test's
  // reach. A test has to clear it before checking a sequence.
  static inline std::vector<std::string> log;

  void listAdd(const std::string&) override { fail(lk::kErrOpen, "not here"); }
  void listClear() override { focus_ = 0, keys_.clear(); }
  void create(const OrderSpec& spec) override {
    // Set before rebuild, which evaluates it for each record.
    key_ = spec.key;
    rebuild();
    focus_ = 1;
  }
  int count() const override { return key_ ? 1 : 0; }
  int focus() const override { return focus_; }
  // Number 1 selects the order once it exists; anything else returns the area to no order. The
  // result is the focus before the change.
  int setFocus(const Value& o) override {
    int previous = focus_;
    focus_ = key_ && o.isNum() && o.num() == 1 ? 1 : 0;
    return previous;
  }
  Value orderInfo(OrderItem item, const Value&) override { return item == OrderItem::Name ? Value("LISTA") : Value(""); }
  // Record number 0 tells the caller that there is no such record, here and in last, next, prev
  // and seek.
  uint32_t first() override { return keys_.empty() ? 0 : keys_.front().second; }
  uint32_t last() override { return keys_.empty() ? 0 : keys_.back().second; }
  uint32_t next(uint32_t from) override {
    size_t i = at(from);
    // For a record not in the list, at gives the list's size, so this test fails and the answer is
    // 0. The upper bound in prev does the same job.
    return i + 1 < keys_.size() ? keys_[i + 1].second : 0;
  }
  uint32_t prev(uint32_t from) override {
    size_t i = at(from);
    return i > 0 && i < keys_.size() ? keys_[i - 1].second : 0;
  }
  OrderSeekResult seek(const Value& key, bool soft, bool, const RecordTest& visible) override {
    double k = key.num();
    // Record numbers start at 1, so pairing the key with 0 lands before all entries that have this
    // key.
    auto it = std::lower_bound(keys_.begin(), keys_.end(), std::make_pair(k, uint32_t(0)));
    // Passes over hidden records, even into larger keys. With 9 deleted and hidden, a seek for 9
    // stops at 11.
    for (; it != keys_.end(); ++it)
      if (visible(it->second)) break;
    if (it == keys_.end()) return {};
    bool found = it->first == k;
    // A soft seek gives the stopping place even without a match. In keys 5, 7, 9, 11 a seek for 8
    // stops at 9: soft returns that record with found false, a plain seek returns 0.
    return {found || soft ? it->second : 0, found};
  }
  Value keyNo(uint32_t recno) override { return int(at(recno) + 1); }
  void recordChanging(uint32_t recno) override {
    if (!key_) return;
    // Taken while the field still has its old value, because recordChanged needs the old key to
    // find the entry to replace.
    old_ = keyOf();
    log.push_back("changing " + std::to_string(recno) + " from " + std::to_string(int(old_)));
  }
  void recordChanged(uint32_t recno, bool appended) override {
    if (!key_) return;
    double k = keyOf();
    log.push_back(std::string(appended ? "appended " : "changed ") + std::to_string(recno) + " to " + std::to_string(int(k)));
    // Removes the entry by its exact pair, so old_ must come from a recordChanging call for this
    // same record. An appended record has no entry yet.
    if (!appended) keys_.erase(std::find(keys_.begin(), keys_.end(), std::make_pair(old_, recno)));
    // Inserted at its sorted place, by key and then by record number, which the binary searches
    // rely on.
    keys_.insert(std::lower_bound(keys_.begin(), keys_.end(), std::make_pair(k, recno)), {k, recno});
  }
  void packed() override {
    // Packing renumbers records, so the stored pairs are useless and the list is built anew.
    log.push_back("packed");
    rebuild();
  }
  void zapped() override {
    log.push_back("zapped");
    keys_.clear();
  }
  void flush() override {}
  void closing() override { log.push_back("closing"); }

 private:
  // Evaluates the key on the record the area currently stands on, which must therefore be the one
  // being reported.
  double keyOf() { return evalInArea(area_, key_).num(); }
  size_t at(uint32_t recno) const {
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i].second == recno) return i;
    return keys_.size();
  }
  // Moves the area through all records and leaves it on the last one; restoring or choosing a
  // position is up to the caller.
  void rebuild() {
    keys_.clear();
    for (uint32_t r = 1; r <= area_.recCount(); ++r) {
      area_.goTo(r);
      keys_.emplace_back(keyOf(), r);
    }
    std::sort(keys_.begin(), keys_.end());
  }

  WorkArea& area_;
  BlockRef key_;
  int focus_ = 0;
  double old_ = 0;
  std::vector<std::pair<double, uint32_t>> keys_;
};

// An engine of the DBF data component with the list order plugged in.
void defineListEngine() {
  // Static because the functions stored in the engine go on using it after this one has returned.
  static DbfProfile profile = [] {
    DbfProfile p;
    p.engineName = "LSTORD";
    p.versions = {0x03, 0x83};
    p.memo = &dbtFormat();
    // Having a factory here is what gives the area an order component; the bare engine below
    // leaves it unset.
    p.orders = [](WorkArea& a) { return std::make_unique<ListOrder>(a); };
    return p;
  }();
  // A bare name gets .dbf, and the memo name swaps that for .dbt: "lista" gives "lista.dbf" and
  // "lista.dbt".
  auto files = [](const std::string& name) {
    std::string data = name.find('.') == std::string::npos ? name + ".dbf" : name;
    std::string memo = data.substr(0, data.rfind('.')) + ".dbt";
    return TableFiles{data, resolvePath(data), memo, resolvePath(memo)};
  };
  Engine e;
  e.name = "LSTORD";
  e.dataExt = "dbf";
  e.memoExt = "dbt";
  e.orderExt = "lst";
  // Captures files by value, since the local it copies is gone when the engine is used.
  e.open = [files](const OpenRequest& r) -> std::unique_ptr<WorkArea> {
    return std::make_unique<DbfArea>(profile, files(r.name), r.shared, r.readOnly);
  };
  e.create = [files](const CreateRequest& r) {
    createTable(profile, files(r.name), fieldsFromStructure(r.structure, Layout::DBase));
  };
  registerEngine(std::move(e));
}

// An engine of the DBF data component without an order component.
void defineBareEngine() {
  static DbfProfile profile = [] {
    DbfProfile p;
    p.engineName = "BEZORD";
    p.versions = {0x03, 0x83};
    p.memo = &dbtFormat();
    return p;
  }();
  Engine e;
  e.name = "BEZORD";
  e.dataExt = "dbf";
  e.memoExt = "dbt";
  e.orderExt = "ntx";
  e.open = [](const OpenRequest& r) -> std::unique_ptr<WorkArea> {
    std::string data = r.name + ".dbf";
    return std::make_unique<DbfArea>(profile, TableFiles{data, resolvePath(data), {}, {}}, r.shared, r.readOnly);
  };
  registerEngine(std::move(e));
}

class OrderSeamTest : public rddtest::TableTest {};

TEST_F(OrderSeamTest, WithoutOrdersTheOrderFunctionsRefuseClearly) {
  defineBareEngine();
  std::string t = dir_.file("bez");
  // Created without naming an engine, because BEZORD defines open but no create.
  ev("DbCreate(" + q(t) + ", {{'N','N',5,0}})");
  ev("DbUseArea(.T., 'BEZORD', " + q(t) + ")");
  // Questions about orders get empty answers without a component, and the bag extension comes from
  // the engine's own entry. Adding, creating and seeking are errors instead.
  EXPECT_EQ(show("{OrdNumber(), OrdKey(), OrdSetFocus(1), OrdKeyNo(), OrdBagExt()}"), "{0, , , 0, .ntx}");
  EXPECT_NE(failure("OrdListAdd('x.ntx')").find("no order component"), std::string::npos);
  EXPECT_NE(failure("OrdCreate('x.ntx', 'T', 'N')").find("no order component"), std::string::npos);
  EXPECT_NE(failure("DbSeek(1)").find("no controlling order"), std::string::npos);
}

TEST_F(OrderSeamTest, AreasMoveInOrderAndKeepTheirOrdersMaintained) {
  defineListEngine();
  ListOrder::log.clear();
  std::string t = dir_.file("lista");
  ev("DbCreate(" + q(t) + ", {{'N','N',5,0}}, 'LSTORD')");
  ev("DbUseArea(.T., 'LSTORD', " + q(t) + ", NIL, .F.)");
  // Records 1, 2 and 3 get the keys 5, 3 and 9, so record order and key order differ.
  for (int n : {5, 3, 9}) ev("DbAppend(), FIELD->N := " + std::to_string(n));
  ev("OrdCreate('lista.lst', 'LISTA', 'N')");
  // Creating the order also selects it and goes to its first key, 3 in record 2.
  EXPECT_EQ(show("{OrdNumber(), OrdSetFocus(), RecNo(), N}"), "{1, LISTA, 2, 3}");

  auto walk = [] {
    std::string out;
    for (ev("DbGoTop()"); !ev("Eof()").logic(); ev("DbSkip()")) out += show("N") + " ";
    return out;
  };
  EXPECT_EQ(walk(), "3 5 9 ");
  // The walk ended past the last record, and a step back from there must reach the last key of the
  // order, not the last record number by chance.
  ev("DbSkip(-1)");
  EXPECT_EQ(show("N"), "9");

  // A change reaches the component as the old key, then the new one.
  ListOrder::log.clear();
  // Two writes to the same record count as one change, from 3 to 11; the value 10 in between never
  // reaches the component. DbSkip(0) completes the change without leaving the record.
  ev("DbGoto(2), FIELD->N := 10, FIELD->N := 11, DbSkip(0)");
  EXPECT_EQ(ListOrder::log, (std::vector<std::string>{"changing 2 from 3", "changed 2 to 11"}));
  EXPECT_EQ(walk(), "5 9 11 ");
  ListOrder::log.clear();
  ev("DbAppend(), FIELD->N := 7, DbGoTop()");
  // No "changing" entry comes first, as a new record has no old key.
  EXPECT_EQ(ListOrder::log, (std::vector<std::string>{"appended 4 to 7"}));
  EXPECT_EQ(walk(), "5 7 9 11 ");

  // Seeks land on visible records only.
  EXPECT_EQ(show("{DbSeek(9), RecNo(), OrdKeyNo()}"), "{.T., 3, 3}");
  EXPECT_EQ(show("{DbSeek(8), Eof(), DbSeek(8, .T.), N}"), "{.F., .T., .F., 9}");
  // Deletes the record with key 9 and hides deleted records, so both seeks below pass over it.
  ev("DbSeek(9), DbDelete(), Set(11, .T.)");
  EXPECT_EQ(show("{DbSeek(9), DbSeek(9, .T.), N}"), "{.F., .F., 11}");
  EXPECT_EQ(walk(), "5 7 11 ");
  // Deleted records are shown again, so that the missing 9 in the next walk proves the pack
  // removed it.
  ev("Set(11, .F.)");

  ListOrder::log.clear();
  ev("DbPack()");
  EXPECT_EQ(ListOrder::log.front(), "packed");
  EXPECT_EQ(walk(), "5 7 11 ");
  ev("DbZap()");
  EXPECT_EQ(show("{Eof(), LastRec()}"), "{.T., 0}");
  ev("DbCloseArea()");
  // The component hears of the close last, after the zap.
  EXPECT_EQ(ListOrder::log.back(), "closing");
  EXPECT_NE(std::find(ListOrder::log.begin(), ListOrder::log.end(), "zapped"), ListOrder::log.end());
}

}  // namespace
