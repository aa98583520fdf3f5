#pragma once
// The work area: what every database engine gives the runtime's table
// functions, grouped by concern (movement, data, orders, locks, info), and the
// order-component seam through which index orders plug into an engine.
//
// A work area is one open table (or, for other engines, a result set) with a
// record pointer and a record buffer. It is used by one thread. Record
// numbers are 1-based; positions past either end leave the area on the ghost
// record: RecNo is LastRec + 1, every field reads blank, Eof is true. A move
// writes a changed record first. Failures are thrown as RddError (see
// rdd_error.h); the runtime functions turn them into runtime errors.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/value/value.h"

namespace lk::rdd {

class WorkArea;
class RecordCodec;

// One field of the structure: {name, type letter, length, decimals} as DbStruct gives it.
struct FieldInfo {
  std::string name;  // upper case
  char type = 'C';   // C N D L M I
  int len = 0;
  int dec = 0;
};

// DbInfo items every engine answers.
enum InfoItem : int {
  kInfoFileName = 1,    // the data file as the caller named it, with its extension (SQL areas: the SELECT text)
  kInfoAlias = 2,
  kInfoTableName = 5,   // the data file's name without folder; empty for areas that cannot be pooled
  kInfoEngine = 7,      // the engine name, e.g. "DBFNTX"
  kInfoSqlText = 1002,  // character only for SQL result areas; NIL for tables
};

// ---------------------------------------------------------------------------
// The order-component seam.
//
// An engine is a data component, a memo component and an order component.
// The data component owns the record pointer and asks its order component for
// record numbers whenever an order controls the area; it tells the component
// about every change so that open orders stay maintained. The default
// component, makeNoOrders(), has no orders: the area moves in natural order
// and the order calls refuse with a clear error.

// What OrdCreate asks for.
struct OrderSpec {
  std::string bag;        // bag or index file name, as the caller gave it (code page 852)
  std::string tag;        // tag name; empty for a one-order file
  std::string keyText;    // key expression text
  BlockRef key;           // the compiled key, evaluated with the area current
  std::string forText;    // FOR condition text, empty when none
  BlockRef forBlock;      // compiled FOR condition, or null
  bool unique = false;
};

enum class OrderItem { Key, Name, Bag, For, Unique };

struct OrderSeekResult {
  uint32_t recno = 0;  // 0: no record at or after the key (Eof)
  bool found = false;  // the record's key matches the sought key
};

// Whether a record may be stood on (SET DELETED and the filter).
using RecordTest = std::function<bool(uint32_t recno)>;

class OrderComponent {
 public:
  virtual ~OrderComponent() = default;

  // --- The order list of the area.
  // Opens an index file or bag and adds its orders; throws RddError when the
  // file cannot be opened or fails its checks. The first order added to an
  // area without a controlling order becomes the controlling one.
  virtual void listAdd(const std::string& bag) = 0;
  // Closes every order but those of the table's structural bag (see
  // WorkArea::structuralIndex), which stay maintained; the area goes back
  // to natural order.
  virtual void listClear() = 0;
  // Builds an order over every record, adds it and makes it controlling.
  virtual void create(const OrderSpec& spec) = 0;
  virtual int count() const = 0;
  // The controlling order, 1-based; 0 for natural order.
  virtual int focus() const = 0;
  // Sets the controlling order by number or tag name; 0 or NIL-like values
  // choose natural order. Gives the previous focus.
  virtual int setFocus(const Value& order) = 0;
  // An item of an order (NIL: the controlling one): key text, name, bag file...
  virtual Value orderInfo(OrderItem item, const Value& order) = 0;

  // --- Navigation in the controlling order (asked only while focus() != 0).
  // Record numbers in key order; 0 when there is none. `from` is the area's
  // current record; the component may rely on its own cursor being on it.
  virtual uint32_t first() = 0;
  virtual uint32_t last() = 0;
  virtual uint32_t next(uint32_t from) = 0;
  virtual uint32_t prev(uint32_t from) = 0;
  // Finds the first (or, with `last`, the final) record whose key begins
  // with `key` and passes `visible`; with `soft`, the first visible record
  // after the key when none matches.
  virtual OrderSeekResult seek(const Value& key, bool soft, bool last, const RecordTest& visible) = 0;
  // OrdKeyNo: the position of a record in the controlling order.
  virtual Value keyNo(uint32_t recno) = 0;

