// NTX files as bags of one order.

#include "host/rdd/ntx/ntx.h"
#include "host/rdd/orders/bag.h"
#include "host/text/text.h"

namespace lk::rdd::orders {

namespace {

// The order's name when its file records none: the file's base name.
std::string baseNameOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  for (char& c : base)
    c = text::upperAscii(c);
  return base;
}

class NtxOrder final : public BagOrder {
 public:
  explicit NtxOrder(std::unique_ptr<ntx::NtxIndex> ix, std::string fallbackName)
      : ix_(std::move(ix)), fallback_(std::move(fallbackName)) {}
  ntx::NtxIndex& index() { return *ix_; }
  const ntx::NtxIndex& index() const { return *ix_; }

  std::string name() const override { return ix_->tagName().empty() ? fallback_ : ix_->tagName(); }
  std::string keyText() const override { return ix_->keyExpr(); }
  std::string forText() const override { return ix_->forExpr(); }
  bool unique() const override { return ix_->unique(); }
  int keyLen() const override { return ix_->keySize(); }
  KeyDef def(char type) const override {
    return KeyDef{ix_->keyExpr(), ix_->forExpr(), type, ix_->keySize(), ix_->keyDec(), ix_->unique()};
  }
  std::string keyOf(const Value& v) const override { return ntx::keyBytes(v, ix_->keySize(), ix_->keyDec()); }
  std::string seekOf(const Value& v) const override { return ntx::seekBytes(v, ix_->keySize(), ix_->keyDec()); }

  bool insert(std::string_view key, uint32_t recno) override { return ix_->insert(key, recno); }
  bool remove(std::string_view key, uint32_t recno) override { return ix_->remove(key, recno); }
  SeekResult seek(std::string_view key, bool soft, bool last) override { return ix_->seek(key, soft, last); }
  bool goTo(std::string_view key, uint32_t recno) override { return ix_->goTo(key, recno); }
  bool first() override { return ix_->first(); }
  bool last() override { return ix_->last(); }
  bool next() override { return ix_->next(); }
  bool prev() override { return ix_->prev(); }
  bool positioned() const override { return ix_->positioned(); }
  const std::string& currentKey() const override { return ix_->currentKey(); }
  uint32_t currentRecno() const override { return ix_->currentRecno(); }
  uint64_t keyNo() override { return ix_->keyNo(); }
  uint64_t count() override { return ix_->count(); }
  void load(uint64_t count, const Entries& entries) override { ix_->load(count, entries); }

 private:
  std::unique_ptr<ntx::NtxIndex> ix_;
  std::string fallback_;
};

class NtxBag final : public Bag {
 public:
  NtxBag(std::unique_ptr<ntx::NtxIndex> ix, std::string displayName, std::string filePath)
      : order_(std::move(ix), baseNameOf(displayName)) {
    name = std::move(displayName);
    path = std::move(filePath);
  }
  std::vector<BagOrder*> orders() override { return {&order_}; }
  void lockRead() override { order_.index().lockRead(); }
  void lockWrite() override { order_.index().lockWrite(); }
  void unlock() override { order_.index().unlock(); }
  void sync() override { order_.index().sync(); }
  void setExclusive() override { order_.index().setExclusive(); }
  bool othersHaveItOpen() const override { return order_.index().othersHaveItOpen(); }
  NtxOrder& order() { return order_; }
  const NtxOrder& order() const { return order_; }

 private:
  NtxOrder order_;
};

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

  BagOrder* addOrder(Bag& bag, const std::string&, const KeyDef&) override {
    throw IndexError(kErrUnsupported, bag.path, "an NTX file holds one order");
  }
  void dropOrder(Bag&, BagOrder*) override {}

  std::unique_ptr<Bag> recreate(std::unique_ptr<Bag> bag, const std::vector<char>& types, const KeyTyper&) override {
    auto& old = static_cast<NtxBag&>(*bag);
    std::string name = old.name, path = old.path;
    std::string tag = old.order().index().tagName();
    KeyDef def = old.order().def(types.empty() ? 'C' : types[0]);
    bag.reset();  // its file is replaced below
    auto fresh = create(name, path, tag, def);
    return fresh;
  }
};

}  // namespace

Format& ntxFormat() {
  static NtxFormat f;
  return f;
}

}  // namespace lk::rdd::orders
