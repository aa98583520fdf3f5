#include "api/exports.h"

// Each folder that exports names gives one registration function; they run in
// dependency order, runtime folders first.

namespace lk::api {

void registerExports() {
}

}  // namespace lk::api
