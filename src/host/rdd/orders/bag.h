#pragma once
// The two index formats as the order list of a work area sees them: a bag is
// one open index file holding orders (an NTX file one, a CDX bag its tags),
// and a Format opens, creates and empties bags of its kind.
//
// Everything here, the orders themselves included (OrderCursor), works on key
// bytes and record numbers and throws IndexError; evaluating keys, and turning
// failures into runtime errors, is the order list's part (orders.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/rdd/index/index_error.h"
#include "host/rdd/index/order_cursor.h"
#include "host/value/value.h"

namespace lk::rdd::orders {

class Bag {
 public:
  virtual ~Bag() = default;
  // The orders in their order: an NTX file's one, a CDX bag's tags as they
  // were created.
  virtual std::vector<OrderCursor*> orders() = 0;
  // The file's lock held across several calls (nested calls count).
  virtual void lockRead() = 0;
  virtual void lockWrite() = 0;
  virtual void unlock() = 0;
  // Writes what is kept and makes the file durable.
  virtual void sync() = 0;
  // The table is open exclusively, so nobody else can have the file: no
  // locks, and changes kept until sync or close.
  virtual void setExclusive() = 0;
  // Whether another handle has the file open now.
  virtual bool othersHaveItOpen() const = 0;
  // Held exclusively, back to the file as the last sync left it (an order
  // whose build failed forgotten); false when that cannot be done.
  virtual bool restoreSynced() { return false; }

  std::string name;  // as the caller named it (code page 852)
  std::string path;  // on disk
  bool structural = false;
};

// Gives the type (C N D L) of a key expression; the CDX format asks it for
// every tag, as its files do not record the type.
using KeyTyper = std::function<char(const std::string& keyText)>;

class Format {
 public:
  virtual ~Format() = default;
  // The file extension of the format, lower case, without the dot.
  virtual const char* ext() const = 0;
  // True when one file holds several orders (tags) by name.
  virtual bool holdsTags() const = 0;
  // Orders' names are at most this long.
  virtual size_t maxNameLength() const { return 10; }
  // The key shape a value gives (IndexError for a value no key can hold).
  virtual KeyDef shape(const Value& sample) const = 0;

  // Opens an existing bag and checks all of its structure.
  virtual std::unique_ptr<Bag> open(const std::string& name, const std::string& path, bool readOnly,
                                    const KeyTyper& typer) = 0;
  // A new file (replacing any of that name) holding one empty order.
  virtual std::unique_ptr<Bag> create(const std::string& name, const std::string& path, const std::string& orderName,
                                      const KeyDef& def) = 0;
  // Adds an empty order to an open bag (replacing one of that name); gives it.
  virtual OrderCursor* addOrder(Bag& bag, const std::string& orderName, const KeyDef& def) = 0;
  // Takes an order out of an open bag (a build that failed).
  virtual void dropOrder(Bag& bag, OrderCursor* order) = 0;
  // A fresh file in the bag's place with the same orders, all empty. `types`
  // gives each order's key type, in the bag's order.
  virtual std::unique_ptr<Bag> recreate(std::unique_ptr<Bag> bag, const std::vector<char>& types,
                                        const KeyTyper& typer) = 0;
};

Format& ntxFormat();
Format& cdxFormat();

}  // namespace lk::rdd::orders
