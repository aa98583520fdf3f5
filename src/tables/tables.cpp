#include "tables/tables.h"

#include <mutex>

#include "host/functions/functions.h"

namespace lk::tables {

void registerTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct Entry {
      const char* name;
      Value (*fn)(Args);
    };
    static const Entry entries[] = {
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
    };
    for (const Entry& e : entries) registerFunction(e.name, e.fn);
    // The class function DBRECORD is registered by defining the class.
    defineDbRecord();
  });
}

}  // namespace lk::tables
