#pragma once
// A forked process running the runtime, talking to the test over two pipes.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "api/api.h"

namespace rddtest {

class Child {
 public:
  explicit Child(std::function<int(Child&)> body) {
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
  ~Child() { wait(); }

  pid_t pid() const { return pid_; }
  void say(char c) { (void)!::write(out_, &c, 1); }
  // The next byte from the other side, or 0 after 20 seconds of silence.
  char hear() {
    pollfd p{in_, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return 0;
    char c = 0;
    return ::read(in_, &c, 1) == 1 ? c : 0;
  }
  // The exit code; 100 + the signal for a child a signal ended.
  int wait() {
    if (pid_ <= 0) return status_;
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    ::close(in_);
    ::close(out_);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 100 + WTERMSIG(st) : 100;
    return status_;
  }

  // In the child: evaluates an expression at the host boundary.
  static lk::Value run(const std::string& expr) { return lk::api::evaluate(expr).value; }
  static bool ok(const std::string& expr) { return lk::api::evaluate(expr).ok; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int status_ = 0;
};

}  // namespace rddtest
