// lkhost: the command-line host of the library.
//
//   lkhost eval 'EXPR'   evaluate an expression and print its value
//   lkhost run FILE      run a script: one expression per line; "? expr" prints
//   lkhost demo          the main road of the library on a sample installation
//   lkhost xunit         run the library's assertion classes; exit 0 when all pass
//
// Arguments and output are UTF-8; the library works in code page 852 inside.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "api/api.h"
#include "host/builtins/builtins.h"
#include "host/callstack/callstack.h"
#include "host/text/text.h"
#include "host/value/settings.h"
#include "tools/lkhost/demo.h"

namespace {

void printUtf8(const std::string& text852, std::FILE* f = stdout) {
  std::string u = lk::text::cp852ToUtf8(text852);
  std::fwrite(u.data(), 1, u.size(), f);
  std::fputc('\n', f);
}

int report(const lk::api::Outcome& o) {
  if (o.ok) return 0;
  std::string msg = "Error: " + o.message;
  printUtf8(msg, stderr);
  return 1;
}

int evalCommand(const std::string& expr) {
  lk::api::Outcome o = lk::api::evaluate(lk::text::utf8ToCp852(expr));
  if (!o.ok) return report(o);
  printUtf8(lk::var2char(o.value));
  return 0;
}

int runCommand(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "Error: cannot open %s\n", path.c_str());
    return 1;
  }
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line.compare(b, 2, "//") == 0 || line[b] == '*') continue;
    std::string expr = line.substr(b);
    bool print = false;
    if (expr[0] == '?') {
      print = true;
      expr = expr.substr(1);
    }
    lk::api::Outcome o = lk::api::evaluate(lk::text::utf8ToCp852(expr));
    if (!o.ok) {
      std::fprintf(stderr, "%s:%d: ", path.c_str(), lineNo);
      return report(o);
    }
    if (print) printUtf8(lk::var2char(o.value));
  }
  return 0;
}

// The runner writes its lines through QOUT, each starting a new line; the last
// one is ended here. The host's own call levels stand below the runner's.
int xunitCommand() {
  LK_FRAME("LKHOST");
  LK_LINE();
  lk::api::Outcome o = lk::api::evaluate("XUnit():run()");
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (!o.ok) return report(o);
  return o.value.isLogic() && o.value.logic() ? 0 : 1;
}

int usage() {
  std::fprintf(stderr, "usage: lkhost eval EXPR | run FILE | demo | xunit\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  // The host application's date form: day, month, four-digit year, "." between.
  lk::settings::setDateFormat("dd.mm.yyyy");
  lk::api::initialise();
  std::string cmd = argv[1];
  if (cmd == "eval" && argc >= 3) return evalCommand(argv[2]);
  if (cmd == "run" && argc >= 3) return runCommand(argv[2]);
  if (cmd == "demo") return lkhost::runDemo();
  if (cmd == "xunit") return xunitCommand();
  return usage();
}
