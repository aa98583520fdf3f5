#pragma once
// A second process of the runtime for the lock tests: forked, it runs a body
// that talks to the test one byte at a time over two pipes.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "api/api.h"

namespace tablestest {

class Peer {
 public:
  explicit Peer(std::function<int(Peer&)> body) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) ADD_FAILURE() << "pipe";
    pid_ = fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      in_ = down[0];
      out_ = up[1];
      int code = 99;
      try {
        code = body(*this);
      } catch (...) {
      }
      _exit(code);
    }
    ::close(down[0]);
    ::close(up[1]);
    out_ = down[1];
    in_ = up[0];
  }
  ~Peer() { wait(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void say(char c) { (void)!::write(out_, &c, 1); }
  // The next byte from the other side, or 0 after 20 seconds of silence.
  char hear() {
    pollfd p{in_, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return 0;
    char c = 0;
    return ::read(in_, &c, 1) == 1 ? c : 0;
  }
  // The exit code of the other process.
  int wait() {
    if (pid_ <= 0) return status_;
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    ::close(in_);
    ::close(out_);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 100;
    return status_;
  }
  // In the peer: evaluates an expression, giving whether it ran without error.
  static bool ok(const std::string& expr) { return lk::api::evaluate(expr).ok; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int status_ = 0;
};

// A peer that opens the table shared and holds a lock on record 1 (or the
// file, with `file`) from 'L' until it is told 'U'; it answers 'U' once released.
inline std::function<int(Peer&)> holdLock(const std::string& table, const std::string& engine, bool file = false) {
  return [=](Peer& me) {
    if (!Peer::ok("DbUseArea(.T., '" + engine + "', '" + table + "', NIL, .T.)")) return 1;
    if (!lk::api::evaluate(file ? "FLock()" : "DbRLock(1)").value.logicOr(false)) return 2;
    me.say('L');
    if (me.hear() != 'U') return 3;
    Peer::ok("DbUnlock()");
    me.say('U');
    if (me.hear() != 'X') return 4;
    return 0;
  };
}

}  // namespace tablestest