  // --- Maintenance hooks, called by the data component.
  // A stored record is about to change; the area's buffer still holds its
  // stored values, so keys evaluated now are the old ones.
  virtual void recordChanging(uint32_t recno) = 0;
  // A record (new when `appended`) has been written; keys evaluated now are
  // the new ones. Delete and recall arrive as changes too.
  virtual void recordChanged(uint32_t recno, bool appended) = 0;
  // Every record was rewritten (pack) or removed (zap): rebuild or empty.
  virtual void packed() = 0;
  virtual void zapped() = 0;
  // Commit: make the orders durable.
  virtual void flush() = 0;
  // The area is closing.
  virtual void closing() = 0;
};

// An area without orders.
std::unique_ptr<OrderComponent> makeNoOrders(std::string engineName);

// How an engine makes the order component of an area it opens.
using OrderFactory = std::function<std::unique_ptr<OrderComponent>(WorkArea& area)>;

// ---------------------------------------------------------------------------

class WorkArea {
 public:
  virtual ~WorkArea();

  // --- Movement.
  // To a record by number, whatever the filter, SET DELETED or order say.
  virtual void goTo(uint32_t recno) = 0;
  // To the first / last visible record (in the controlling order).
  virtual void goTop() = 0;
  virtual void goBottom() = 0;
  // n visible records on (back when negative); stepping before the first
  // leaves the area on it with Bof set; past the last, on the ghost record.
  virtual void skip(long n) = 0;
  // DbSeek in the controlling order; sets Found.
  virtual void seek(const Value& key, bool soft, bool last) = 0;
  virtual bool bof() const = 0;
  virtual bool eof() const = 0;
  virtual uint32_t recNo() const = 0;
  bool found() const { return found_; }
  void setFound(bool f) { found_ = f; }

  // --- Data.
  virtual const std::vector<FieldInfo>& fields() const = 0;
  // 1-based position of a field (any case, blanks trimmed); 0 when missing.
  virtual int fieldPos(std::string_view name) const = 0;
  // The value of a field of the current record (blank on the ghost record).
  virtual Value getValue(int pos) = 0;
  // For readers that build values straight from the stored record (key
  // plans): where field `pos` lies in recordBytes() when getValue(pos) is
  // exactly those bytes, the text itself for a C field and date::stod of the
  // eight bytes for a D field; false for every other field, and in engines
  // that store no such record.
  virtual bool storedField(int /*pos*/, uint32_t& /*offset*/, uint32_t& /*len*/) const { return false; }
  // The bytes of the current record as getValue reads them; nullptr on the
  // ghost record and in engines without stored records.
  virtual const uint8_t* recordBytes() const { return nullptr; }
  // Writes a field; needs the record or file lock in shared mode. Nothing is
  // written on the ghost record.
  virtual void putValue(int pos, const Value& v) = 0;
  // Adds a blank record at the end, current and (in shared mode) locked;
  // `releaseLocks` releases the area's other record locks first.
  virtual void append(bool releaseLocks) = 0;
  virtual void deleteRecord() = 0;
  virtual void recall() = 0;
  virtual bool deleted() = 0;
  // Records in the table, deleted ones included (re-read in shared mode).
  virtual uint32_t recCount() = 0;
  // Exclusive only: remove the deleted records / every record.
  virtual void pack() = 0;
  virtual void zap() = 0;
  // Writes a changed record and all that waits in the buffers, the header
  // count and end mark included, so that the file holds the whole table (for
  // anything that reads the file itself).
  virtual void flush() = 0;
  // Writes everything pending and makes it durable.
  virtual void commit() = 0;

