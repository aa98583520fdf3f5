#include "api/exports.h"

#include "core/core.h"
#include "host/app/app.h"

// Each folder that exports names gives one registration function; they run in
// dependency order, runtime folders first.

namespace lk::api {

void registerExports() {
  app::registerApp();
  core::registerCore();
}

}  // namespace lk::api
