/*
 * Publishes the table functions to the runtime under their exported names and defines the classes
 * that go with them. The whole sequence sits in one guarded run, so repeated or concurrent calls
 * leave a single registration. Within that run the temporary-file controller is defined first,
 * then the name table is registered, and the remaining class definitions follow.
 */
#include "tables/tables.h"

#include <mutex>

#include "host/functions/functions.h"
#include "tables/blocks.h"
#include "tables/naming.h"
#include "tables/open.h"
#include "tables/pool.h"
#include "tables/registry.h"
#include "tables/temporary.h"

namespace lk::tables {

void registerTables() {
  // Concurrent callers wait here until the running registration ends, so they return with the
  // names in place. If the run throws, the flag stays unset and the next call starts again from
  // the top.
  static std::once_flag once;
  std::call_once(once, [] {
    static const Export entries[] = {
        {"ISSQL", ISSQL},
        {"CZYPOLESPECJALNEBAZYDANYCH", CZYPOLESPECJALNEBAZYDANYCH},
        {"RECAPPEND", RECAPPEND},
        {"RECLOCK", RECLOCK},
        {"RECUNLOCK", RECUNLOCK},
        {"FORCERECLOCK", FORCERECLOCK},
        {"FILELOCK", FILELOCK},
        {"FILEUNLOCK", FILEUNLOCK},
        {"FORCEFILELOCK", FORCEFILELOCK},
        {"USUNREKORD", USUNREKORD},
        {"RECCOUNTFILTER", RECCOUNTFILTER},
        {"SAFEORDKEYNO", SAFEORDKEYNO},
        {"DBSTRUCTEX", DBSTRUCTEX},
        {"COPYRECORD", COPYRECORD},
        {"COPYRECORDFAST", COPYRECORDFAST},
        {"PREPAREFORCOPYRECORDULTRAFAST", PREPAREFORCOPYRECORDULTRAFAST},
        {"COPYRECORDULTRAFAST", COPYRECORDULTRAFAST},
        {"UPDATERECORD", UPDATERECORD},
        {"ISDBE", ISDBE},
        {"DBENGINE", DBENGINE},
        {"DBCOMPONENTDATA", DBCOMPONENTDATA},
        {"DBCOMPONENTORDER", DBCOMPONENTORDER},
        {"DBCOMPONENTDATAEXT", DBCOMPONENTDATAEXT},
        {"DBCOMPONENTMEMOEXT", DBCOMPONENTMEMOEXT},
        {"DBCOMPONENTORDEREXT", DBCOMPONENTORDEREXT},
        {"DBFILENAME", DBFILENAME},
        {"DBTABLENAME", DBTABLENAME},
        {"DBTABLEINDEXSUBFOLDER", DBTABLEINDEXSUBFOLDER},
        {"DBTABLEINDEXNAME", DBTABLEINDEXNAME},
        {"DBTABLEINDEXES", DBTABLEINDEXES},
        {"DBTABLEINDEXOPEN", DBTABLEINDEXOPEN},
        {"BLOKPOLA", BLOKPOLA},
        {"KONTROLERPLIKOWTYMCZASOWYCH", KONTROLERPLIKOWTYMCZASOWYCH, true},
        {"OTWORZZBIOR", OTWORZZBIOR},
        {"ZAMKNIJZBIOR", ZAMKNIJZBIOR},
        {"NORMALIZEFILENAME", NORMALIZEFILENAME},
        {"PODMIEN", PODMIEN},
    };
    // Defining a class registers a plain class function; the table's own replaces it.
    defineTemporaryController();
    // Must stay after the controller's definition: registered earlier, its entry would be
    // overwritten by the plain class function.
    registerFunctions(entries);
    // The class functions DBRECORD, OTWARTEPLIKI and PULAZBIOROW are registered by defining the classes.
    defineDbRecord();
    defineOtwartePliki();
    definePulaZbiorow();
  });
}

}  // namespace lk::tables
