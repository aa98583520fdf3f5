// The order list of a work area over index bags of one format (see orders.h).

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/error/error.h"
#include "host/macro/macro.h"
#include "host/rdd/area/rdd_error.h"
#include "host/rdd/area/table_file.h"
#include "host/rdd/area/windows_path.h"
#include "host/rdd/keys/key_plan.h"
#include "host/rdd/orders/bag.h"
#include "host/rdd/orders/key_sorter.h"
#include "host/rdd/orders/orders.h"
#include "host/text/text.h"
#include "host/value/settings.h"

namespace lk::rdd {

namespace {

using orders::Bag;
using orders::Format;
using orders::KeySorter;

// Memory the sorters of one build share.
constexpr size_t kBuildMemory = size_t(16) << 20;

char typeLetter(const Value& v) {
  switch (v.kind()) {
    case Kind::Char:
      return 'C';
    case Kind::Num:
      return 'N';
    case Kind::Date:
      return 'D';
    case Kind::Logic:
      return 'L';
    default:
      return 0;
  }
}

std::string typeName(char t) {
  switch (t) {
    case 'C':
      return "character";
    case 'N':
      return "numeric";
    case 'D':
      return "date";
    case 'L':
      return "logical";
    default:
      return "unusable";
  }
}

std::string trim(const std::string& s) { return std::string(text::trim(s)); }

std::string withExtension(const std::string& name, const char* ext) {
  return extensionDot(name) == std::string::npos ? name + "." + ext : name;
}

std::string replaceExtension(const std::string& name, const char* ext) {
  size_t dot = extensionDot(name);
  return (dot == std::string::npos ? name : name.substr(0, dot)) + "." + ext;
}

// An index failure as the engines report failures, naming the file as the caller did.
[[noreturn]] void indexFailure(const IndexError& e, const std::string& file) {
  fail(e.genCode(), "Index " + file + ": " + e.description(), file, e.osCode());
}

template <class F>
auto onFile(const std::string& file, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const IndexError& e) {
    indexFailure(e, file);
  }
}

// Holds a bag's lock for a stretch of calls.
class BagLock {
 public:
  BagLock(Bag& bag, bool write) : bag_(bag) {
    onFile(bag.name, [&] { write ? bag.lockWrite() : bag.lockRead(); });
  }
  ~BagLock() noexcept(false) {
    if (std::uncaught_exceptions() > exceptions_) {
      try {
        bag_.unlock();
      } catch (...) {
      }
      return;
    }
    onFile(bag_.name, [&] { bag_.unlock(); });
  }

 private:
  Bag& bag_;
  int exceptions_ = std::uncaught_exceptions();
};

class IndexOrders final : public OrderComponent {
 public:
  IndexOrders(WorkArea& area, Format& format) : area_(area), format_(format) { openStructural(); }
  ~IndexOrders() override = default;

  void listAdd(const std::string& given) override {
    // A change under way goes to the orders open now, whose old keys were taken.
    area_.flush();
    std::string name = withExtension(trim(given), format_.ext());
    std::string path = resolvePath(name);
    if (Bag* open = findBag(path)) {
      if (!focus_) focusFirstOf(open);
      return;
    }
    std::unique_ptr<Bag> bag = openChecked(name, path);
    bag->structural = format_.holdsTags() && area_.structuralIndex() && path == structuralPath();
    Bag* added = bag.get();
    bags_.push_back(std::move(bag));
    try {
      relist();
    } catch (...) {
      bags_.pop_back();
      relist();
      throw;
    }
    if (!focus_) focusFirstOf(added);
  }

  void listClear() override {
    std::optional<RddError> failed = syncHeld([](const Bag& b) { return !b.structural; });
    std::erase_if(bags_, [](const std::unique_ptr<Bag>& b) { return !b->structural; });
    relist();
    focus_ = 0;
    if (failed) throw *failed;
  }

