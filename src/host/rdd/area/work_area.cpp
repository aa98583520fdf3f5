/*
 * Holds what work areas share whatever their engine: the filter, the busy check and the running of
 * a caller's block, plus the order component of an area without orders. visible runs the filter
 * through evalInArea, which raises the area's busy count for the call; checkIdle reads that count
 * to refuse actions that would disturb the running block.
 */
#include "host/rdd/area/work_area.h"

#include <atomic>

#include "host/rdd/area/rdd_error.h"
#include "host/value/settings.h"

namespace lk::rdd {

namespace {
std::atomic<AreaEvaluator> gEvaluator{nullptr};

// focus stays 0, so navigation has nothing to give, and the maintenance hooks are empty because no
// order needs upkeep. Opening, creating and seeking throw instead of seeming to succeed.
class NoOrders final : public OrderComponent {
 public:
  explicit NoOrders(std::string engine) : engine_(std::move(engine)) {}

  void listAdd(const std::string& bag) override {
    fail(kErrUnsupported, "The " + engine_ + " engine has no order component to open " + bag, bag);
  }
  void listClear() override {}
  void create(const OrderSpec& spec) override {
    fail(kErrUnsupported, "The " + engine_ + " engine has no order component to create " + spec.bag, spec.bag);
  }
  int count() const override { return 0; }
  int focus() const override { return 0; }
  int setFocus(const Value&) override { return 0; }
  Value orderInfo(OrderItem item, const Value&) override {
    return item == OrderItem::Unique ? Value(false) : Value("");
  }
  uint32_t first() override { return 0; }
  uint32_t last() override { return 0; }
  uint32_t next(uint32_t) override { return 0; }
  uint32_t prev(uint32_t) override { return 0; }
  OrderSeekResult seek(const Value&, bool, bool, const RecordTest&) override {
    fail(kErrNoOrder, "No controlling order to seek in");
  }
  Value keyNo(uint32_t) override { return 0; }
  void recordChanging(uint32_t) override {}
  void recordChanged(uint32_t, bool) override {}
  void packed() override {}
  void zapped() override {}
  void flush() override {}
  void closing() override {}

 private:
  std::string engine_;
};
}  // namespace

std::unique_ptr<OrderComponent> makeNoOrders(std::string engineName) {
  return std::make_unique<NoOrders>(std::move(engineName));
}

WorkArea::~WorkArea() = default;

void WorkArea::enableCodec(std::shared_ptr<RecordCodec>) {
  fail(kErrUnsupported, "The " + engineName() + " engine keeps no enciphered tables");
}

void WorkArea::setFilter(BlockRef block, std::string text) {
  filter_ = std::move(block);
  // Tests the member just assigned, since block has been moved from; a null block thus drops its
  // text too.
  filterText_ = filter_ ? std::move(text) : std::string();
}

void WorkArea::clearFilter() {
  filter_.reset();
  filterText_.clear();
}

void WorkArea::checkIdle(std::string_view refused) {
  if (!busy()) return;
  // An area outside the registry may have no alias, so its file name stands in.
  std::string name = alias.empty() ? std::string(info(kInfoFileName).strOr()) : alias;
  fail(kErrUnsupported,
       "Work area " + name + " is in use: it cannot be " + std::string(refused) +
           " while a block it runs (a filter, key, FOR or locate condition) is under way");
}

// The cheap tests come first: a deleted record is hidden without running the block, and an area
// without a filter can answer even while busy.
bool WorkArea::visible() {
  if (settings::deleted() && deleted()) return false;
  if (!filter_) return true;
  // Asked from inside one of the area's own blocks (a position walk in a
  // filter), the filter would run inside itself without end.
  checkIdle("filtered again");
  // Held for the call: the filter may replace itself (DbSetFilter inside it).
  BlockRef filter = filter_;
  Value v = evalInArea(*this, filter);
  // A filter that gives no logical hides nothing, as a filter on a bad
  // expression would otherwise hide the whole table.
  return !v.isLogic() || v.logic();
}

void setAreaEvaluator(AreaEvaluator evaluator) { gEvaluator = evaluator; }

// The guard lowers the count even when the block throws. Nested calls add up, 0 to 1 to 2 and
// back, so the area is idle only after the outermost one ends.
Value evalInArea(WorkArea& area, const BlockRef& block) {
  AreaBusy busy(area);
  if (AreaEvaluator e = gEvaluator.load(std::memory_order_acquire)) return e(area, block);
  return block->eval(Args());
}

}  // namespace lk::rdd
