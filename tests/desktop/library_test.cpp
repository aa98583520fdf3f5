// Biblioteka and the archiver wrappers against a DLL module that records its calls.
#include "desktop/library.h"

#include <mutex>

#include "desktop/desktop_support.h"
#include "host/builtins/builtins.h"
#include "host/object/object.h"
#include "host/win/dll.h"

namespace {

using lk::Value;
using lktest::eval;
using lktest::failure;
using lktest::show;

// One call as the DLL saw it: "name(arg, arg, ...)", texts quoted, buffers as
// "<n>" with their capacity, NIL as NIL.
std::vector<std::string> gCalls;
// What SevenZip, addZIP and addUNZIP return from the recorder; the other functions return 1. SetUp
// puts it back to 0, so a test sets it in its own body.
int gResult = 0;

// Tells a buffer from a text by length alone: above 40 bytes it prints the capacity, otherwise the
// content. The longest command here, "-hide a -tzip kopia.zip dane\*", has 30 bytes and stays
// readable, so a new test must keep its texts within 40 to see them quoted.
std::string seen(lk::win::DllArgs& a, size_t i) {
  if (a[i].isNil()) return "NIL";
  if (a[i].isChar()) {
    std::string t = *a.text(i);
    if (t.size() > 40) return "<" + std::to_string(a.capacity(i)) + ">";
    return "'" + t + "'";
  }
  return std::to_string(a.num(i));
}

// The returned function holds its own copy of the name, because it is called long after the loop
// in defineRecorder has ended. It records the call first and changes arguments afterwards, so the
// log for Podwoj shows the number passed in, not the doubled one.
lk::win::DllFunction recorder(std::string name) {
  return [name](lk::win::DllArgs& a) -> int32_t {
    std::string call = name + "(";
    for (size_t i = 0; i < a.count(); ++i) call += (i ? ", " : "") + seen(a, i);
    gCalls.push_back(call + ")");
    // The limit is argument 3, the size the caller states (1000 in these tests), and not the
    // buffer's capacity of 1001.
    if (name == "SevenZip") a.writeText(2, "Everything is Ok", size_t(a.num(3)));
    if (name == "Podwoj") a.setNum(0, a.num(0) * 2);
    // Whole names are compared, so addZIP_Recurse and the other setters give 1 while addZIP itself
    // gives gResult.
    return name == "SevenZip" || name == "addZIP" || name == "addUNZIP" ? gResult : 1;
  };
}

// Registers the functions once per process. The recorders write only to globals and their own
// arguments, so the same registrations serve each later test once SetUp has emptied gCalls.
void defineRecorder() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* f :
         {"SevenZip", "SevenZipSetUnicodeMode", "SevenZipSetBackGroundMode", "Podwoj", "Dwa", "addZIP_Initialise",
          "addZIP_SetParentWindowHandle", "addZIP_Recurse", "addZIP_Overwrite", "addZIP_Span",
          "addZIP_SetCompressionLevel", "addZIP_SaveStructure", "addZIP_ArchiveName", "addZIP_Include",
          "addZIP_Exclude", "addZIP_Encrypt", "addZIP", "addZIP_GetLastError", "addZIP_GetLastWarning",
          "addZIP_SetWindowHandle", "addUNZIP_Initialise", "addUNZIP_SetParentWindowHandle",
          "addUNZIP_RestoreStructure", "addUNZIP_Overwrite", "addUNZIP_Include", "addUNZIP_ArchiveName",
          "addUNZIP_ExtractTo", "addUNZIP", "addUNZIP_GetLastError", "addUNZIP_GetLastWarning",
          "addUNZIP_SetWindowHandle", "addUNZIP_Decrypt"})
      lk::win::addDllFunction("LKREJESTRATOR", f, recorder(f));
  });
}