  void create(const OrderSpec& spec) override {
    area_.flush();
    std::string given = trim(spec.bag);
    std::string name = given.empty() ? replaceExtension(std::string(area_.info(kInfoFileName).strOr()), format_.ext())
                                     : withExtension(given, format_.ext());
    // A name with a table's or memo's extension is a slip that would destroy that file.
    std::string ext = text::upper(name.substr(extensionDot(name) + 1));
    if (ext == "DBF" || ext == "DBT" || ext == "FOX" || ext == "FOT" || ext == "FPT")
      fail(kErrCreate, name + " is the name of a table or memo file, not of an index file", name);
    std::string path = resolvePath(name);
    std::string tag = text::upper(trim(spec.tag));
    if (tag.empty()) {
      // A name made from the file's is cut to fit; a name given is not.
      tag = text::upper(stemOf(name)).substr(0, format_.maxNameLength());
    } else if (tag.size() > format_.maxNameLength()) {
      fail(kErrArg, "Order name " + tag + " is longer than " + std::to_string(format_.maxNameLength()) + " characters",
           name);
    }

    // The key on the current record decides the type and size of the keys.
    BlockRef key = spec.key ? spec.key : compiled(spec.keyText, "key", tag, name);
    std::optional<Value> sample = attempt([&] { return evalInArea(area_, key); }, "key", spec.keyText, tag, name);
    KeyDef def = onFile(name, [&] { return format_.shape(*sample); });
    def.keyText = spec.keyText;
    def.forText = spec.forText;
    def.unique = spec.unique;
    BlockRef cond = spec.forBlock;
    if (!cond && !trim(spec.forText).empty()) cond = compiled(spec.forText, "FOR condition", tag, name);

    Bag* bag = findBag(path);
    OrderCursor* made = nullptr;
    bool fresh = false;
    if (!format_.holdsTags()) {
      if (bag) dropBag(bag);
      bag = adopt(onFile(name, [&] { return format_.create(name, path, tag, def); }));
      fresh = true;
    } else if (bag) {
      // What the bag holds is written first, so that a build that fails can go back to it.
      if (!area_.shared()) onFile(name, [&] { bag->sync(); });
      made = onFile(name, [&] { return format_.addOrder(*bag, tag, def); });
    } else {
      std::unique_ptr<Bag> existing = openForCreate(name, path);
      if (existing) {
        made = onFile(name, [&] { return format_.addOrder(*existing, tag, def); });
        bag = adopt(std::move(existing));
      } else {
        bag = adopt(onFile(name, [&] { return format_.create(name, path, tag, def); }));
        fresh = true;
      }
    }
    if (!made) made = onFile(name, [&] { return bag->orders().front(); });
    relist();
    int at = indexOfOrder(made);
    Slot& slot = slots_[size_t(at - 1)];
    slot.key = key;
    slot.type = def.type;
    slot.cond = cond;
    try {
      build({size_t(at - 1)});
      onFile(name, [&] { bag->sync(); });
    } catch (...) {
      // Leave no half-built order behind.
      try {
        if (fresh) {
          dropBag(bag);
          removeFile(path);
        } else {
          if (!bag->restoreSynced()) onFile(name, [&] { format_.dropOrder(*bag, made); });
          relist();
        }
      } catch (...) {
      }
      throw;
    }
    focus_ = at;
    if (format_.holdsTags() && path == structuralPath()) {
      area_.setStructuralIndex();
      bag->structural = area_.structuralIndex();
    }
  }

  int count() const override { return int(slots_.size()); }
  int focus() const override { return focus_; }

  int setFocus(const Value& order) override {
    int previous = focus_;
    focus_ = order.isNil() ? 0 : indexOf(order);
    stale_ = true;
    return previous;
  }

  Value orderInfo(OrderItem item, const Value& order) override {
    int i = indexOf(order);
    if (!i) return item == OrderItem::Unique ? Value(false) : Value("");
    const Slot& s = slots_[size_t(i - 1)];
    switch (item) {
      case OrderItem::Key:
        return Value(s.ord->keyText());
      case OrderItem::Name:
        return Value(s.ord->name());
      case OrderItem::Bag:
        return Value(s.bag->name);
      case OrderItem::For:
        return Value(s.ord->forText());
      case OrderItem::Unique:
        return Value(s.ord->unique());
    }
    return Value("");
  }

  // --- Navigation.

  uint32_t first() override {
    return walk([](OrderCursor& o) { return o.first(); });
  }
  uint32_t last() override {
    return walk([](OrderCursor& o) { return o.last(); });
  }

