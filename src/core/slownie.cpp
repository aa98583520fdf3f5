/*
 * Builds Polish number words in two ways. slownieLiczba cuts the whole part into groups of three
 * digits, and zrobLiczbe words each group from the tables and lets rzad pick the matching order
 * word. liczbaTlumaczona instead walks the displayed number character by character and asks the
 * host to translate each digit's word, which needs the host's document switched for the duration.
 * defineSlownie registers both as class methods, and SLOWNIE hands out the class object under the
 * same name.
 */
#include "core/slownie.h"

#include <cmath>

#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/functions/functions.h"
#include "host/number/number.h"
#include "host/object/object.h"
#include "host/text/text.h"

namespace lk::core {

using namespace lk::literals;

namespace {

// The word tables are indexed by digit and every word brings its own leading blank, so groups are
// joined by plain appending. The empty entry for 0 makes a zero digit add nothing.
const std::string_view kUnits[] = {"",           " jeden"_852, " dwa"_852,   " trzy"_852,  " cztery"_852,
                                   " pięć"_852,  " sześć"_852, " siedem"_852, " osiem"_852, " dziewięć"_852};
const std::string_view kTeens[] = {" dziesięć"_852,     " jedenaście"_852,   " dwanaście"_852,    " trzynaście"_852,
                                   " czternaście"_852,  " piętnaście"_852,   " szesnaście"_852,   " siedemnaście"_852,
                                   " osiemnaście"_852,  " dziewiętnaście"_852};
// Entries 0 and 1 are empty: 1 is never worded from here, because zrobLiczbe takes 10 to 19 from
// kTeens first.
const std::string_view kTens[] = {"",
                                  "",
                                  " dwadzieścia"_852,
                                  " trzydzieści"_852,
                                  " czterdzieści"_852,
                                  " pięćdziesiąt"_852,
                                  " sześćdziesiąt"_852,
                                  " siedemdziesiąt"_852,
                                  " osiemdziesiąt"_852,
                                  " dziewięćdziesiąt"_852};
const std::string_view kHundreds[] = {"",           " sto"_852,    " dwieście"_852, " trzysta"_852, " czterysta"_852,
                                      " pięćset"_852, " sześćset"_852, " siedemset"_852, " osiemset"_852, " dziewięćset"_852};

// The order words of the groups above the units: one, two to four, five and more.
struct OrderWords {
  std::string_view one, few, many;
};
const OrderWords kOrders[] = {
    {" tysiąc"_852, " tysiące"_852, " tysięcy"_852},    {" milion"_852, " miliony"_852, " milionów"_852},
    {" miliard"_852, " miliardy"_852, " miliardów"_852}, {" bilion"_852, " biliony"_852, " bilionów"_852},
    {" biliard"_852, " biliardy"_852, " biliardów"_852}, {" trylion"_852, " tryliony"_852, " trylionów"_852},
};
// Six order rows plus the units give 7 groups, so 21 digits at most. A row added to kOrders raises
// the limit in slownieLiczba by itself.
constexpr int kMaxOrder = 1 + int(std::size(kOrders));

// The order word of a group: order 1 is the units, 2 the thousands, and so on.
std::string_view rzad(int n, int order) {
  // A group of 000 gets no order word, so 1000000 is " jeden milion" with no thousands after it.
  if (order < 2 || order > kMaxOrder || n == 0) return {};
  const OrderWords& w = kOrders[order - 2];
  // Only a group of exactly 1 takes the singular; 21 and 101 fall through to the last form.
  if (n == 1) return w.one;
  // 22 and 234 take the second form, 12 does not. The range test sees the whole number passed in,
  // so 112 would slip through as a 2; that is why zrobLiczbe passes 12 for it.
  if (n % 10 >= 2 && n % 10 <= 4 && (n < 10 || n > 20)) return w.few;
  return w.many;
}

// The words of one group of three digits and its order word.
std::string zrobLiczbe(int n, int order) {
  std::string s;
  int hundreds = n / 100;
  s += kHundreds[hundreds];
  int rest = n - hundreds * 100;
  // A teen decides the order word on its own: 112 thousand is "tysięcy".
  if (rest >= 10 && rest <= 19) return s.append(kTeens[rest - 10]).append(rzad(rest, order));
  s += kTens[rest / 10];
  s += kUnits[rest % 10];
  return s.append(rzad(n, order));
}

// Unlike the tables above, these words carry no blank and include zero, since each is passed to
// the host as the text to translate.
const std::string_view kDigitWords[] = {"zero"_852,  "jeden"_852, "dwa"_852,    "trzy"_852,  "cztery"_852,
                                        "pięć"_852,  "sześć"_852, "siedem"_852, "osiem"_852, "dziewięć"_852};

Value translated(std::string_view word) {
  std::vector<Value> args{Value(word)};
  return callFunction("TxtTranslate", args);
}

Value selectDocument(const Value& name) {
  std::vector<Value> args{name};
  return callFunction("TxtDocument", args);
}

Value liczbaTlumaczona(Args a) {
  LK_FRAME("SLOWNIE:LICZBATLUMACZONA");
  if (!a[0].isNum()) return argError("SLOWNIE:LICZBATLUMACZONA", a, "expects a number");
  const std::string shown = number::display(a[0].numInfo());
  // The answer to selecting "Liczby" is kept as the document to select again at the end.
  Value previous = selectDocument(Value("Liczby"));
  std::string out;
  // The host's document is put back on every path, an error's included.
  try {
    for (size_t i = 0; i < shown.size(); ++i) {
      char c = shown[i];
      // The star is written for every character reached, so a minus sign, or a digit whose
      // translation is not a text, leaves a bare star.
      out += '*';
      if (text::isDigit(c)) {
        LK_LINE();
        Value word = translated(kDigitWords[c - '0']);
        if (word.isChar()) out += word.str();
      } else if (c == '.') {
        // The fraction takes the rest of the text at once, hence the break. 12.05 ends in
        // "*05/100": two digits, so two zeros after the 1.
        std::string fraction = shown.substr(i + 1);
        out += fraction + "/1" + std::string(fraction.size(), '0');
        break;
      }
    }
  } catch (...) {
    selectDocument(previous);
    throw;
  }
  selectDocument(previous);
  return Value(std::move(out));
}

Value liczba(Args a) {
  LK_FRAME("SLOWNIE:LICZBA");
  return slownieLiczba(a[0]);
}

}  // namespace

Value slownieLiczba(const Value& n) {
  std::vector<Value> args{n};
  if (!n.isNum() || !std::isfinite(n.num())) return argError("SLOWNIE:LICZBA", Args(args), "expects a number");
  double whole = std::trunc(n.num());
  // The sign is taken from the number before truncation, so -0.5 gives " minus zero".
  std::string out = n.num() < 0 ? std::string(" minus") : std::string();
  if (whole == 0) return Value(out + " zero");
  std::string digits = number::fixedDigits(whole, 0);
  // Refusing more than 21 digits here keeps every order passed to rzad within kOrders.
  if (int(digits.size()) > 3 * kMaxOrder) return argError("SLOWNIE:LICZBA", Args(args), "amount too large for words");
  // Groups of three digits from the left; the first may be shorter.
  size_t first = digits.size() % 3 ? digits.size() % 3 : 3;
  // The order starts at the count of groups and falls to 1 for the units. 1234567 has 7 digits, so
  // first is 1 and order is 3: the groups are 1 (milion), 234 (tysiące) and 567.
  int order = int((digits.size() + 2) / 3);
  for (size_t at = 0; at < digits.size(); order--) {
    size_t len = at == 0 ? first : 3;
    out += zrobLiczbe(std::stoi(digits.substr(at, len)), order);
    at += len;
  }
  return Value(std::move(out));
}

Value SLOWNIE(Args) {
  LK_FRAME("SLOWNIE");
  return classObject("Slownie");
}

void defineSlownie() {
  defineClass("Slownie")
      .classMethod("liczba", [](const Value&, Args a) { return liczba(a); })
      .classMethod("liczbaTlumaczona", [](const Value&, Args a) { return liczbaTlumaczona(a); })
      .method("INIT", [](const Value& self, Args) { return self; })
      .classMethod("INITCLASS", [](const Value& self, Args) { return self; });
}

}  // namespace lk::core
