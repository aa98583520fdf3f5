// A long random run through the table functions: 100,000 appends, key
// changes, deletes and recalls, with a pack and a reopen half-way, on a table
// with orders over keys of every type, a unique order and a FOR order. A
// model keeps each order as an ordered set of (value, record); afterwards
// every order walks as its set does, and every seek (exact, soft, last, by
// prefix) lands where the set says. Along the way, seeks followed by a key
// change and a skip check that the area moves on from the record's new place.
//
// Built once per engine (LK_ENGINE), so that ctest runs the two side by side.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include "host/functions/functions.h"
#include "host/macro/macro.h"
#include "host/rdd/area/work_area.h"
#include "host/rdd/rdd.h"
#include "rdd/rdd_support.h"

namespace {

using lk::Value;

Value call(const char* fn, std::vector<Value> args = {}) { return lk::callFunction(fn, std::move(args)); }

constexpr int kNameLen = 8;
constexpr int kOrders = 6;  // NAME, AMOUNT, DAY, FLAG, unique NAME, AMOUNT FOR FLAG
constexpr int kFor = 5;     // index of the FOR order

struct Rec {
  std::string name;  // kNameLen bytes, blank-padded
  int cents = 0;
  int jd = 0;  // 0: the empty date
  bool flag = false;
};

// A value of each key type as bytes that sort as the values do.
std::string sortable(int order, const Rec& r) {
  char b[32];
  switch (order) {
    case 0:
    case 4:
      return r.name;
    case 1:
    case 5:
      snprintf(b, sizeof b, "%010d", r.cents + 1000000000);
      return b;
    case 2:
      snprintf(b, sizeof b, "%08d", r.jd);
      return b;
    default:
      return r.flag ? "T" : "F";
  }
}

Value keyValue(int order, const Rec& r) {
  switch (order) {
    case 0:
    case 4:
      return Value(r.name);
    case 1:
    case 5:
      return Value::number(r.cents / 100.0, 2);
    case 2:
      return Value(lk::Date{r.jd});
    default:
      return Value(r.flag);
  }
}

using Entries = std::set<std::pair<std::string, uint32_t>>;

// The table as the orders should see it.
class Model {
 public:
  std::vector<Rec> recs;  // record n at n - 1
  std::vector<bool> deleted;
  Entries orders[kOrders];

  bool holds(int o, const Rec& r) const { return o != kFor || r.flag; }

  void enter(uint32_t recno) {
    const Rec& r = recs[recno - 1];
    for (int o = 0; o < kOrders; ++o) {
      if (!holds(o, r)) continue;
      std::string k = sortable(o, r);
      // A unique order keeps the key's first holder.
      if (o == 4 && hasKey(o, k)) continue;
      orders[o].insert({k, recno});
    }
  }
  // A stored record changes: an order whose key (or FOR answer) stays is not
  // touched, so a record a unique order left out stays out.
  void change(uint32_t recno, const Rec& to) {
    const Rec from = recs[recno - 1];
    recs[recno - 1] = to;
    for (int o = 0; o < kOrders; ++o) {
      std::string before = sortable(o, from), after = sortable(o, to);
      if (holds(o, from) == holds(o, to) && before == after) continue;
      orders[o].erase({before, recno});
      if (!holds(o, to) || (o == 4 && hasKey(o, after))) continue;
      orders[o].insert({after, recno});
    }
  }
  bool hasKey(int o, const std::string& k) const {
    auto it = orders[o].lower_bound({k, 0});
    return it != orders[o].end() && it->first == k;
  }
  // Pack: the deleted records go, the others are numbered again, and the
  // orders are built anew (a unique order then holds each key's first record).
  void pack() {
    std::vector<Rec> kept;
    for (size_t i = 0; i < recs.size(); ++i)
      if (!deleted[i]) kept.push_back(recs[i]);
    recs = std::move(kept);
    deleted.assign(recs.size(), false);
    for (auto& o : orders) o.clear();
    for (uint32_t n = 1; n <= recs.size(); ++n) enter(n);
  }
};

class RandomWork : public rddtest::TableTest {
 protected:
  std::mt19937 rng{20240601};
  Model m;
  std::vector<std::string> names;
  std::string table;

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  Rec randomRec() {
    Rec r;
    r.name = names[size_t(pick(0, int(names.size()) - 1))];
    r.cents = pick(-2000, 2000);
    r.jd = pick(0, 19) == 0 ? 0 : 2460000 + pick(0, 1500);
    r.flag = pick(0, 1) == 1;
    return r;
  }