  uint32_t next(uint32_t from) override {
    return walk([&](OrderCursor& o) {
      Slot& s = *controlling();
      if (cursorOn(s, from) || placeOn(s, from)) return o.next();
      return placeAfter(s, from);
    });
  }

  uint32_t prev(uint32_t from) override {
    return walk([&](OrderCursor& o) {
      Slot& s = *controlling();
      if (cursorOn(s, from) || placeOn(s, from)) return o.prev();
      if (placeAfter(s, from)) return o.prev();
      return o.last();
    });
  }

  OrderSeekResult seek(const Value& key, bool soft, bool last, const RecordTest& visible) override {
    Slot* s = controlling();
    if (!s) fail(kErrNoOrder, "No controlling order to seek in");
    if (typeLetter(key) != s->type)
      fail(kErrDataType,
           "Order " + s->ord->name() + " has " + typeName(s->type) + " keys: a value of type " + std::string(1, key.valtype()) +
               " cannot be sought in it",
           s->bag->name);
    stale_ = true;
    OrderCursor& o = *s->ord;
    OrderSeekResult out = onFile(s->bag->name, [&]() -> OrderSeekResult {
      std::string b = o.seekOf(key);
      auto matches = [&] { return o.positioned() && o.currentKey().compare(0, b.size(), b) == 0; };
      // Without a filter or SET DELETED every record can be stood on, and the
      // area need not read one to be told so.
      bool everyVisible = !area_.hasFilter() && !settings::deleted();
      auto visibleHere = [&] { return everyVisible || visible(o.currentRecno()); };
      // From where the cursor stands, the first visible record forwards.
      auto forwards = [&](bool on) {
        while (on && !visibleHere()) on = o.next();
        return on;
      };
      if (!last) {
        SeekResult r = o.seek(b, true, false);
        if (r.eof || (!r.found && !soft)) return {};
        bool on = true;
        while (on && !visibleHere()) {
          on = o.next();
          // An exact seek ends where the matching keys do.
          if (on && !soft && !matches()) return {};
        }
        if (!on) return {};
        bool found = matches();
        if (!found && !soft) return {};
        return {o.currentRecno(), found};
      }
      SeekResult r = o.seek(b, false, true);
      if (r.found) {
        bool on = true;
        while (on && matches() && !visibleHere()) on = o.prev();
        if (on && matches()) return {o.currentRecno(), true};
        if (!soft) return {};
        // Every matching record is hidden: the first visible one after them.
        o.seek(b, false, true);
        return forwards(o.next()) ? OrderSeekResult{o.currentRecno(), false} : OrderSeekResult{};
      }
      if (!soft) return {};
      r = o.seek(b, true, true);
      if (r.eof) return {};
      return forwards(true) ? OrderSeekResult{o.currentRecno(), false} : OrderSeekResult{};
    });
    if (out.recno) stale_ = false;
    return out;
  }

  Value keyNo(uint32_t recno) override {
    Slot* s = controlling();
    if (!s || !recno) return 0;
    area_.flush();
    OrderCursor& o = *s->ord;
    return onFile(s->bag->name, [&]() -> Value {
      if (!cursorOn(*s, recno) && !placeOn(*s, recno)) return 0;
      if (!area_.hasFilter() && !settings::deleted()) return Value(static_cast<long long>(o.keyNo()));
      // Only the records that can be stood on count: walk up to this one,
      // each step under its own lock so that writers elsewhere are not held
      // up by a long walk. The area goes back to the record afterwards with
      // its Found flag; a Bof flag it had is not kept.
      std::string key = o.currentKey();
      bool found = area_.found();
      long long n = 0;
      bool counted = false;
      stale_ = true;
      for (bool on = o.first(); on; on = o.next()) {
        uint32_t r = o.currentRecno();
        area_.goTo(r);
        bool shown = area_.visible();
        if (shown) ++n;
        if (r == recno && o.currentKey() == key) {
          counted = shown;
          break;
        }
      }
      area_.goTo(recno);
      area_.setFound(found);
      placeOn(*s, recno);
      return counted ? n : 0;
    });
  }

  // --- Maintenance.

  void recordChanging(uint32_t recno) override {
    if (slots_.empty()) return;
    for (Slot& s : slots_) {
      s.wasIn = accepts(s);
      if (s.wasIn) keyInto(s, s.oldKey);
      else s.oldKey.clear();
    }
    changing_ = recno;
  }

