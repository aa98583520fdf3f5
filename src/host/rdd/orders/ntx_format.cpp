// NTX files as bags of one order.

#include "host/rdd/ntx/ntx.h"
#include "host/rdd/area/windows_path.h"
#include "host/rdd/orders/bag.h"
#include "host/text/text.h"

namespace lk::rdd::orders {

namespace {

// The order's name when its file records none: the file's base name.
std::string baseNameOf(const std::string& path) {
  std::string base = stemOf(path);
  for (char& c : base)
    c = text::upperAscii(c);
  return base;
}

// Owns one open index and passes the locking, syncing and open checks straight to it, so the bag
// keeps no lock state of its own.
class NtxBag final : public Bag {
 public:
  NtxBag(std::unique_ptr<ntx::NtxIndex> ix, std::string displayName, std::string filePath) : ix_(std::move(ix)) {
    // This must come before displayName is moved into name below, as the move may leave it empty.
    ix_->setDefaultName(baseNameOf(displayName));
    name = std::move(displayName);
    path = std::move(filePath);
  }
  // The list holds one plain pointer into ix_, so a cursor taken from it is valid only as long as
  // this bag lives.
  std::vector<OrderCursor*> orders() override { return {ix_.get()}; }
  void lockRead() override { ix_->lockRead(); }
  void lockWrite() override { ix_->lockWrite(); }
  void unlock() override { ix_->unlock(); }
  void sync() override { ix_->sync(); }
  void setExclusive() override { ix_->setExclusive(); }
  bool othersHaveItOpen() const override { return ix_->othersHaveItOpen(); }
  const ntx::NtxIndex& index() const { return *ix_; }

 private:
  std::unique_ptr<ntx::NtxIndex> ix_;
};

// The order's name travels apart from the KeyDef, which describes only the key, the condition and
// the unique flag.
ntx::CreateOptions optionsOf(const KeyDef& def, const std::string& orderName) {
  ntx::CreateOptions o;
  o.key = def.keyText;
  o.forCondition = def.forText;
  o.keySize = def.size;
  o.dec = def.dec;
  o.unique = def.unique;
  o.tagName = orderName;
  return o;
}

class NtxFormat final : public Format {
 public:
  const char* ext() const override { return "ntx"; }
  bool holdsTags() const override { return false; }

  KeyDef shape(const Value& sample) const override {
    ntx::KeyShape s = ntx::keyShape(sample);
    KeyDef d;
    d.type = s.type;
    d.size = s.size;
    d.dec = s.dec;
    return d;
  }

  std::unique_ptr<Bag> open(const std::string& name, const std::string& path, bool readOnly, const KeyTyper&) override {
    return std::make_unique<NtxBag>(ntx::NtxIndex::open(path, readOnly, true), name, path);
  }

  std::unique_ptr<Bag> create(const std::string& name, const std::string& path, const std::string& orderName,
                              const KeyDef& def) override {
    return std::make_unique<NtxBag>(ntx::NtxIndex::create(path, optionsOf(def, orderName)), name, path);
  }

  // Refused for every bag, since the file has no room for a second order; a new order needs a file
  // of its own through create.
  OrderCursor* addOrder(Bag& bag, const std::string&, const KeyDef&) override {
    throw IndexError(kErrUnsupported, bag.path, "an NTX file holds one order");
  }
  void dropOrder(Bag&, OrderCursor*) override {}

  std::unique_ptr<Bag> recreate(std::unique_ptr<Bag> bag, const std::vector<char>& types, const KeyTyper&) override {
    // The cast is unchecked, so the bag must be one that open or create of this format returned.
    auto& old = static_cast<NtxBag&>(*bag);
    // Name, path, tag and definition are copied out because old dangles once the bag is reset.
    std::string name = old.name, path = old.path;
    std::string tag = old.index().tagName();
    // Only the first type counts, as there is one order; an empty list falls back to 'C'.
    KeyDef def = old.index().def(types.empty() ? 'C' : types[0]);
    // If create then throws, the caller has no bag left, having given up ownership of the old one.
    bag.reset();  // its file is replaced below
    auto fresh = create(name, path, tag, def);
    return fresh;
  }
};

}  // namespace

// One instance serves all callers, built on the first call; it has no data members, so nothing
// carries over between bags.
Format& ntxFormat() {
  static NtxFormat f;
  return f;
}

}  // namespace lk::rdd::orders
