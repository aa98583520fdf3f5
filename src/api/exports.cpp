#include "api/exports.h"

#include "core/core.h"
#include "desktop/desktop.h"
#include "dictionary/dictionary.h"
#include "host/app/app.h"
#include "host/crypto/table_cipher.h"
#include "host/rdd/rdd.h"
#include "host/gui/gui.h"
#include "host/sql/sql.h"
#include "host/thread/thread.h"
#include "host/win/win.h"
#include "sqlserver/sqlserver.h"
#include "tables/tables.h"
// Named queries.
#include "queries/queries.h"
// Table packing.
#include "queries/pack.h"

// Each folder that exports names gives one registration function; they run in
// dependency order, runtime folders first.

namespace lk::api {

void registerExports() {
  rdd::registerRdd();
  // The table cipher, over the tables.
  crypto::registerTableCipher();
  sql::registerSql();
  thread::registerThread();
  win::registerWin();
  gui::registerGui();
  app::registerApp();
  core::registerCore();
  desktop::registerDesktop();
  tables::registerTables();
  dictionary::registerDictionary();
  sqlserver::registerSqlServer();
  // Named queries.
  queries::registerQueries();
  // Table packing.
  queries::registerPack();
}

}  // namespace lk::api
