/*
 * Moves records between work areas field by field, matching by name or through a prepared position
 * map. Field reads and writes act on the selected area, so the copies by name gather the source
 * values in memory before they select the destination and write. The fastest variant instead
 * switches areas for each field and relies on PREPAREFORCOPYRECORDULTRAFAST having paired the
 * positions beforehand. Each of these functions holds an EntryArea from its first step, so an
 * early return leaves the caller's selection as it was.
 */
#include "tables/copies.h"

#include <string>
#include <utility>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/macro/macro.h"
#include "host/object/object.h"
#include "host/rdd/rdd.h"
#include "host/text/text.h"
#include "host/value/compare.h"
#include "tables/locks.h"
#include "tables/support.h"

namespace lk::tables {

using namespace lk::literals;

namespace {

// Two values that are not text do not match, so a row without a name never pairs with another
// nameless one.
bool sameName(const Value& a, const Value& b) { return a.isChar() && b.isChar() && a.str() == b.str(); }

// DBSTRUCTEX rows of the current area without ID and FIRMA_ID.
std::vector<Value> sharedRows() {
  std::vector<Value> rows;
  // The array stays in a local so that its rows live as long as the loop over them.
  Value structure = DBSTRUCTEX({});
  for (const Value& row : rowsOf(structure))
    if (!isServiceColumn(elem(row, 0))) rows.push_back(row);
  return rows;
}

}  // namespace

// Widens the DBSTRUCT rows in place. The second field {"NAZWA", "C", 30, 0} becomes {"NAZWA", "C",
// 30, 0, 2, 0}; the last 0 means no destination position is known yet.
Value DBSTRUCTEX(Args) {
  LK_FRAME("DBSTRUCTEX");
  Value structure = kDbStruct();
  for (const Value& row : rowsOf(structure)) {
    if (!row.isArray()) continue;
    auto& items = row.arr()->items;
    items.resize(6);
    items[4] = kFieldPos({items[0]});
    items[5] = Value(0);
  }
  return structure;
}

Value COPYRECORD(Args a) {
  LK_FRAME("COPYRECORD");
  EntryArea entry;
  auto source = selectWorkArea("COPYRECORD", a[0]);
  if (!source) return Value(false);
  // The default structure is read only now, with the source selected; earlier it would describe
  // the caller's area.
  Value structure = a[2].isNil() ? kDbStruct() : a[2];
  const std::vector<Value>& skip = rowsOf(a[3]);
  std::vector<std::pair<Value, Value>> copied;
  for (const Value& row : rowsOf(structure)) {
    const Value& name = elem(row, 0);
    if (!name.isChar() || isServiceColumn(name) || isMachineColumn(name)) continue;
    bool skipped = false;
    for (const Value& s : skip) skipped = skipped || sameName(s, name);
    if (skipped) continue;
    // The value is taken while the source is still current; after the second selectWorkArea the
    // same name would read the destination.
    copied.emplace_back(name, fieldByName(name.str()));
  }
  LK_LINE();
  auto destination = selectWorkArea("COPYRECORD", a[1]);
  if (!destination) return Value(false);
  if (!RECAPPEND({}).logicOr(false)) return Value(false);
  // Positions are looked up again in the destination, where the field order may differ. These
  // writes follow RECAPPEND's stamps, so a copied WST_UZYTK or ROK replaces the value just
  // stamped.
  for (const auto& [name, value] : copied) kFieldPut({kFieldPos({name}), value});
  RECUNLOCK({});
  return Value(true);
}

Value COPYRECORDFAST(Args a) {
  LK_FRAME("COPYRECORDFAST");
  EntryArea entry;
  if (!a[1].isArray()) return argError("COPYRECORDFAST", a, "expects a structure array");
  if (!a[2].isNil() && !a[2].isArray()) return argError("COPYRECORDFAST", a, "expects an array of values");
  Value values = a[2].isNil() ? Value::array() : a[2];
  const bool replace = a[4].isNil() || a[4].logicOr(false);
  const bool copyEmpty = a[5].isNil() || a[5].logicOr(false);
  std::vector<Value>& rows = values.arr()->items;
  // Fixed before the loop adds rows: an array that came in empty is not searched even as it fills,
  // which spares a scan per field.
  const bool noValues = rows.empty();
  for (const Value& row : rowsOf(a[1])) {
    const Value& name = elem(row, 0);
    if (!name.isChar() || isServiceColumn(name) || isMachineColumn(name)) continue;
    // One-based index of the caller's row for this field, 0 for none: a match at rows[2] gives 3.
    size_t given = 0;
    if (!noValues)
      for (size_t i = 0; i < rows.size() && !given; ++i)
        if (sameName(elem(rows[i], 0), name)) given = i + 1;
    Value position;
    // An extended row brings its position and skips the lookup, so it must describe the area that
    // is current now. A plain four-element row is looked up, and a name the source lacks is traced
    // and passed over.
    if (row.isArray() && row.arr()->size() >= 5) {
      position = row.arr()->items[4];
    } else {
      position = kFieldPos({name});
      if (position.intOr(0) == 0) {
        LK_LINE();
        send(macro::evaluate("Diagnostyka()"), "trace", {Value(std::string("Nie można przekopiować "_852) + name.str())});
        continue;
      }
    }
    Value value = kFieldGet({position});
    // With lCopyEmpty off, an empty source value neither adds a row nor overwrites one the caller
    // supplied.
    if (!copyEmpty && isEmpty(value)) continue;
    // A field the caller already gave a value for keeps that value when lReplace is .F. and takes
    // the source's otherwise.
    if (!given) rows.push_back(Value::array({name, value}));
    else if (replace && rows[given - 1].isArray() && rows[given - 1].arr()->size() >= 2)
      rows[given - 1].arr()->items[1] = value;
  }
  LK_LINE();
  auto destination = selectWorkArea("COPYRECORDFAST", a[0]);
  if (!destination) return Value(false);
  if (!appendOrRaise(Value())) return Value(false);
  // Writes the whole values array, including rows the caller added for names outside the
  // structure. NIL values and names the destination lacks are skipped.
  for (size_t i = 0; i < rows.size(); ++i) {
    Value row = rows[i];
    const Value& value = elem(row, 1);
    if (value.isNil()) continue;
    Value position = kFieldPos({elem(row, 0)});
    if (position.intOr(0) != 0) kFieldPut({position, value});
  }
  return Value(true);
}

Value PREPAREFORCOPYRECORDULTRAFAST(Args a) {
  LK_FRAME("PREPAREFORCOPYRECORDULTRAFAST");
  EntryArea entry;
  auto source = selectWorkArea("PREPAREFORCOPYRECORDULTRAFAST", a[0]);
  if (!source) return Value::array();
  std::vector<Value> from = sharedRows();
  auto destination = selectWorkArea("PREPAREFORCOPYRECORDULTRAFAST", a[1]);
  if (!destination) return Value::array();
  std::vector<Value> to = sharedRows();
  std::vector<Value> map;
  for (const Value& s : from) {
    for (const Value& d : to)
      if (sameName(elem(s, 0), elem(d, 0))) {
        // Rows are shared by reference, so this fills the row that goes into the map. A field at 2
        // in the source and 5 in the destination ends as {..., 2, 5}.
        s.arr()->items[5] = elem(d, 4);
        break;
      }
    // Element 6 is still 0 when no destination name matched, and such a row is dropped.
    if (!isEmpty(s.arr()->items[5])) map.push_back(s);
  }
  return Value::array(std::move(map));
}

Value COPYRECORDULTRAFAST(Args a) {
  LK_FRAME("COPYRECORDULTRAFAST");
  EntryArea entry;
  auto destination = selectWorkArea("COPYRECORDULTRAFAST", a[0]);
  if (!destination) return Value(false);
  if (!appendOrRaise(Value(1))) return Value(false);
  for (const Value& row : rowsOf(a[1])) {
    // FIELDGET and FIELDPUT both use the current area, hence two selections per field. The map
    // holds bare positions, so the area current on entry must have the structure the map was
    // prepared from.
    rdd::selectArea(entry.number());
    Value value = kFieldGet({elem(row, 4)});
    if (value.isNil()) continue;
    rdd::selectArea(*destination);
    kFieldPut({elem(row, 5), value});
  }
  return Value(true);
}

Value UPDATERECORD(Args a) {
  LK_FRAME("UPDATERECORD");
  EntryArea entry;
  auto source = selectWorkArea("UPDATERECORD", a[0]);
  if (!source) return Value(false);
  std::vector<std::pair<std::string, Value>> copied;
  Value structure = kDbStruct();
  for (const Value& row : rowsOf(structure)) {
    const Value& name = elem(row, 0);
    copied.emplace_back(name.str(), fieldByName(name.str()));
  }
  LK_LINE();
  auto destination = selectWorkArea("UPDATERECORD", a[1]);
  if (!destination) return Value(false);
  // Every name must be there before anything is locked or written: reading a
  // missing one raises the runtime's own error for it.
  for (const auto& field : copied)
    if (kFieldPos({Value(field.first)}).intOr(0) == 0) {
      // Called for its error only; .F. is returned if the error block comes back.
      fieldByName(field.first);
      return Value(false);
    }
  if (!RECLOCK({}).logicOr(false)) return Value(false);
  LK_LINE();
  // Nothing is left out here, so the source's ID and audit fields overwrite the destination's,
  // including the stamp RECLOCK has just made.
  for (const auto& [name, value] : copied) kFieldPut({kFieldPos({Value(name)}), value});
  RECUNLOCK({});
  return Value(true);
}

}  // namespace lk::tables