  // --- Orders.
  virtual OrderComponent& orders() = 0;
  // FoxPro tables mark in their header (byte 28, bit 0x01) that a structural
  // index bag goes with them: the table's own name with the order extension,
  // opened with the table and kept up to date by every program that writes
  // it. Engines without such a mark answer false and ignore the setting.
  virtual bool structuralIndex() const { return false; }
  virtual void setStructuralIndex() {}

  // --- The table cipher (record_codec.h). Whether the table carries the
  // cipher mark; such a table refuses every change until a codec is bound.
  virtual bool ciphered() const { return false; }
  // Binds a codec from now on. Throws RddError: subCode kSubWrongTableKey
  // when the codec has no key or another key than the one the table was
  // first bound with (nothing is bound then), unsupported for engines and
  // tables without the mark.
  virtual void enableCodec(std::shared_ptr<RecordCodec> codec);
  // --- Locks. In exclusive mode every lock succeeds.
  virtual bool lockRecord(uint32_t recno) = 0;
  virtual void unlockRecord(uint32_t recno) = 0;
  // Releases the file lock and every record lock, after writing the record.
  virtual void unlockAll() = 0;
  virtual bool lockFile() = 0;
  virtual bool fileLocked() const = 0;
  // The records this area holds locks on, in ascending order.
  virtual std::vector<uint32_t> lockedRecords() const = 0;
  virtual bool shared() const = 0;
  virtual bool readOnly() const = 0;

  // --- Info.
  // DbInfo items (InfoItem); NIL for items the engine does not know.
  virtual Value info(int item) = 0;
  virtual const std::string& engineName() const = 0;
  // Writes what is pending and releases the files; the area is unusable after.
  virtual void close() = 0;

  // --- Filter (shared by every engine).
  void setFilter(BlockRef block, std::string text);
  void clearFilter();
  const std::string& filterText() const { return filterText_; }
  bool hasFilter() const { return bool(filter_); }
  // Whether the current record passes SET DELETED and the filter (a filter
  // that gives no logical hides nothing).
  bool visible();

  // --- In use. While a call of the area runs a caller's block on it (a
  // filter, a key or FOR condition, a locate condition) the area is busy:
  // the block may read the area, but the table functions refuse to close or
  // reopen it, move its record pointer, write its records, pack or zap it,
  // or change its orders. Each of these would pull what the running call
  // uses from under it, or run the call again inside itself.
  bool busy() const { return busy_ > 0; }
  // Throws RddError naming the refused action ("closed", "moved", ...) when busy.
  void checkIdle(std::string_view refused);

  // --- Kept by the area registry.
  std::string alias;
  int number = 0;              // 0: not in the registry (an engine's own helper area)
  std::vector<Value> clients;  // objects notified before the area closes
  bool closing = false;        // its clients are being told that it closes
  uint64_t fieldTableId = 0;   // names this area's table in compiled field names' caches (0: none yet)
  std::shared_ptr<void> keyPlans;  // the key plans bound to this area (rdd/keys)

 protected:
  BlockRef filter_;
  std::string filterText_;
  bool found_ = false;

 private:
  friend class AreaBusy;
  int busy_ = 0;
};

// Holds an area busy (see WorkArea::busy) for its lifetime.
class AreaBusy {
 public:
  explicit AreaBusy(WorkArea& area) : area_(area) { ++area_.busy_; }
  ~AreaBusy() { --area_.busy_; }
  AreaBusy(const AreaBusy&) = delete;
  AreaBusy& operator=(const AreaBusy&) = delete;

 private:
  WorkArea& area_;
};

// Evaluates a block with `area` current, so that field names in it read the
// area, and holds the area busy meanwhile; the registry installs how. Without
// a registry the block is evaluated as it is. The caller keeps the block alive
// for the call (a copy, where the block could replace itself, as a filter can).
using AreaEvaluator = Value (*)(WorkArea& area, const BlockRef& block);
void setAreaEvaluator(AreaEvaluator evaluator);
Value evalInArea(WorkArea& area, const BlockRef& block);

}  // namespace lk::rdd