class LibraryTest : public lktest::DesktopTest {
 protected:
  // The log and the result are globals that outlive a test, so both are reset here; otherwise one
  // test's calls would show up in the next one's expectations.
  void SetUp() override {
    DesktopTest::SetUp();
    defineRecorder();
    gCalls.clear();
    gResult = 0;
  }
  using Calls = std::vector<std::string>;
};

// Before a load, funkcja gives 0 whatever the name, so an unknown function is no error yet.
// Unloading with nothing loaded still reports success.
TEST_F(LibraryTest, ANewObjectIsNotLoadedAndCallsNothing) {
  eval("o := Biblioteka():new()");
  EXPECT_EQ(show("o:jestZaladowana"), ".F.");
  EXPECT_EQ(show("o:nDll"), "0");
  EXPECT_EQ(show("o:wyladuj()"), ".T.");
  EXPECT_EQ(show("o:funkcja('Dwa', 1, 2)"), "0");
  EXPECT_EQ(show("o:funkcja('NieMaTakiej')"), "0");
  EXPECT_TRUE(gCalls.empty());
}

// Missing arguments are filled up with NIL to five: Dwa called with two is recorded with three
// NILs behind them. A number passed by reference takes the DLL's change back to the caller.
TEST_F(LibraryTest, FunkcjaAlwaysHandsOverFiveArgumentsAndWritesBackReferences) {
  eval("o := Biblioteka():new()");
  EXPECT_EQ(show("o:zaladuj('C:\\Program\\lkrejestrator.dll')"), ".T.");
  EXPECT_EQ(show("o:jestZaladowana"), ".T.");
  EXPECT_EQ(show("o:funkcja('Dwa', 7, 'tekst')"), "1");
  EXPECT_EQ(gCalls, (Calls{"Dwa(7, 'tekst', NIL, NIL, NIL)"}));
  eval("n := 21");
  // Podwoj doubles its first argument in place, and the reference carries that back: 21 becomes
  // 42.
  eval("o:funkcja('Podwoj', @n)");
  EXPECT_EQ(show("n"), "42");
  eval("o:funkcja('Podwoj', n)");
  EXPECT_EQ(show("n"), "42");  // a plain value keeps the caller's variable as it was
  // With a DLL loaded, an unknown function raises an error, where the unloaded object answers 0.
  EXPECT_NE(failure("o:funkcja('NieMaTakiej')"), "");
  EXPECT_EQ(show("o:wyladuj()"), ".T.");
  EXPECT_EQ(show("o:jestZaladowana"), ".F.");
  EXPECT_EQ(show("o:funkcja('Dwa')"), "0");
}

// A failed load does not fall back to the DLL loaded before: the object ends up unloaded and the
// earlier handle is dead.
TEST_F(LibraryTest, ALoadThatFailsLeavesNothingLoaded) {
  eval("o := Biblioteka():new()");
  eval("o:zaladuj('lkrejestrator.dll')");
  // Taken now, because the failed load below changes the object and the old handle could not be
  // read from it afterwards.
  Value handle = eval("o:nDll");
  EXPECT_EQ(show("o:zaladuj('/nie/ma/takiej/biblioteki.dll')"), ".F.");
  EXPECT_EQ(show("o:jestZaladowana"), ".F.");
  // The DLL loaded before is gone: its handle no longer calls anything.
  std::vector<Value> call{handle, Value(32), Value("Dwa")};
  // Goes past the object, whose funkcja would just answer 0 when unloaded. Only a call through the
  // old handle can show that the DLL itself was released.
  lk::api::Outcome o = lk::api::call("DLLCALL", call);
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(gCalls.empty());
  // An argument that is not text raises an error, while a path that cannot be loaded only gives
  // .F.
  EXPECT_NE(failure("o:zaladuj(5)"), "");
}

