#include "host/rdd/orders/key_sorter.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/index/key_compare.h"

namespace lk::rdd::orders {

namespace {

// What one run reads ahead while the runs are merged.
constexpr size_t kRunBuffer = size_t(256) << 10;
// How many entries of a batch are asked for ahead of the one read.
constexpr size_t kAhead = 16;

[[noreturn]] void tempFailure(const char* what) {
  int err = errno;
  fail(kErrWrite,
       std::string("Cannot ") + what + " the temporary file that sorts the keys of a new order: " + std::strerror(err),
       {}, err);
}

}  // namespace

uint64_t KeySorter::prefixOf(const char* entry) const {
  if (entryLen_ >= 8) {
    uint64_t p;
    std::memcpy(&p, entry, 8);
    if constexpr (std::endian::native == std::endian::little) p = __builtin_bswap64(p);
    return p;
  }
  const auto* e = reinterpret_cast<const uint8_t*>(entry);
  uint64_t p = 0;
  for (size_t b = 0; b < 8; ++b) p = (p << 8) | (b < entryLen_ ? e[b] : 0);
  return p;
}

KeySorter::KeySorter(int keyLen, size_t memoryLimit)
    : keyLen_(size_t(keyLen)), entryLen_(size_t(keyLen) + 4), limit_(std::max(memoryLimit, size_t(1) << 16)) {}

KeySorter::~KeySorter() {
  if (runs_) std::fclose(runs_);
}

void KeySorter::add(std::string_view key, uint32_t recno) {
  // One allocation of the whole batch: growing it by doubling would hold
  // the old and the new buffer at once.
  if (batch_.capacity() == 0) batch_.reserve(limit_ / (entryLen_ + 2 * sizeof(Slot)) * entryLen_ + entryLen_);
  size_t at = used_;
  // The buffer's size grows a step at a time within what it holds, so that
  // an entry costs no more than its copy.
  if (at + entryLen_ > batch_.size())
    batch_.resize(std::max(at + entryLen_, std::min(batch_.capacity(), batch_.size() + (size_t(64) << 10))));
  used_ = at + entryLen_;
  std::memcpy(&batch_[at], key.data(), keyLen_);
  for (int i = 0; i < 4; ++i) batch_[at + keyLen_ + size_t(i)] = char(uint8_t(recno >> (24 - 8 * i)));
  ++count_;
  sorted_ = false;
  // Sorting takes two slots an entry as well.
  if (used_ + (used_ / entryLen_) * 2 * sizeof(Slot) >= limit_) spill();
}

void KeySorter::sortBatch() {
  if (sorted_) return;
  size_t n = used_ / entryLen_;
  order_.resize(n);
  const char* base = batch_.data();
  const size_t len = entryLen_;
  const size_t head = std::min<size_t>(8, len);
  // One pass counts every byte of the prefixes; the radix passes then go
  // from the last byte to the first, skipping bytes all entries share.
  std::vector<std::array<uint32_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (size_t i = 0; i < n; ++i) {
    uint64_t p = prefixOf(base + i * len);
    for (size_t b = 0; b < 8; ++b) ++counts[b][(p >> (56 - 8 * b)) & 0xFF];
    order_[i] = Slot{p, uint32_t(i)};
  }
  spare_.resize(n);
  for (int b = 7; b >= 0; --b) {
    auto& c = counts[size_t(b)];
    if (std::any_of(c.begin(), c.end(), [n](uint32_t k) { return k == n; })) continue;
    uint32_t at[256];
    uint32_t sum = 0;
    for (int v = 0; v < 256; ++v) {
      at[v] = sum;
      sum += c[size_t(v)];
    }
    const int shift = 8 * (7 - b);
    for (const Slot& s : order_) spare_[at[(s.prefix >> shift) & 0xFF]++] = s;
    order_.swap(spare_);
  }
  // Entries of one prefix: ordered by the rest of their bytes (the record number last).
  if (len > head) {
    auto rest = [base, len, head](const Slot& a, const Slot& b) {
      return compareBytes(base + size_t(a.at) * len + head, base + size_t(b.at) * len + head, len - head) < 0;
    };
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && order_[j].prefix == order_[i].prefix) ++j;
      if (j - i > 1) std::sort(order_.begin() + long(i), order_.begin() + long(j), rest);
      i = j;
    }
  }
  sorted_ = true;
}

void KeySorter::spill() {
  if (used_ == 0) return;
  sortBatch();
  if (!runs_) {
    runs_ = std::tmpfile();
    if (!runs_) tempFailure("create");
  }
  uint64_t first = 0;
  for (auto& [f, n] : runSpans_) first = f + n;
  // Written a megabyte or so at a time, the entries gathered in order.
  std::vector<char> out(std::max<size_t>(1, (size_t(1) << 20) / entryLen_) * entryLen_);
  size_t used = 0;
  auto put = [&] {
    if (std::fwrite(out.data(), 1, used, runs_) != used) tempFailure("write");
    used = 0;
  };
  for (size_t i = 0; i < order_.size(); ++i) {
    if (i + kAhead < order_.size()) __builtin_prefetch(&batch_[size_t(order_[i + kAhead].at) * entryLen_]);
    std::memcpy(&out[used], batch_.data() + size_t(order_[i].at) * entryLen_, entryLen_);
    used += entryLen_;
    if (used == out.size()) put();
  }
  if (used) put();
  runSpans_.emplace_back(first, order_.size());
  // The buffers stay for the next batch: their pages are in hand already.
  used_ = 0;
  order_.clear();
  sorted_ = false;
}

