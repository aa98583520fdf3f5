// CDX bags: their tags, in the order they were created, as orders.

#include <algorithm>
#include <map>

#include "host/rdd/cdx/cdx.h"
#include "host/rdd/orders/bag.h"

namespace lk::rdd::orders {

namespace {

class CdxOrder final : public BagOrder {
 public:
  explicit CdxOrder(cdx::CdxTag* tag) : t_(tag) {}
  cdx::CdxTag* tag() const { return t_; }

  std::string name() const override { return t_->name(); }
  std::string keyText() const override { return t_->keyExpr(); }
  std::string forText() const override { return t_->forExpr(); }
  bool unique() const override { return t_->unique(); }
  int keyLen() const override { return t_->keyLen(); }
  KeyDef def(char type) const override {
    return KeyDef{t_->keyExpr(), t_->forExpr(), type, t_->keyLen(), 0, t_->unique()};
  }
  std::string keyOf(const Value& v) const override { return cdx::keyBytes(v, t_->keyLen()); }
  std::string seekOf(const Value& v) const override { return cdx::seekBytes(v, t_->keyLen()); }

  bool insert(std::string_view key, uint32_t recno) override { return t_->insert(key, recno); }
  bool remove(std::string_view key, uint32_t recno) override { return t_->remove(key, recno); }
  SeekResult seek(std::string_view key, bool soft, bool last) override { return t_->seek(key, soft, last); }
  bool goTo(std::string_view key, uint32_t recno) override { return t_->goTo(key, recno); }
  bool first() override { return t_->first(); }
  bool last() override { return t_->last(); }
  bool next() override { return t_->next(); }
  bool prev() override { return t_->prev(); }
  bool positioned() const override { return t_->positioned(); }
  const std::string& currentKey() const override { return t_->currentKey(); }
  uint32_t currentRecno() const override { return t_->currentRecno(); }
  uint64_t keyNo() override { return t_->keyNo(); }
  uint64_t count() override { return t_->count(); }
  void load(uint64_t count, const Entries& entries) override { t_->load(count, entries); }

 private:
  cdx::CdxTag* t_;
};

class CdxBagFile final : public Bag {
 public:
  CdxBagFile(std::unique_ptr<cdx::CdxBag> bag, std::string displayName, std::string filePath) : bag_(std::move(bag)) {
    name = std::move(displayName);
    path = std::move(filePath);
  }
  cdx::CdxBag& bag() { return *bag_; }

  std::vector<BagOrder*> orders() override {
    std::vector<cdx::CdxTag*> tags;
    for (const std::string& n : bag_->tagNames())
      if (cdx::CdxTag* t = bag_->tag(n)) tags.push_back(t);
    std::sort(tags.begin(), tags.end(),
              [](const cdx::CdxTag* a, const cdx::CdxTag* b) { return a->headerOffset() < b->headerOffset(); });
    std::vector<BagOrder*> out;
    for (cdx::CdxTag* t : tags) out.push_back(orderOf(t));
    return out;
  }
  BagOrder* orderOf(cdx::CdxTag* t) {
    auto& slot = orders_[t];
    if (!slot) slot = std::make_unique<CdxOrder>(t);
    return slot.get();
  }
  void lockRead() override { bag_->lockRead(); }
  void lockWrite() override { bag_->lockWrite(); }
  void unlock() override { bag_->unlock(); }
  void sync() override { bag_->sync(); }
  void setExclusive() override { bag_->setExclusive(); }
  bool othersHaveItOpen() const override { return bag_->othersHaveItOpen(); }
  bool restoreSynced() override { return bag_->restoreSynced(); }

 private:
  std::unique_ptr<cdx::CdxBag> bag_;
  std::map<cdx::CdxTag*, std::unique_ptr<CdxOrder>> orders_;  // tag objects live as long as the bag
};

cdx::TagOptions optionsOf(const KeyDef& def) {
  cdx::TagOptions o;
  o.key = def.keyText;
  o.forCondition = def.forText;
  o.keyLen = def.size;
  o.type = def.type;
  o.unique = def.unique;
  return o;
}

class CdxFormat final : public Format {
 public:
  const char* ext() const override { return "cdx"; }
  bool holdsTags() const override { return true; }

  KeyDef shape(const Value& sample) const override {
    cdx::KeyShape s = cdx::keyShape(sample);
    KeyDef d;
    d.type = s.type;
    d.size = s.size;
    return d;
  }

  std::unique_ptr<Bag> open(const std::string& name, const std::string& path, bool readOnly,
                            const KeyTyper& typer) override {
    cdx::OpenOptions o;
    o.readOnly = readOnly;
    o.verify = true;
    o.keyType = typer;
    return std::make_unique<CdxBagFile>(cdx::CdxBag::open(path, o), name, path);
  }

  std::unique_ptr<Bag> create(const std::string& name, const std::string& path, const std::string& orderName,
                              const KeyDef& def) override {
    auto bag = std::make_unique<CdxBagFile>(cdx::CdxBag::create(path), name, path);
    addOrder(*bag, orderName, def);
    return bag;
  }

  BagOrder* addOrder(Bag& bag, const std::string& orderName, const KeyDef& def) override {
    auto& b = static_cast<CdxBagFile&>(bag);
    return b.orderOf(&b.bag().addTag(orderName, optionsOf(def)));
  }

  void dropOrder(Bag& bag, BagOrder* order) override {
    auto& b = static_cast<CdxBagFile&>(bag);
    b.bag().removeTag(static_cast<CdxOrder*>(order)->tag()->name());
  }

  std::unique_ptr<Bag> recreate(std::unique_ptr<Bag> bag, const std::vector<char>& types, const KeyTyper&) override {
    std::vector<std::pair<std::string, KeyDef>> tags;
    std::vector<BagOrder*> old = bag->orders();
    for (size_t i = 0; i < old.size(); ++i)
      tags.emplace_back(old[i]->name(), old[i]->def(i < types.size() ? types[i] : 'C'));
    std::string name = bag->name, path = bag->path;
    bag.reset();
    auto fresh = std::make_unique<CdxBagFile>(cdx::CdxBag::create(path), name, path);
    for (auto& [tag, def] : tags) addOrder(*fresh, tag, def);
    return fresh;
  }
};

}  // namespace

Format& cdxFormat() {
  static CdxFormat f;
  return f;
}

}  // namespace lk::rdd::orders
