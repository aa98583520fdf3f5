// libFuzzer target for the table readers: the DBF header parser, the field
// decoders, the open path of a work area, and the DBT and FPT memo readers.
// The first input byte picks the reader; the rest is the file it reads. Every
// input must end in a value or an RddError, never in a crash, a hang or a
// read outside the buffer.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/rdd/area/rdd_error.h"
#include "host/rdd/dbf/dbf_area.h"
#include "host/rdd/dbf/header.h"
#include "host/rdd/dbf/record.h"
#include "host/rdd/dbt/dbt.h"
#include "host/rdd/fpt/fpt.h"

using namespace lk::rdd;

namespace {

// The bytes as an anonymous file, reachable by path.
struct MemFile {
  int fd = -1;
  std::string path;
  MemFile(const uint8_t* data, size_t size) {
    fd = memfd_create("fuzz", 0);
    if (fd < 0) return;
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemFile() {
    if (fd >= 0) close(fd);
  }
};

void parseAndDecode(const uint8_t* data, size_t size) {
  TableHeader h = parseHeader({data, size});
  size_t at = h.headerLength;
  for (int r = 0; r < 64 && at + h.recordLength <= size; ++r, at += h.recordLength) {
    for (const DbfField& f : h.fields) {
      try {
        decodeField(f, data + at, nullptr);
      } catch (const RddError&) {
      }
    }
  }
  // What the parser accepts, the writer must give back unchanged in layout.
  std::vector<uint8_t> again = buildHeader(h);
  TableHeader h2 = parseHeader(again);
  if (h2.fields.size() != h.fields.size() || h2.recordLength != h.recordLength) __builtin_trap();
}

void openArea(const uint8_t* data, size_t size) {
  static DbfProfile profile = [] {
    DbfProfile p;
    p.engineName = "FUZZ";
    p.versions = {0x03, 0x83, 0x30, 0x31, 0x32, 0xF5, 0xFB};
    p.memo = &dbtFormat();
    return p;
  }();
  MemFile f(data, size);
  if (f.fd < 0) return;
  TableFiles files{"fuzz.dbf", f.path, "fuzz.dbt", "/nonexistent/fuzz.dbt"};
  DbfArea area(profile, files, true, true);
  for (int i = 0; i < 64 && !area.eof(); ++i) {
    for (int p = 1; p <= int(area.fields().size()); ++p) {
      try {
        area.getValue(p);
      } catch (const RddError&) {
      }
    }
    area.skip(1);
  }
  area.goBottom();
  area.skip(-1);
}

void readMemo(const MemoFormat& format, const uint8_t* data, size_t size) {
  MemFile f(data, size);
  if (f.fd < 0) return;
  auto memo = format.open(MemoOpen{f.path, "fuzz", false, false, {}});
  for (uint32_t block = 0; block < 40; ++block) {
    try {
      memo->read(block);
    } catch (const RddError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  try {
    switch (data[0] % 4) {
      case 0: parseAndDecode(data + 1, size - 1); break;
      case 1: openArea(data + 1, size - 1); break;
      case 2: readMemo(dbtFormat(), data + 1, size - 1); break;
      case 3: readMemo(fptFormat(), data + 1, size - 1); break;
    }
  } catch (const RddError&) {
  }
  return 0;
}