  void put(int field, const Rec& r) {
    switch (field) {
      case 1:
        call("FIELDPUT", {Value(1), Value(r.name)});
        break;
      case 2:
        call("FIELDPUT", {Value(2), Value::number(r.cents / 100.0, 2)});
        break;
      case 3:
        call("FIELDPUT", {Value(3), Value(lk::Date{r.jd})});
        break;
      default:
        call("FIELDPUT", {Value(4), Value(r.flag)});
        break;
    }
  }

  std::string bag(int order) const {
    return std::string(LK_ENGINE) == "FOXCDX" ? table + ".cdx" : table + std::to_string(order) + ".ntx";
  }

  void openOrders() {
    for (int o = 1; o <= kOrders; ++o) call("ORDLISTADD", {Value(bag(o))});
  }

  void createOrders() {
    const char* keys[] = {"NAME", "AMOUNT", "DAY", "FLAG", "NAME"};
    for (int o = 0; o < 5; ++o)
      call("ORDCREATE",
           {Value(bag(o + 1)), Value("R" + std::to_string(o + 1)), Value(keys[o]), Value(), Value(o == 4)});
    lk::rdd::OrderSpec s;
    s.bag = bag(6);
    s.tag = "R6";
    s.keyText = "AMOUNT";
    s.key = lk::macro::compileBlock("AMOUNT");
    s.forText = "FLAG";
    lk::rdd::currentArea()->orders().create(s);
  }

  // One random change through the table functions, mirrored in the model.
  void step() {
    int kind = pick(0, 99);
    uint32_t count = uint32_t(m.recs.size());
    if (kind < 40 || count == 0) {
      Rec r = randomRec();
      call("DBAPPEND");
      for (int f = 1; f <= 4; ++f) put(f, r);
      m.recs.push_back(r);
      m.deleted.push_back(false);
      call("DBSKIP", {Value(0)});
      m.enter(count + 1);
      return;
    }
    uint32_t recno = uint32_t(pick(1, int(count)));
    if (kind < 75) {
      call("DBGOTO", {Value(recno)});
      Rec r = m.recs[recno - 1], fresh = randomRec();
      for (int n = pick(1, 2); n > 0; --n) {
        int f = pick(1, 4);
        if (f == 1) r.name = fresh.name;
        if (f == 2) r.cents = fresh.cents;
        if (f == 3) r.jd = fresh.jd;
        if (f == 4) r.flag = fresh.flag;
        put(f, r);
      }
      call("DBSKIP", {Value(0)});
      m.change(recno, r);
      return;
    }
    if (kind < 90) {
      call("DBGOTO", {Value(recno)});
      call(m.deleted[recno - 1] ? "DBRECALL" : "DBDELETE");
      m.deleted[recno - 1] = !m.deleted[recno - 1];
      return;
    }
    // Seek a record in an order, change its key there, and skip on from it.
    int o = pick(0, 3);
    const Rec target = m.recs[recno - 1];
    if (!m.holds(o, target)) return;
    call("ORDSETFOCUS", {Value(o + 1)});
    ASSERT_TRUE(call("DBSEEK", {keyValue(o, target)}).logic());
    auto first = m.orders[o].lower_bound({sortable(o, target), 0});
    ASSERT_EQ(uint32_t(call("RECNO").num()), first->second);
    uint32_t at = first->second;
    Rec r = m.recs[at - 1];
    Rec fresh = randomRec();
    int field = o + 1;
    if (o == 0) r.name = fresh.name;
    if (o == 1) r.cents = fresh.cents;
    if (o == 2) r.jd = fresh.jd;
    if (o == 3) r.flag = fresh.flag;
    put(field, r);
    m.change(at, r);
    call("DBSKIP", {Value(1)});
    auto next = m.orders[o].upper_bound({sortable(o, r), at});
    uint32_t want = next == m.orders[o].end() ? count + 1 : next->second;
    ASSERT_EQ(uint32_t(call("RECNO").num()), want) << "skip after a key change in order " << o + 1;
  }

