// A second process for the cross-process tests of the Windows side.
//   os_peer mutex-hold RUNTIME NAME READY     owns the named mutex, says so in READY, waits to be killed
//   os_peer hive-write FOLDER PREFIX COUNT    sets PREFIX0.. in HKCU\Shared, one write each
//   os_peer hive-churn FOLDER READY           rewrites a 1 MiB value for ever, A and B in turn
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/os/mutex.h"
#include "host/os/os.h"
#include "host/os/registry.h"

namespace reg = lk::os::registry;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  if (cmd == "mutex-hold" && argc == 5) {
    lk::os::setRuntimeFolder(argv[2]);
    uint32_t h = lk::os::createMutex(true, argv[3]);
    if (!h) return 3;
    std::ofstream(argv[4]) << "ready";
    for (;;) ::pause();
  }
  if (cmd == "hive-write" && argc == 5) {
    reg::setUserHiveFolder(argv[2]);
    int n = std::atoi(argv[4]);
    for (int i = 0; i < n; ++i) {
      uint32_t k = 0;
      if (reg::openKey(reg::kCurrentUser, "Shared", reg::kSetValue, k) != 0) return 4;
      std::string v = std::to_string(i);
      if (reg::setValue(k, std::string(argv[3]) + v, reg::kSz, v) != 0) return 5;
      reg::closeKey(k);
    }
    return 0;
  }
  if (cmd == "hive-churn" && argc == 4) {
    reg::setUserHiveFolder(argv[2]);
    uint32_t k = 0;
    if (reg::createKey(reg::kCurrentUser, "Churn", reg::kAllAccess, k) != 0) return 4;
    for (int i = 0;; ++i) {
      if (reg::setValue(k, "big", reg::kBinary, std::string(1u << 20, i % 2 ? 'B' : 'A')) != 0) return 5;
      if (i == 0) std::ofstream(argv[3]) << "ready";
    }
  }
  return 2;
}
