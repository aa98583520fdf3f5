/*
 * Builds the code blocks that turn a field into a displayable value. BLOKPOLA treats NAZWA_SKR on
 * its own, with a native block or a fixed compiled one; for other fields blockText assembles a
 * block's source from the type code and the macro compiler turns it into a block. The field is
 * read when the block is evaluated, so one block serves every record.
 */
#include "tables/blocks.h"

#include <string>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/macro/macro.h"
#include "host/memvar/memvar.h"
#include "host/value/compare.h"
#include "tables/support.h"

namespace lk::tables {

namespace {

const RuntimeFn kAllTrim("ALLTRIM"), kIsMemvar("ISMEMVAR");

// Opens a block and an IF that are both left unclosed: each text built on it must end with the
// else part and ")}". An empty else part yields NIL when the area stands before the first or past
// the last record.
const char* const kNotAtEnds = "{||IF(!Eof().AND.!Bof(),";

Value memvarOrError(const char* name) {
  std::optional<Value> v = memvar::get(name);
  return v ? *v : memvar::noVariable(name);
}

std::string withoutTrailingBlanks(const std::string& s) {
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// The short name against one of the host's names, trailing blanks aside.
bool sameName(const Value& shortName, const Value& name) {
  if (shortName.isChar() && name.isChar()) return withoutTrailingBlanks(shortName.str()) == withoutTrailingBlanks(name.str());
  return exactEquals(shortName, name);
}

// Both variables are looked up at each evaluation, so a later change to them shows at once. The
// order decides: a name equal to cKontrahentBrak gives "" before the other comparison is tried.
Value counterpartyBlock() {
  return Value(makeBlock([](Args) -> Value {
    Value shortName = fieldByName("NAZWA_SKR");
    if (sameName(shortName, memvarOrError("cKontrahentBrak"))) return Value("");
    if (sameName(shortName, memvarOrError("cKontrahentIncydentalny"))) return kAllTrim({fieldByName("NAZWA_PEL")});
    return kAllTrim({shortName});
  }));
}

// The N2 picture: as wide as the length, the point included.
std::string picture(long long length, long long decimals) {
  // Length 10 with 2 decimals leaves 10 - 2 - 1 = 7 digits, giving "9999999.99". Length 2 with 2
  // decimals would leave -1, which is raised to 0 and gives ".99".
  long long whole = length - decimals - (decimals != 0 ? 1 : 0);
  std::string p(size_t(std::max(whole, 0LL)), '9');
  if (decimals > 0) p += "." + std::string(size_t(decimals), '9');
  return p;
}

// The field text is inserted twice, once for the test and once for the value, so an expression
// passed as the field is evaluated twice when it is not zero.
std::string hidingZero(const std::string& f) { return std::string(kNotAtEnds) + "IF(" + f + "#0," + f + ",\"\"),)}"; }

// The block text for a type code, or "" for a code of no row.
std::string blockText(const std::string& type, const std::string& f, long long length, long long decimals) {
  if (type == "C" || type == "M") return "{||AllTrim(" + f + ")}";
  if (type == "C2") return "{||RTrim(" + f + ")}";
  if (type == "D") return "{||IF(!Eof().AND.!Bof().AND.!Empty(" + f + "),DToC(" + f + "),)}";
  // Without a current record this shows XbpBitmapNo instead of NIL, so the block yields a bitmap
  // either way.
  if (type == "L") return std::string(kNotAtEnds) + "IF(" + f + ",XbpBitmapYes,XbpBitmapNo),XbpBitmapNo)}";
  if (type == "N" || type == "I") return std::string(kNotAtEnds) + f + ",)}";
  if (type == "N2") return std::string(kNotAtEnds) + "Transform(" + f + ",\"" + picture(length, decimals) + "\"),)}";
  if (type == "Z") return std::string(kNotAtEnds) + "Transform(" + f + ",\"9999999999.99\"),)}";
  // The option is read while the block is being built; changing it later does not affect blocks
  // already made.
  if (type == "UN")
    return macro::evaluate("Opcje:UkryjWartoscZero").logicOr(false) ? hidingZero(f) : blockText("N", f, length, decimals);
  if (type == "UN2") return hidingZero(f);
  if (type == "NN") return std::string(kNotAtEnds) + "IF(" + f + ">=0," + f + ",\"\"),)}";
  return "";
}

}  // namespace

Value BLOKPOLA(Args a) {
  LK_FRAME("BLOKPOLA");
  if (!a[0].isChar()) return argError("BLOKPOLA", a, "expects a field text");
  const std::string& field = a[0].str();
  // Decided before the remaining arguments are checked, so for this field they are ignored, even
  // when of a wrong type.
  if (field == "NAZWA_SKR") {
    // The native block reads both variables and NAZWA_PEL, so all three must exist now; otherwise
    // the plain trimmed field is used.
    if (kIsMemvar({Value("cKontrahentIncydentalny")}).logicOr(false) &&
        kIsMemvar({Value("cKontrahentBrak")}).logicOr(false) && kFieldPos({Value("NAZWA_PEL")}).intOr(0) != 0)
      return counterpartyBlock();
    return Value(macro::compileBlock("{||AllTrim(FIELD->NAZWA_SKR)}"));
  }
  if (!(a[1].isNil() || a[1].isChar()) || !(a[2].isNil() || a[2].isNum()) || !(a[3].isNil() || a[3].isNum()))
    return argError("BLOKPOLA", a, "expects a type code, a length and decimals");
  std::string type = a[1].isNil() ? "N" : a[1].str();
  // Only the N2 picture uses these two numbers; the defaults 10 and 2 give "9999999.99".
  long long length = a[2].isNil() ? 10 : a[2].intOr(10), decimals = a[3].isNil() ? 2 : a[3].intOr(2);
  std::string text = blockText(type, field, length, decimals);
  // An unknown type code is not an error: its block returns "" for each record.
  if (text.empty()) return Value(makeBlock([](Args) { return Value(""); }));
  return Value(macro::compileBlock(text));
}

}  // namespace lk::tables