void KeySorter::clear() {
  batch_.clear();
  batch_.shrink_to_fit();
  used_ = 0;
  order_.clear();
  order_.shrink_to_fit();
  spare_.clear();
  spare_.shrink_to_fit();
  sorted_ = false;
  if (runs_) std::fclose(runs_);
  runs_ = nullptr;
  runSpans_.clear();
  count_ = 0;
}

void KeySorter::drain(const Take& take) {
  read(take);
  clear();
}

void KeySorter::read(const Take& take) {
  auto emit = [&](const char* e) {
    const auto* u = reinterpret_cast<const uint8_t*>(e + keyLen_);
    uint32_t recno = uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
    take(std::string_view(e, keyLen_), recno);
  };
  // The batch's entries lie where they were added, in no order: the ones
  // soon wanted are asked for ahead.
  auto entryOf = [&](size_t i) {
    if (i + kAhead < order_.size()) __builtin_prefetch(&batch_[size_t(order_[i + kAhead].at) * entryLen_]);
    return &batch_[size_t(order_[i].at) * entryLen_];
  };
  if (!runs_) {
    sortBatch();
    for (size_t i = 0; i < order_.size(); ++i) emit(entryOf(i));
    return;
  }
  // The batch in memory is one more run, read where it stands.
  sortBatch();
  if (std::fflush(runs_) != 0) tempFailure("write");
  int fd = fileno(runs_);

  struct Run {
    uint64_t next = 0, left = 0;  // entries still in the file
    std::vector<char> buf;
    size_t at = 0, have = 0;  // entries in buf
    bool inMemory = false;    // the batch, through order_
  };
  std::vector<Run> runs(runSpans_.size() + (order_.empty() ? 0 : 1));
  size_t perRun = std::max<size_t>(1, kRunBuffer / entryLen_);
  auto refill = [&](Run& r) {
    if (r.inMemory) return false;
    size_t n = size_t(std::min<uint64_t>(r.left, perRun));
    r.buf.resize(n * entryLen_);
    size_t done = 0;
    while (done < r.buf.size()) {
      ssize_t got = ::pread(fd, r.buf.data() + done, r.buf.size() - done, off_t(r.next * entryLen_ + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) tempFailure("read");
      done += size_t(got);
    }
    r.next += n;
    r.left -= n;
    r.at = 0;
    r.have = n;
    return n > 0;
  };
  auto cur = [&](const Run& r) { return r.inMemory ? entryOf(r.at) : r.buf.data() + r.at * entryLen_; };
  // The heap of the runs by their current entries, each with its first
  // bytes beside it, so that choosing reads an entry only when two runs'
  // first bytes are equal.
  struct Head {
    uint64_t prefix;
    size_t run;
  };
  auto headOf = [&](size_t i) {
    const Run& r = runs[i];
    return Head{r.inMemory ? order_[r.at].prefix : prefixOf(cur(r)), i};
  };
  auto before = [&](const Head& a, const Head& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return compareBytes(cur(runs[a.run]), cur(runs[b.run]), entryLen_) < 0;
  };
  std::vector<Head> heap;
  for (size_t i = 0; i < runSpans_.size(); ++i) {
    runs[i].next = runSpans_[i].first;
    runs[i].left = runSpans_[i].second;
    if (refill(runs[i])) heap.push_back(headOf(i));
  }
  if (!order_.empty()) {
    Run& m = runs.back();
    m.inMemory = true;
    m.have = order_.size();
    heap.push_back(headOf(runs.size() - 1));
  }
  // The top is replaced by its run's next entry (or the last head) and sinks.
  auto sink = [&](size_t i) {
    size_t n = heap.size();
    Head h = heap[i];
    for (;;) {
      size_t c = 2 * i + 1;
      if (c >= n) break;
      if (c + 1 < n && before(heap[c + 1], heap[c])) ++c;
      if (!before(heap[c], h)) break;
      heap[i] = heap[c];
      i = c;
    }
    heap[i] = h;
  };
  for (size_t i = heap.size(); i-- > 0;) sink(i);
  while (!heap.empty()) {
    size_t i = heap.front().run;
    Run& r = runs[i];
    emit(cur(r));
    if (++r.at < r.have || refill(r)) {
      heap.front() = headOf(i);
    } else {
      heap.front() = heap.back();
      heap.pop_back();
      if (heap.empty()) break;
    }
    sink(0);
  }
}

}  // namespace lk::rdd::orders