// Two loads in a row, with no unload between them, must record two initialisation calls. That is
// why each row lists the same call twice: a second load must not skip the step because the library
// is already there.
TEST_F(LibraryTest, EachLoadOfAWrapperRunsItsInitialisation) {
  struct Case {
    const char* cls;
    Calls calls;
  } cases[] = {
      {"Biblioteka7Zip", {"SevenZipSetBackGroundMode(0, NIL, NIL, NIL, NIL)", "SevenZipSetBackGroundMode(0, NIL, NIL, NIL, NIL)"}},
      {"BibliotekaAddZIP", {"addZIP_Initialise(NIL, NIL, NIL, NIL, NIL)", "addZIP_Initialise(NIL, NIL, NIL, NIL, NIL)"}},
      {"BibliotekaAddUnZIP", {"addUNZIP_Initialise(NIL, NIL, NIL, NIL, NIL)", "addUNZIP_Initialise(NIL, NIL, NIL, NIL, NIL)"}},
  };
  for (const Case& c : cases) {
    gCalls.clear();
    eval(std::string("o := ") + c.cls + "():new()");
    EXPECT_EQ(show("o:zaladuj('lkrejestrator.dll')"), ".T.");
    EXPECT_EQ(show("o:zaladuj('lkrejestrator.dll')"), ".T.");
    EXPECT_EQ(gCalls, c.calls) << c.cls;
    EXPECT_EQ(show("o:isDerivedFrom('Biblioteka')"), ".T.");
    // Two calls of the class function must give the same class object, not a fresh class each
    // time.
    EXPECT_EQ(show(std::string(c.cls) + "() == " + c.cls + "()"), ".T.");
    EXPECT_EQ(show(std::string(c.cls) + "():INITCLASS() == Biblioteka()"), ".T.");
    eval("o:wyladuj()");
  }
}

// Only the exact value 33025 turns into 0; its neighbour 33026, and also 2 and -1, come through
// unchanged. The Unicode mode call goes ahead of each command, so a single SevenZip leaves two
// records.
TEST_F(LibraryTest, SevenZipSendsTheCommandWithABufferAndReads33025AsSuccess) {
  eval("o := Biblioteka7Zip():new()");
  eval("o:zaladuj('lkrejestrator.dll')");
  struct Case {
    int dll;
    const char* result;
  } cases[] = {{0, "0"}, {33025, "0"}, {33026, "33026"}, {2, "2"}, {-1, "-1"}};
  for (const Case& c : cases) {
    gCalls.clear();
    gResult = c.dll;
    EXPECT_EQ(show("o:SevenZip(NIL, 'a -tzip kopia.zip dane\\*')"), c.result) << c.dll;
    EXPECT_EQ(gCalls, (Calls{"SevenZipSetUnicodeMode(1, NIL, NIL, NIL, NIL)",
                             "SevenZip(0, '-hide a -tzip kopia.zip dane\\*', <1001>, 1000, NIL)"}));
  }
  // The first argument is not read.
  gCalls.clear();
  eval("o:SevenZip('cokolwiek', 'l kopia.zip')");
  // Only the last record is compared, since the mode call stands before it.
  EXPECT_EQ(gCalls.back(), "SevenZip(0, '-hide l kopia.zip', <1001>, 1000, NIL)");
}

