#pragma once
// The runtime's threads and signals, and the classes THREAD and SIGNAL over them.
//
//   Thread():new()          a thread object, not yet running
//   oThread:start(b, ...)   runs the block b (with the further arguments) on a
//                           thread of its own; .F. while a block it started is
//                           still running, else .T.
//   Signal():new()          a signal
//   oSignal:wait([n])       waits at most n hundredths of a second (NIL: no
//                           limit) for the signal: .T. when signalled, .F.
//                           after the time-out
//   oSignal:signal()        wakes every thread that waits on it; when none
//                           waits, the signal is kept and the next wait
//                           returns .T. at once, so no wake-up is lost
//
// A started thread has its own runtime state, because the runtime keeps that
// state per thread: call stack, error block (the initial one), privates, work
// areas (none open) and default engine ("DBFNTX"). Publics, classes and the
// function table are shared. An error or a Break that escapes the block ends
// the block and its thread; the process goes on. The thread's work areas
// close with it.
//
// At process end the runtime asks its threads to stop before anything they
// use is torn down: stopping() turns true, every wait returns .F. at once
// (and keeps doing so), and the process waits for each thread to end. A block
// that means to finish its work first looks at stopping() after its waits;
// one that never ends holds the process. A forked child has none of its
// parent's threads and waits for none.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/value/value.h"

namespace lk::thread {

// Defines THREAD and SIGNAL. Idempotent.
void registerThread();

// A signal as the class SIGNAL uses it; shared by the threads that hold it.
class Signal {
 public:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  // Waits for the signal, at most `limit` (none: without a limit). True when
  // signalled; false after the time-out or when the process is stopping.
  bool wait(std::optional<std::chrono::milliseconds> limit);
  void signal();

  struct State;  // shared with the runtime's stop

 private:
  std::shared_ptr<State> state_;
};

// One thread the runtime starts, as the class THREAD uses it.
class Thread {
 public:
  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Runs the block with the arguments on a thread of its own; false (and
  // nothing started) while the block started before still runs.
  bool start(BlockRef block, std::vector<Value> args = {});
  bool running() const;
  // Waits until the block started last has ended; false when it is still
  // running after `limit`.
  bool join(std::chrono::milliseconds limit);
  // The description of the error (or Break) that ended the last block, "" when
  // it returned.
  std::string failure() const;

  struct Run;  // one started block, shared with the runtime's stop

 private:
  std::shared_ptr<Run> run_;
};

// True once the process has begun to end (see the header's text).
bool stopping();
// Stops the runtime's threads: stopping() turns true, waits end, and every
// thread is waited for. Runs by itself at process end; idempotent.
void stopAll();

}  // namespace lk::thread
