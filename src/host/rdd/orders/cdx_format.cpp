// CDX bags: their tags, in the order they were created, as orders.

#include <algorithm>

#include "host/rdd/cdx/cdx.h"
#include "host/rdd/orders/bag.h"

namespace lk::rdd::orders {

namespace {

// Wraps an open cdx::CdxBag, which it owns, and passes locking, syncing and restoring straight to
// it. The pointers that orders() gives belong to that bag, so they must not outlive this object.
class CdxBagFile final : public Bag {
 public:
  CdxBagFile(std::unique_ptr<cdx::CdxBag> bag, std::string displayName, std::string filePath) : bag_(std::move(bag)) {
    name = std::move(displayName);
    path = std::move(filePath);
  }
  cdx::CdxBag& bag() { return *bag_; }

  // The offset of a tag's header in the file stands in for its age, whatever order tagNames lists
  // them in: headers at 3072, 1024 and 2048 come out as 1024, 2048, 3072. A name that yields no
  // tag is left out.
  std::vector<OrderCursor*> orders() override {
    std::vector<cdx::CdxTag*> tags;
    for (const std::string& n : bag_->tagNames())
      if (cdx::CdxTag* t = bag_->tag(n)) tags.push_back(t);
    std::sort(tags.begin(), tags.end(),
              [](const cdx::CdxTag* a, const cdx::CdxTag* b) { return a->headerOffset() < b->headerOffset(); });
    return std::vector<OrderCursor*>(tags.begin(), tags.end());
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

  // Fills in type and size only; the key text, FOR text and unique flag are left for the caller to
  // set before the definition is used.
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

  // The cast is unchecked, so the bag must be one that this format opened or created.
  OrderCursor* addOrder(Bag& bag, const std::string& orderName, const KeyDef& def) override {
    return &static_cast<CdxBagFile&>(bag).bag().addTag(orderName, optionsOf(def));
  }

  void dropOrder(Bag& bag, OrderCursor* order) override {
    static_cast<CdxBagFile&>(bag).bag().removeTag(order->name());
  }

  std::unique_ptr<Bag> recreate(std::unique_ptr<Bag> bag, const std::vector<char>& types, const KeyTyper&) override {
    std::vector<std::pair<std::string, KeyDef>> tags;
    std::vector<OrderCursor*> old = bag->orders();
    // Names and definitions are copied while the old bag still lives, as its cursors go with it.
    // An order beyond the end of types counts as 'C': with types {N} and two orders, the second
    // gets 'C'.
    for (size_t i = 0; i < old.size(); ++i)
      tags.emplace_back(old[i]->name(), old[i]->def(i < types.size() ? types[i] : 'C'));
    std::string name = bag->name, path = bag->path;
    // The old file is let go before a new one is created at the same path.
    bag.reset();
    auto fresh = std::make_unique<CdxBagFile>(cdx::CdxBag::create(path), name, path);
    // Adding in the old sequence lets the caller match its orders to the new ones by position.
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