// Each row pairs a method with the one DLL call it must cause, prefix and NIL padding included.
// The prefix tells apart methods that both classes have, such as Overwrite.
TEST_F(LibraryTest, EveryWrapperMethodCallsItsEntryPoint) {
  struct Case {
    const char* cls;
    const char* call;
    const char* seen;
  } cases[] = {
      {"BibliotekaAddZIP", "SetParentWindowHandle(65552)", "addZIP_SetParentWindowHandle(65552, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "Recurse(1)", "addZIP_Recurse(1, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "Overwrite(1)", "addZIP_Overwrite(1, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "Span(0)", "addZIP_Span(0, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "SetCompressionLevel(9)", "addZIP_SetCompressionLevel(9, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "SaveStructure(2)", "addZIP_SaveStructure(2, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "ArchiveName('kopia.zip')", "addZIP_ArchiveName('kopia.zip', NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "Include('*.dbf')", "addZIP_Include('*.dbf', NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "Exclude('*.ntx')", "addZIP_Exclude('*.ntx', NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "Encrypt('tajne')", "addZIP_Encrypt('tajne', NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "zip()", "addZIP(NIL, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "GetLastError()", "addZIP_GetLastError(NIL, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "GetLastWarning()", "addZIP_GetLastWarning(NIL, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddZIP", "setWindowHandle()", "addZIP_SetWindowHandle(NIL, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddUnZIP", "SetParentWindowHandle(0)", "addUNZIP_SetParentWindowHandle(0, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddUnZIP", "RestoreStructure(1)", "addUNZIP_RestoreStructure(1, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddUnZIP", "Overwrite(0)", "addUNZIP_Overwrite(0, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddUnZIP", "Include('*.dbf')", "addUNZIP_Include('*.dbf', NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddUnZIP", "ArchiveName('kopia.zip')", "addUNZIP_ArchiveName('kopia.zip', NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddUnZIP", "ExtractTo('dane')", "addUNZIP_ExtractTo('dane', NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddUnZIP", "unZip()", "addUNZIP(NIL, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddUnZIP", "GetLastError()", "addUNZIP_GetLastError(NIL, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddUnZIP", "GetLastWarning()", "addUNZIP_GetLastWarning(NIL, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddUnZIP", "setWindowHandle(7)", "addUNZIP_SetWindowHandle(7, NIL, NIL, NIL, NIL)"},
      {"BibliotekaAddUnZIP", "decrypt('tajne')", "addUNZIP_Decrypt('tajne', NIL, NIL, NIL, NIL)"},
  };
  // Any value other than 1 would do: it separates the result of addZIP and addUNZIP from the 1
  // that the setters return.
  gResult = 17;
  for (const Case& c : cases) {
    eval(std::string("o := ") + c.cls + "():new()");
    eval("o:zaladuj('lkrejestrator.dll')");
    // Loading has already recorded the initialisation call. Clearing after it leaves just the call
    // under test, so the log can be compared as a whole.
    gCalls.clear();
    Value r = eval(std::string("o:") + c.call);
    EXPECT_EQ(gCalls, (Calls{c.seen})) << c.call;
    // The entry point's result comes back unchanged.
    bool main = std::string(c.call) == "zip()" || std::string(c.call) == "unZip()";
    EXPECT_EQ(lk::var2char(r), main ? "17" : "1") << c.call;
  }
}

// Without a DLL the wrapper methods give -1, which differs from the 0 that SevenZip gives on
// success. Both ways of being unloaded are tried: never loaded, and unloaded after a load.
TEST_F(LibraryTest, AWrapperWithoutItsDllGivesMinusOneAndCallsNothing) {
  struct Case {
    const char* cls;
    const char* call;
  } cases[] = {
      {"Biblioteka7Zip", "SevenZip(NIL, 'a kopia.7z dane')"},
      {"BibliotekaAddZIP", "zip()"},
      {"BibliotekaAddZIP", "ArchiveName('kopia.zip')"},
      {"BibliotekaAddZIP", "GetLastError()"},
      {"BibliotekaAddUnZIP", "unZip()"},
      {"BibliotekaAddUnZIP", "decrypt('x')"},
  };
  for (const Case& c : cases) {
    eval(std::string("o := ") + c.cls + "():new()");
    EXPECT_EQ(show(std::string("o:") + c.call), "-1") << c.cls << ":" << c.call;
    // Unloaded again after a load, the same.
    eval("o:zaladuj('lkrejestrator.dll')");
    eval("o:wyladuj()");
    // Drops the initialisation call that the load recorded, so whatever is logged from here on
    // comes from the unloaded object.
    gCalls.clear();
    EXPECT_EQ(show(std::string("o:") + c.call), "-1") << c.cls << ":" << c.call;
    // The base class's own call keeps its 0.
    EXPECT_EQ(show("o:funkcja('addZIP')"), "0");
  }
  EXPECT_TRUE(gCalls.empty());
}

}  // namespace
