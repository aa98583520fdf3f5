#pragma once
// A look at a table's data file from outside any work area: whether its
// header and size hold together, whether it carries the cipher's mark, and
// whether any open holds it, asked of the open-mode lock (lock_scheme.h).

#include <memory>
#include <string>

#include "host/rdd/dbf/dbf_area.h"

namespace lk::rdd {

struct TableProbe {
  bool exists = false;
  // The header parses, its version is the engine's and the file holds the records the header counts.
  bool sound = false;
  // The cipher's mark in the header (rdd/dbf/header.h), or a field named __IV:
  // the table was made for the cipher. Bytes there that are no mark do not count.
  bool ciphered = false;
  // No open holds the file: the probe holds the open-mode byte for writing,
  // so that none can start while it lives (opens elsewhere are refused as by
  // an exclusive open). A file that may not be written is never taken as free.
  bool held = false;
  std::shared_ptr<void> hold;
};

TableProbe probeTable(const DbfProfile& profile, const std::string& path, const std::string& name);

}  // namespace lk::rdd
