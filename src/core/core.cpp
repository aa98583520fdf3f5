/*
 * Registers the core functions under the names by which the host and compiled expression texts
 * call them, then defines the exported classes. registerCore() does it all in one run: a table
 * pairs each name with the C++ function of the same name, registerFunctions() takes the whole
 * table, and the define calls follow. The functions' declarations arrive through core.h, and the
 * table is grouped by the header each comes from.
 */
#include "core/core.h"

#include <mutex>

#include "host/functions/functions.h"

namespace lk::core {

void registerCore() {
  // The flag covers repeated and simultaneous calls: one thread registers and the others wait for
  // it. Should registration throw, the flag stays unset and the next call starts again from the
  // first row.
  static std::once_flag once;
  std::call_once(once, [] {
    // The table is static, so its rows and names last until the program ends, whatever
    // registerFunctions() keeps of them. Declaring a function in one of the headers does not
    // register it; it needs a row here as well.
    static const Export entries[] = {
        // errors.h
        {"RAISEERROR", RAISEERROR},
        {"ERRORBLOCKEX", ERRORBLOCKEX},
        {"SAFEMACRO", SAFEMACRO},
        {"CALLSTACK", CALLSTACK},
        {"ISCALLEDFROM", ISCALLEDFROM},
        {"NVL", NVL},
        {"ISEQUAL", ISEQUAL},
        {"MEMBERVALUE", MEMBERVALUE},
        {"CURDIREX", CURDIREX},
        {"XNOR", XNOR},
        // strings.h
        {"UTNIJDOZNAKU", UTNIJDOZNAKU},
        {"ISALLALPHA", ISALLALPHA},
        {"ISALLDIGIT", ISALLDIGIT},
        {"VALEX", VALEX},
        {"BEZPIECZNYSTRING", BEZPIECZNYSTRING},
        {"TRIMEX", TRIMEX},
        {"ALLTRIMEX", ALLTRIMEX},
        {"FILL", FILL},
        {"COUNTIN", COUNTIN},
        {"TRIMIN", TRIMIN},
        {"ZAWIERATYLKO", ZAWIERATYLKO},
        {"KONKATENACJA", KONKATENACJA},
        {"ENDSWITH", ENDSWITH},
        {"STARTSWITH", STARTSWITH},
        {"BETWEEN", BETWEEN},
        {"UPPERPART", UPPERPART},
        {"CAPITALIZE", CAPITALIZE},
        {"BEZPOLSKICHZNAKOW", BEZPOLSKICHZNAKOW},
        {"ISUTFFRIENDLY", ISUTFFRIENDLY},
        // arrays.h
        {"APOP", APOP},
        {"AERASE", AERASE},
        {"ALAST", ALAST},
        {"AFIRST", AFIRST},
        {"ADISTINCT", ADISTINCT},
        // The library's AFILL (nested arrays filled in place) takes the runtime's name.
        {"AFILL", AFILL},
        {"AINSORADD", AINSORADD},
        {"ASUM", ASUM},
        {"ACOMPARE", ACOMPARE},
        {"AINBOUND", AINBOUND},
        {"ACONTAINS", ACONTAINS},
        {"ASPLIT", ASPLIT},
        {"AJOIN", AJOIN},
        {"ACONCAT", ACONCAT},
        {"AEXCEPT", AEXCEPT},
        {"AWHERE", AWHERE},
        {"AANY", AANY},
        {"ASELECT", ASELECT},
        {"ADICTVALUE", ADICTVALUE},
        // numbers.h
        {"ZAOKRAGLIJ", ZAOKRAGLIJ},
        {"ZAOKRAGLIJWDOL", ZAOKRAGLIJWDOL},
        {"ZAOKRAGLIJWGORE", ZAOKRAGLIJWGORE},
        {"STRTRIM", STRTRIM},
        {"ISVALIDNUMBER", ISVALIDNUMBER},
        {"INDEXVAL", INDEXVAL},
        {"MINIMALNAILOSCMIEJSCPOPRZECINKU", MINIMALNAILOSCMIEJSCPOPRZECINKU},
        {"LICZEBNIK", LICZEBNIK},
        {"RANDOM", RANDOM},
        // slownie.h
        {"SLOWNIE", SLOWNIE, true},
        // dates.h
        {"DTOCS", DTOCS},
        {"CZYTOJESTDATA", CZYTOJESTDATA},
        {"DATAPUSTA", DATAPUSTA},
        {"DODAJROK", DODAJROK},
        {"PIERWSZYDZIENROKU", PIERWSZYDZIENROKU},
        {"OSTATNIDZIENROKU", OSTATNIDZIENROKU},
        {"ISLEAP", ISLEAP},
        {"OSTATNIDZIENMIESIACA", OSTATNIDZIENMIESIACA},
        {"PIERWSZYDZIENMIESIACA", PIERWSZYDZIENMIESIACA},
        {"NTYDZIENNASTEPNEGOMIESIACA", NTYDZIENNASTEPNEGOMIESIACA},
        {"GOTOWADATA", GOTOWADATA},
        {"DZIENROBOCZY", DZIENROBOCZY},
        {"CZYDZIENROBOCZY", CZYDZIENROBOCZY},
        {"PARSUJDATE", PARSUJDATE},
        {"WIEK", WIEK},
        // xunit.h
        {"XUNIT", XUNIT, true},
        {"DATAXUNIT", DATAXUNIT, true},
        // files.h
        {"EXTENSION", EXTENSION},
        {"FILENAMEWITHOUTEXTENSION", FILENAMEWITHOUTEXTENSION},
        {"PATH", PATH},
        {"FILENAME", FILENAME},
        {"DIRECTORYNAME", DIRECTORYNAME},
        {"SAFEPATH", SAFEPATH},
        {"ISFTP", ISFTP},
        {"COPYFILE", COPYFILE},
        {"RENAMEFILE", RENAMEFILE},
        {"DELETEFILE", DELETEFILE},
        {"REMOVEREADONLYFLAG", REMOVEREADONLYFLAG},
        {"REMOVEDIR", REMOVEDIR},
        {"PREPAREFILEFORWRITING", PREPAREFILEFORWRITING},
        // tempfiles.h
        {"GETTEMPFOLDER", GETTEMPFOLDER},
        {"GETSYSTEMTEMPFOLDER", GETSYSTEMTEMPFOLDER},
        {"GETTEMPFILENAME", GETTEMPFILENAME},
        // programs.h
        {"URUCHOM", URUCHOM},
    };
    // In api::initialise() the runtime has been started by now, and registerCore() follows the
    // runtime folders, so these rows, AFILL among them, are registered after theirs. Calling
    // registerCore() earlier would change that order.
    registerFunctions(entries);
    // The exported classes are defined before first use.
    defineSlownie();
    // Within the same call_once as the table, so later calls to registerCore() do not define the
    // classes again.
    defineDataXUnit();
  });
}

}  // namespace lk::core