  void recordChanged(uint32_t recno, bool appended) override {
    if (slots_.empty()) return;
    bool haveOld = !appended && changing_ == recno;
    changing_ = 0;
    // Every key first, so that an expression that fails leaves the files as they were.
    for (Slot& s : slots_) {
      s.isIn = accepts(s);
      if (s.isIn) keyInto(s, s.newKey);
      else s.newKey.clear();
    }
    std::optional<RddError> first;
    for (auto& b : bags_) {
      bool locked = false;
      auto release = [&] {
        if (!locked) return;
        locked = false;
        b->unlock();
      };
      try {
        for (size_t i = 0; i < slots_.size(); ++i) {
          Slot& s = slots_[i];
          if (s.bag != b.get()) continue;
          bool wasIn = haveOld && s.wasIn;
          if (haveOld && s.wasIn == s.isIn && s.oldKey == s.newKey) continue;
          onFile(b->name, [&] {
            if (!locked) b->lockWrite();
            locked = true;
            if (wasIn) s.ord->remove(s.oldKey, recno);
            if (s.isIn) s.ord->insert(s.newKey, recno);
          });
          if (int(i) + 1 == focus_) stale_ = true;
        }
        onFile(b->name, release);
      } catch (const RddError& e) {
        // The other files still take the change.
        try {
          release();
        } catch (...) {
        }
        if (!first) first = e;
      } catch (...) {
        try {
          release();
        } catch (...) {
        }
        throw;
      }
    }
    if (first) throw *first;
  }

  void packed() override { rebuildAll(true); }
  void zapped() override { rebuildAll(false); }

  void flush() override {
    for (auto& b : bags_) onFile(b->name, [&] { b->sync(); });
  }

  void closing() override {
    std::optional<RddError> failed = syncHeld([](const Bag&) { return true; });
    slots_.clear();
    bags_.clear();
    focus_ = 0;
    if (failed) throw *failed;
  }

 private:
  struct Slot {
    Bag* bag = nullptr;
    OrderCursor* ord = nullptr;
    BlockRef key, cond;
    char type = 'C';
    // The record's entry before the change under way, and after it.
    bool wasIn = false, isIn = false;
    std::string oldKey, newKey;
  };

  // Runs f with errors caught as the runtime raises them: nullopt, with the
  // reason turned into an RddError naming what failed.
  template <class F>
  std::optional<Value> attempt(F&& f, const char* what, const std::string& text, const std::string& order,
                               const std::string& file) {
    std::optional<Value> out;
    std::string why;
    guarded(
        [&]() -> Value {
          out = f();
          return Value();
        },
        [&](Value err) -> Value {
          why = isErrorObject(err) ? errorDescription(err) : std::string("it breaks off");
          return Value();
        });
    if (!out)
      fail(kErrOpen,
           "Index " + file + ": the " + what + " \"" + text + "\" of order " + order +
               " does not work for this table: " + why,
           file);
    return out;
  }

  BlockRef compiled(const std::string& text, const char* what, const std::string& order, const std::string& file) {
    BlockRef b;
    attempt(
        [&] {
          b = macro::compileBlock(text);
          return Value(true);
        },
        what, text, order, file);
    return b;
  }

  // Compiles an order's key and FOR condition and finds its key type; throws
  // RddError naming the order when they do not work for this table.
  Slot makeSlot(Bag& bag, OrderCursor* ord) {
    Slot s;
    s.bag = &bag;
    s.ord = ord;
    std::string name = ord->name();
    s.key = compiled(ord->keyText(), "key", name, bag.name);
    Value v = *attempt([&] { return evalInArea(area_, s.key); }, "key", ord->keyText(), name, bag.name);
    s.type = typeLetter(v);
    if (!s.type)
      fail(kErrDataType,
           "Index " + bag.name + ": the key \"" + ord->keyText() + "\" of order " + name + " gives a value of type " +
               std::string(1, v.valtype()) + ", which no key can hold",
           bag.name);
    if (!trim(ord->forText()).empty()) {
      s.cond = compiled(ord->forText(), "FOR condition", name, bag.name);
      attempt([&] { return evalInArea(area_, s.cond); }, "FOR condition", ord->forText(), name, bag.name);
    }
    return s;
  }

