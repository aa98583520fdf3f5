/*
 * Records which work areas are open and the call stack that registered each, for finding the code
 * that left one open. Registering appends a record to one registry object and deregistering
 * removes the first match from that same object, while the class-level lookup goes through every
 * registry in turn. An area has to be deregistered through the registry that recorded it.
 */
#include "tables/registry.h"

#include <mutex>
#include <vector>

#include "core/arrays.h"
#include "core/errors.h"
#include "host/callstack/callstack.h"
#include "host/object/object.h"
#include "host/rdd/rdd.h"
#include "host/value/compare.h"
#include "tables/support.h"

namespace lk::tables {

namespace {

// Only NIL means the current area; a 0 is taken as given.
Value workSpace(const Value& given) { return given.isNil() ? Value(rdd::currentAreaNumber()) : given; }

// The class must be defined before the first call, since the slot is looked up once and kept.
Value& registries() {
  static Value* v = findClass("OtwartePliki")->findClassVar("AOTWARTEPLIKI");
  return *v;
}

// The stack text is taken now because it cannot be rebuilt later. When aPliki is not an array,
// nothing is recorded and no error is raised.
Value zarejestruj(const Value& self, const Value& given) {
  Value records = send(self, "aPliki");
  Value n = workSpace(given);
  Value text = core::CALLSTACK({});
  if (records.isArray()) records.arr()->items.push_back(Value::array({n, text}));
  return {};
}

// With two records for area 3, one call removes the older and leaves the newer. A number without a
// record is ignored.
Value wyrejestruj(const Value& self, const Value& given) {
  Value records = send(self, "aPliki");
  Value n = workSpace(given);
  const std::vector<Value>& items = rowsOf(records);
  for (size_t i = 0; i < items.size(); ++i)
    if (exactEquals(elem(items[i], 0), n)) {
      // AERASE counts from 1, hence i + 1. The loop must stop afterwards, because items is the
      // very array that was changed.
      std::vector<Value> v{records, Value(double(i + 1))};
      core::AERASE(Args(v));
      break;
    }
  return {};
}

Value callStack(const Value& given) {
  Value n = workSpace(given);
  Value all = registries();
  // A copy is walked because the message sent to each registry runs through the object system.
  for (const Value& registry : std::vector<Value>(rowsOf(all))) {
    Value records = send(registry, "aPliki");
    for (const Value& record : rowsOf(records))
      if (exactEquals(elem(record, 0), n)) return elem(record, 1);
  }
  return Value("<Nieznany>");
}

}  // namespace

void defineOtwartePliki() {
  static std::once_flag once;
  std::call_once(once, [] {
    defineClass("OtwartePliki")
        .classVar("aOtwartePliki")
        .var("aPliki")
        .onInitClass([](ClassDef& c) { *c.findClassVar("AOTWARTEPLIKI") = Value::array(); })
        .classMethod("InitClass", [](const Value& self, Args) {
          LK_FRAME("OTWARTEPLIKI:INITCLASS");
          // Registries made earlier keep their records, but CallStack no longer finds them.
          registries() = Value::array();
          return self;
        })
        .method("Init", [](const Value& self, Args) {
          LK_FRAME("OTWARTEPLIKI:INIT");
          assignMember(self, "aPliki", Value::array());
          registries().arr()->items.push_back(self);
          return self;
        })
        .method("ZarejestrujWorkSpace", [](const Value& self, Args a) {
          LK_FRAME("OTWARTEPLIKI:ZAREJESTRUJWORKSPACE");
          return zarejestruj(self, a[0]);
        })
        .method("WyrejestrujWorkSpace", [](const Value& self, Args a) {
          LK_FRAME("OTWARTEPLIKI:WYREJESTRUJWORKSPACE");
          return wyrejestruj(self, a[0]);
        })
        .classMethod("CallStack", [](const Value&, Args a) {
          LK_FRAME("OTWARTEPLIKI:CALLSTACK");
          return callStack(a[0]);
        });
  });
}

}  // namespace lk::tables
