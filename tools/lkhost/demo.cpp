#include "tools/lkhost/demo.h"

#include <cstdio>
#include <string>
#include <vector>

#include "api/api.h"
#include "host/builtins/builtins.h"
#include "host/text/text.h"

namespace lkhost {

int runDemo() {
  const std::vector<std::string> steps = {
      "UPPER(\"zażółć gęślą jaźń\")",
      "STR(1234.5, 10, 2)",
      "DTOC(STOD(\"20240131\") + 30)",
      "ASORT({3, 1, 2})",
      "EVAL({|a, b| a * b}, 6, 7)",
  };
  for (const std::string& s : steps) {
    lk::api::Outcome o = lk::api::evaluate(lk::text::utf8ToCp852(s));
    std::string line = s + "  =>  " + (o.ok ? lk::text::cp852ToUtf8(lk::var2char(o.value)) : "Error: " + lk::text::cp852ToUtf8(o.message));
    std::printf("%s\n", line.c_str());
    if (!o.ok) return 1;
  }
  return 0;
}

}  // namespace lkhost