  // The key type a key expression gives in this table ('C' when it gives none).
  orders::KeyTyper typer() {
    return [this](const std::string& keyText) -> char {
      char t = 0;
      guarded(
          [&]() -> Value {
            t = typeLetter(evalInArea(area_, macro::compileBlock(keyText)));
            return Value();
          },
          [](Value) { return Value(); });
      return t ? t : 'C';
    };
  }

  // Opens a bag and checks that its orders fit the table.
  std::unique_ptr<Bag> openChecked(const std::string& name, const std::string& path) {
    std::unique_ptr<Bag> bag = held(onFile(name, [&] { return format_.open(name, path, area_.readOnly(), typer()); }));
    // Another user may be between appending a record and putting in its
    // keys only while it has the file open; with nobody else, every record
    // must have its key (asked before the keys are counted, so that a user
    // who closes meanwhile has put in its keys by then).
    bool alone = !area_.shared() || !onFile(name, [&] { return bag->othersHaveItOpen(); });
    for (OrderCursor* o : onFile(name, [&] { return bag->orders(); })) {
      makeSlot(*bag, o);
      // Keys go in after their records: counted first, they cannot outnumber
      // the records counted afterwards, however many others append meanwhile.
      uint64_t keys = onFile(name, [&] { return o->count(); });
      uint64_t records = area_.recCount();
      bool every = o->forText().empty() && !o->unique();
      if (keys > records || (every && alone && keys != records))
        fail(kErrCorruption,
             "Index " + name + " does not match its table: order " + o->name() + " holds " + std::to_string(keys) +
                 " keys for " + std::to_string(records) + " records",
             name);
    }
    return bag;
  }

  // A bag an order is to be added to: the file as it is when it opens and
  // fits the table, nothing when it is damaged or made for another table (it
  // is then replaced); other failures (locks, rights) are raised.
  std::unique_ptr<Bag> openForCreate(const std::string& name, const std::string& path) {
    if (!fileExists(path)) return nullptr;
    try {
      std::unique_ptr<Bag> bag = held(format_.open(name, path, false, typer()));
      for (OrderCursor* o : bag->orders()) makeSlot(*bag, o);
      return bag;
    } catch (const IndexError& e) {
      if (e.genCode() != kErrCorruption) indexFailure(e, name);
    } catch (const RddError& e) {
      if (e.genCode != kErrOpen && e.genCode != kErrDataType) throw;
    }
    return nullptr;
  }

  void openStructural() {
    if (!format_.holdsTags() || !area_.structuralIndex()) return;
    try {
      std::string name = structuralPathName();
      std::string path = resolvePath(name);
      if (!fileExists(path)) return;
      std::unique_ptr<Bag> bag = openChecked(name, path);
      bag->structural = true;
      bags_.push_back(std::move(bag));
      relist();
    } catch (const RddError&) {
      // The table opens without it; OrdListAdd of the bag reports why.
      slots_.clear();
      bags_.clear();
    }
  }

  std::string structuralPathName() {
    return replaceExtension(std::string(area_.info(kInfoFileName).strOr()), format_.ext());
  }
  std::string structuralPath() { return resolvePath(structuralPathName()); }

  Bag* findBag(const std::string& path) {
    for (auto& b : bags_)
      if (b->path == path) return b.get();
    return nullptr;
  }

  Bag* adopt(std::unique_ptr<Bag> bag) {
    bags_.push_back(held(std::move(bag)));
    return bags_.back().get();
  }

  // Held exclusively, the bags about to close (those `closes` picks) take
  // what they kept now; the first failure is given back to be reported once
  // every file is closed.
  template <class Pick>
  std::optional<RddError> syncHeld(Pick closes) {
    std::optional<RddError> failed;
    if (area_.shared()) return failed;
    for (auto& b : bags_) {
      if (!closes(*b)) continue;
      try {
        onFile(b->name, [&] { b->sync(); });
      } catch (const RddError& e) {
        if (!failed) failed = e;
      }
    }
    return failed;
  }

  // A bag as this area holds it: exclusively when the table is, so that its
  // calls take no locks and keep their pages.
  std::unique_ptr<Bag> held(std::unique_ptr<Bag> bag) {
    if (!area_.shared()) bag->setExclusive();
    return bag;
  }