  // Every order walks as its set, forwards; and backwards for the first one.
  void checkWalks() {
    for (int o = 0; o < kOrders; ++o) {
      SCOPED_TRACE("order " + std::to_string(o + 1));
      call("ORDSETFOCUS", {Value(o + 1)});
      auto it = m.orders[o].begin();
      size_t n = 0;
      for (call("DBGOTOP"); !call("EOF").logic(); call("DBSKIP"), ++it, ++n) {
        ASSERT_NE(it, m.orders[o].end()) << "the order holds more than " << n << " records";
        ASSERT_EQ(uint32_t(call("RECNO").num()), it->second) << "at position " << n + 1;
      }
      EXPECT_EQ(it, m.orders[o].end()) << "the order walked " << n << " of " << m.orders[o].size() << " records";
      if (o == 0) {
        auto back = m.orders[o].rbegin();
        for (call("DBGOBOTTOM"); !call("BOF").logic() && back != m.orders[o].rend();
             call("DBSKIP", {Value(-1)}), ++back)
          ASSERT_EQ(uint32_t(call("RECNO").num()), back->second);
        EXPECT_EQ(back, m.orders[o].rend());
      }
    }
  }

  uint32_t seekGives(const Value& key, bool soft, bool last) {
    call("DBSEEK", {key, Value(soft), Value(), Value(last)});
    return uint32_t(call("RECNO").num());
  }

  // Seeks over the values of each order, there or not.
  void checkSeeks() {
    uint32_t ghost = uint32_t(m.recs.size()) + 1;
    for (int o = 0; o < kOrders; ++o) {
      SCOPED_TRACE("order " + std::to_string(o + 1));
      call("ORDSETFOCUS", {Value(o + 1)});
      const Entries& e = m.orders[o];
      for (int i = 0; i < 700; ++i) {
        Rec probe = randomRec();
        Value key = keyValue(o, probe);
        std::string k = sortable(o, probe);
        auto lo = e.lower_bound({k, 0});
        bool there = lo != e.end() && lo->first == k;
        ASSERT_EQ(seekGives(key, false, false), there ? lo->second : ghost) << k;
        ASSERT_EQ(call("FOUND").logic(), there);
        ASSERT_EQ(seekGives(key, true, false), lo == e.end() ? ghost : lo->second) << k;
        auto hi = e.lower_bound({k, UINT32_MAX});
        ASSERT_EQ(seekGives(key, false, true), there ? std::prev(hi)->second : ghost) << k;
        if (o == 0) {
          // Seeking the first letters finds the first name that begins with them.
          std::string prefix = probe.name.substr(0, 2);
          auto p = e.lower_bound({prefix, 0});
          bool begins = p != e.end() && p->first.compare(0, 2, prefix) == 0;
          ASSERT_EQ(seekGives(Value(prefix), false, false), begins ? p->second : ghost) << prefix;
        }
      }
    }
  }
};

TEST_F(RandomWork, OrdersFollowAHundredThousandChanges) {
  // Names that share beginnings, with code page 852 letters above 0x7F.
  const std::string letters = std::string("ABab") + "\xA5\xBE\xE4";  // ą ż ń
  std::mt19937 nameRng(3);
  for (int i = 0; i < 3000; ++i) {
    std::string n;
    int len = 1 + int(nameRng() % kNameLen);
    for (int c = 0; c < len; ++c) n += letters[nameRng() % letters.size()];
    n.resize(kNameLen, ' ');
    names.push_back(n);
  }
  table = dir_.file("losowa");
  rddtest::ev("DbCreate(" + q(table) +
              ", {{'NAME','C',8,0}, {'AMOUNT','N',9,2}, {'DAY','D',8,0}, {'FLAG','L',1,0}}, '" LK_ENGINE "')");
  rddtest::ev("DbUseArea(.T., '" LK_ENGINE "', " + q(table) + ", NIL, .F.)");
  createOrders();

  const int kSteps = 100000;
  for (int i = 0; i < kSteps / 2; ++i) ASSERT_NO_FATAL_FAILURE(step()) << "step " << i;
  ASSERT_NO_FATAL_FAILURE(checkWalks());

  // Half-way: pack, then close and open again with the files as they are.
  call("DBPACK");
  m.pack();
  ASSERT_NO_FATAL_FAILURE(checkWalks());
  call("DBCLOSEAREA");
  rddtest::ev("DbUseArea(.T., '" LK_ENGINE "', " + q(table) + ", NIL, .F.)");
  openOrders();
  for (int i = kSteps / 2; i < kSteps; ++i) ASSERT_NO_FATAL_FAILURE(step()) << "step " << i;
  ASSERT_NO_FATAL_FAILURE(checkWalks());
  ASSERT_NO_FATAL_FAILURE(checkSeeks());
}

}  // namespace
