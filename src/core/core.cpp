#include "core/core.h"

#include <mutex>

namespace lk::core {

void registerCore() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerErrors();
    registerStrings();
    registerArrays();
    registerNumbers();
    registerSlownie();
    registerDates();
    registerDataXUnit();
    registerFiles();
    registerTempFiles();
    registerPrograms();
  });
}

}  // namespace lk::core
