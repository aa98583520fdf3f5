/*
 * Examines a table's data file through a handle of its own: it tries to lock the open-mode byte,
 * reads the header and compares the record count with the file size. The findings gather in one
 * TableProbe, and an early return hands back what is known so far, so a table with a damaged
 * header can still be reported as existing, held or ciphered.
 */
#include "host/rdd/dbf/probe.h"

#include <algorithm>
#include <vector>

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/area/table_file.h"

namespace lk::rdd {

TableProbe probeTable(const DbfProfile& profile, const std::string& path, const std::string& name) {
  TableProbe p;
  if (!fileExists(path)) return p;
  p.exists = true;
  std::shared_ptr<TableFile> file;
  try {
    file = std::make_shared<TableFile>(path, TableFile::Mode::ReadWrite, name, /*allowReadOnlyFallback=*/true);
  } catch (const RddError&) {
    return p;
  }
  if (file->writable() && file->tryLock(LockScheme::kOpenModeByte, 1, true)) {
    p.held = true;
    // The lock lives with the open file, so the caller keeps the table held by keeping this
    // pointer.
    p.hold = file;
  }
  try {
    uint8_t first[32];
    if (file->readAt(first, sizeof first, 0) < sizeof first) return p;
    TableHeader raw;
    std::copy(first + kCipherMarkAt, first + kCipherMarkAt + sizeof raw.cipherMark, raw.cipherMark);
    CipherMark::State mark = CipherMark::of(raw);
    p.ciphered = mark == CipherMark::State::Fresh || mark == CipherMark::State::Keyed;
    std::vector<uint8_t> head(std::max<size_t>(claimedHeaderLength({first, sizeof first}), 32));
    size_t n = file->readAt(head.data(), head.size(), 0);
    TableHeader h = parseHeader({head.data(), n});
    p.ciphered = p.ciphered ||
                 std::any_of(h.fields.begin(), h.fields.end(), [](const DbfField& f) { return f.name == "__IV"; });
    if (std::find(profile.versions.begin(), profile.versions.end(), h.version) == profile.versions.end()) return p;
    uint64_t size = file->size();
    // Only whole records count: with a header of 100 bytes, records of 10 and a count of 3, a size
    // of 130 is sound and 129 is not.
    p.sound = h.recordLength > 0 && size >= h.headerLength &&
              (size - h.headerLength) / h.recordLength >= h.recordCount;
  } catch (const RddError&) {
  }
  return p;
}

}  // namespace lk::rdd