  void dropBag(Bag* bag) {
    std::erase_if(bags_, [bag](const std::unique_ptr<Bag>& b) { return b.get() == bag; });
    relist();
  }

  // The slots again from the bags; the focus stays at its number (callers
  // set it where the list changed).
  void relist() {
    std::vector<Slot> fresh;
    for (auto& b : bags_)
      for (OrderCursor* o : onFile(b->name, [&] { return b->orders(); })) {
        auto same =
            std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.ord == o && s.bag == b.get(); });
        fresh.push_back(same != slots_.end() ? *same : makeSlot(*b, o));
      }
    slots_ = std::move(fresh);
    if (focus_ > int(slots_.size())) focus_ = 0;
    stale_ = true;
  }

  void focusFirstOf(Bag* bag) {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].bag == bag) {
        focus_ = int(i) + 1;
        stale_ = true;
        return;
      }
  }

  int indexOfOrder(OrderCursor* o) const {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].ord == o) return int(i) + 1;
    return 0;
  }

  // An order by number or name; NIL is the controlling one; 0 when there is none.
  int indexOf(const Value& order) const {
    if (order.isNil()) return focus_;
    if (order.isNum()) {
      double n = order.num();
      return n >= 1 && n <= double(slots_.size()) ? int(n) : 0;
    }
    if (order.isChar()) {
      std::string wanted = text::upper(trim(order.str()));
      if (wanted.empty()) return 0;
      for (size_t i = 0; i < slots_.size(); ++i)
        if (text::upper(slots_[i].ord->name()) == wanted) return int(i) + 1;
    }
    return 0;
  }

  Slot* controlling() { return focus_ ? &slots_[size_t(focus_ - 1)] : nullptr; }

  bool accepts(const Slot& s) {
    if (!s.cond) return true;
    Value v = evalInArea(area_, s.cond);
    return v.isLogic() && v.logic();
  }

  // The key bytes of the area's current record in an order.
  std::string keyNow(const Slot& s) {
    std::string k;
    keyInto(s, k);
    return k;
  }
  void keyInto(const Slot& s, std::string& out) {
    // A text of the order's length is its own key bytes in every format:
    // a key of the plain shape goes there without a value in between.
    if (s.type == 'C' && evalPlain(area_, s.key, out) && out.size() == size_t(s.ord->keyLen())) return;
    out = keyOfValue(s);
  }
  std::string keyOfValue(const Slot& s) {
    Value v = evalInArea(area_, s.key);
    if (typeLetter(v) != s.type)
      fail(kErrDataType,
           "The key of order " + s.ord->name() + " gave a value of type " + std::string(1, v.valtype()) + " where its keys are " +
               typeName(s.type),
           s.bag->name);
    return onFile(s.bag->name, [&] { return s.ord->keyOf(v); });
  }

  // Whether the order's cursor may be taken to stand on the record.
  bool cursorOn(Slot& s, uint32_t recno) const {
    return !stale_ && s.ord->positioned() && s.ord->currentRecno() == recno;
  }

  // Puts the cursor on the entry of the area's current record (`recno`);
  // false when the order does not hold it.
  bool placeOn(Slot& s, uint32_t recno) {
    if (!accepts(s)) return false;
    std::string k = keyNow(s);
    if (!s.ord->goTo(k, recno)) return false;
    stale_ = false;
    return true;
  }

  // Puts the cursor on the first entry after where the area's current record
  // would stand; false at the end.
  bool placeAfter(Slot& s, uint32_t recno) {
    std::string k = keyNow(s);
    s.ord->seek(k, true, false);
    while (s.ord->positioned() && s.ord->currentKey() == k && s.ord->currentRecno() < recno) s.ord->next();
    return s.ord->positioned();
  }

  template <class F>
  uint32_t walk(F&& step) {
    Slot* s = controlling();
    if (!s) return 0;
    return onFile(s->bag->name, [&]() -> uint32_t {
      bool on = step(*s->ord);
      stale_ = false;
      return on ? s->ord->currentRecno() : 0;
    });
  }

  // Builds orders (slot positions) from every record: one pass over the
  // table, the keys sorted, then put in from left to right.
  void build(const std::vector<size_t>& which) {
    std::vector<std::unique_ptr<KeySorter>> sorters;
    for (size_t i : which)
      sorters.push_back(std::make_unique<KeySorter>(slots_[i].ord->keyLen(), kBuildMemory / which.size()));
    uint32_t records = area_.recCount();
    std::string bytes;
    for (uint32_t r = 1; r <= records; ++r) {
      area_.goTo(r);
      for (size_t k = 0; k < which.size(); ++k) {
        Slot& s = slots_[which[k]];
        if (!accepts(s)) continue;
        keyInto(s, bytes);
        sorters[k]->add(bytes, r);
      }
    }
    for (size_t k = 0; k < which.size(); ++k) {
      Slot& s = slots_[which[k]];
      KeySorter& sorted = *sorters[k];
      // A unique order keeps the first record of each key: the keys are
      // counted first, since the tree's shape is planned from the count.
      bool unique = s.ord->unique();
      auto firstOfEach = [&](const KeySorter::Take& take) {
        std::string prev;
        bool any = false;
        sorted.read([&](std::string_view key, uint32_t recno) {
          if (any && key == prev) return;
          any = true;
          prev.assign(key);
          take(key, recno);
        });
      };
      uint64_t count = sorted.size();
      if (unique) {
        count = 0;
        firstOfEach([&](std::string_view, uint32_t) { ++count; });
      }
      BagLock lock(*s.bag, true);
      onFile(s.bag->name, [&] {
        s.ord->load(count, [&](const KeySorter::Take& take) { unique ? firstOfEach(take) : sorted.read(take); });
      });
      sorters[k].reset();
    }
    stale_ = true;
  }

  // Pack and zap: every file made again empty, then (pack) built anew. The
  // orders keep their keys, types and places in the list.
  void rebuildAll(bool fill) {
    std::vector<std::vector<Slot>> carried(bags_.size());
    for (size_t i = 0; i < bags_.size(); ++i)
      for (const Slot& s : slots_)
        if (s.bag == bags_[i].get()) carried[i].push_back(s);
    std::vector<std::string> paths;
    for (auto& b : bags_) paths.push_back(b->path);
    slots_.clear();
    try {
      for (size_t i = 0; i < bags_.size(); ++i) {
        std::vector<char> types;
        for (const Slot& s : carried[i]) types.push_back(s.type);
        bool structural = bags_[i]->structural;
        std::string name = bags_[i]->name;
        bags_[i] = held(onFile(name, [&] { return format_.recreate(std::move(bags_[i]), types, typer()); }));
        bags_[i]->structural = structural;
        std::vector<OrderCursor*> ords = onFile(name, [&] { return bags_[i]->orders(); });
        for (size_t k = 0; k < ords.size(); ++k) {
          Slot s = k < carried[i].size() ? carried[i][k] : makeSlot(*bags_[i], ords[k]);
          s.bag = bags_[i].get();
          s.ord = ords[k];
          slots_.push_back(std::move(s));
        }
      }
      if (focus_ > int(slots_.size())) focus_ = 0;
      stale_ = true;
      if (fill && !slots_.empty()) {
        std::vector<size_t> all(slots_.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        build(all);
      }
    } catch (...) {
      // Files made again but not filled would walk wrong: they go, and the
      // area is left without them.
      bags_.clear();
      slots_.clear();
      focus_ = 0;
      for (const std::string& p : paths) removeFile(p);
      throw;
    }
    flush();
  }

  WorkArea& area_;
  Format& format_;
  std::vector<std::unique_ptr<Bag>> bags_;
  std::vector<Slot> slots_;
  int focus_ = 0;
  // The controlling order's cursor may not stand on the area's record.
  bool stale_ = true;
  // The record whose old keys recordChanging took (0: none).
  uint32_t changing_ = 0;
};

}  // namespace

std::unique_ptr<OrderComponent> makeNtxOrders(WorkArea& area) {
  return std::make_unique<IndexOrders>(area, orders::ntxFormat());
}

std::unique_ptr<OrderComponent> makeCdxOrders(WorkArea& area) {
  return std::make_unique<IndexOrders>(area, orders::cdxFormat());
}

}  // namespace lk::rdd
