#include "host/thread/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/error/error.h"
#include "host/object/object.h"

namespace lk::thread {

struct Signal::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool pending = false;  // signalled while nobody waited
  unsigned long long generation = 0;
  int waiters = 0;
};

struct Thread::Run {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::string failure;
  // Owned here and joined by whoever sees the block end first (join, start
  // or stopAll). Left alone in a forked child, where the thread is not ours.
  std::thread* thread = nullptr;
  pid_t process = ::getpid();
  std::mutex joinMutex;

  void joinThread() {
    std::lock_guard lock(joinMutex);
    if (thread && thread->joinable() && thread->get_id() != std::this_thread::get_id()) thread->join();
  }
  ~Run();
};

namespace {

std::atomic<bool> gStopping{false};

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Thread::Run>> runs;  // started, not yet joined
  std::vector<std::weak_ptr<Signal::State>> signals;
  bool hooked = false;
};
Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: threads may use it until the process ends
  return *r;
}

// The main thread's own thread-local values are destroyed first when the
// process ends, before any static object: the threads stop at that moment,
// while everything they use still stands.
struct MainThreadEnd {
  ~MainThreadEnd() {
    if (::gettid() == ::getpid()) stopAll();
  }
};
void hookProcessEnd() {
  if (::gettid() == ::getpid()) {
    thread_local MainThreadEnd end;
    (void)end;
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.hooked) return;
  r.hooked = true;
  // When the main thread never started one: at exit, before the statics
  // built up to now are destroyed.
  std::atexit([] { stopAll(); });
}

// Joins the threads whose blocks have ended.
void reap() {
  std::vector<std::shared_ptr<Thread::Run>> ended;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto keep = std::stable_partition(r.runs.begin(), r.runs.end(), [](const std::shared_ptr<Thread::Run>& run) {
      std::lock_guard l(run->mutex);
      return !run->done;
    });
    ended.assign(keep, r.runs.end());
    r.runs.erase(keep, r.runs.end());
  }
  for (auto& run : ended) run->joinThread();
}

std::string describe(const Value& v) {
  if (isErrorObject(v)) return errorDescription(v);
  return "Break: " + var2char(v);
}

}  // namespace

Thread::Run::~Run() {
  if (!thread) return;
  if (::getpid() != process) return;  // a forked child's copy: the thread is the parent's
  if (thread->joinable()) thread->detach();
  delete thread;
}

// ---- Signal

Signal::Signal() : state_(std::make_shared<State>()) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.signals, [](const std::weak_ptr<State>& w) { return w.expired(); });
  r.signals.push_back(state_);
}

Signal::~Signal() = default;

bool Signal::wait(std::optional<std::chrono::milliseconds> limit) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (gStopping.load()) return false;
  if (s.pending) {
    s.pending = false;
    return true;
  }
  unsigned long long generation = s.generation;
  auto given = [&] { return s.generation != generation || gStopping.load(); };
  ++s.waiters;
  if (limit) s.cv.wait_for(lock, *limit, given);
  else s.cv.wait(lock, given);
  --s.waiters;
  return s.generation != generation;
}

void Signal::signal() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.waiters > 0) ++s.generation;
    else s.pending = true;
  }
  s.cv.notify_all();
}

// ---- Thread

Thread::Thread() = default;
Thread::~Thread() = default;

bool Thread::start(BlockRef block, std::vector<Value> args) {
  if (gStopping.load()) return false;
  if (run_) {
    std::lock_guard lock(run_->mutex);
    if (!run_->done) return false;
  }
  reap();
  hookProcessEnd();
  auto run = std::make_shared<Run>();
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.runs.push_back(run);
  }
  // The thread holds the state it reports to, not the object that started it.
  std::weak_ptr<Run> report = run;
  run->thread = new std::thread([report, block = std::move(block), args = std::move(args)]() mutable {
    std::string failure;
    try {
      evalBlock(block, std::move(args));
    } catch (const UnhandledError& e) {
      failure = describe(e.error);
    } catch (const BreakSignal& b) {
      failure = describe(b.value);
    } catch (const std::exception& e) {
      failure = std::string("Internal error: ") + e.what();
    } catch (...) {
      failure = "Internal error";
    }
    block.reset();
    args.clear();
    if (auto r = report.lock()) {
      std::lock_guard lock(r->mutex);
      r->done = true;
      r->failure = std::move(failure);
      r->cv.notify_all();
    }
  });
  run_ = std::move(run);
  return true;
}

bool Thread::running() const {
  if (!run_) return false;
  std::lock_guard lock(run_->mutex);
  return !run_->done;
}

bool Thread::join(std::chrono::milliseconds limit) {
  if (!run_) return true;
  {
    std::unique_lock lock(run_->mutex);
    if (!run_->cv.wait_for(lock, limit, [&] { return run_->done; })) return false;
  }
  run_->joinThread();
  return true;
}

std::string Thread::failure() const {
  if (!run_) return {};
  std::lock_guard lock(run_->mutex);
  return run_->failure;
}

// ---- the process end

bool stopping() { return gStopping.load(); }

void stopAll() {
  gStopping.store(true);
  Registry& r = registry();
  for (;;) {
    std::vector<std::shared_ptr<Signal::State>> signals;
    std::vector<std::shared_ptr<Thread::Run>> runs;
    {
      std::lock_guard lock(r.mutex);
      for (auto& w : r.signals)
        if (auto s = w.lock()) signals.push_back(std::move(s));
      runs.swap(r.runs);
    }
    // Under each signal's lock, so a waiter either saw stopping or is woken.
    for (auto& s : signals) {
      { std::lock_guard lock(s->mutex); }
      s->cv.notify_all();
    }
    if (runs.empty()) return;
    for (auto& run : runs) run->joinThread();
  }
}

// ---- the classes

namespace {

class ThreadObject final : public Object {
 public:
  using Object::Object;
  Thread thread;
};

class SignalObject final : public Object {
 public:
  using Object::Object;
  Signal signal;
};

}  // namespace

void registerThread() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A forked child has only the thread that forked: it forgets the
    // parent's threads (their objects are left as they are, never joined).
    pthread_atfork([] { registry().mutex.lock(); }, [] { registry().mutex.unlock(); },
                   [] {
                     Registry& r = registry();
                     new std::vector<std::shared_ptr<Thread::Run>>(std::move(r.runs));
                     r.runs.clear();
                     r.mutex.unlock();
                   });
    defineClass("Thread").native<ThreadObject>().method("start", [](const Value& self, Args a) -> Value {
      ThreadObject* t = nativeOf<ThreadObject>(self);
      if (!t || !a[0].isBlock()) return argError("THREAD:START", a, "expects a code block");
      std::vector<Value> rest(a.span().begin() + 1, a.span().end());
      return Value(t->thread.start(a[0].block(), std::move(rest)));
    });
    defineClass("Signal")
        .native<SignalObject>()
        .method("wait", [](const Value& self, Args a) -> Value {
          SignalObject* s = nativeOf<SignalObject>(self);
          if (!s || !(a[0].isNil() || a[0].isNum())) return argError("SIGNAL:WAIT", a, "expects a time-out in hundredths of a second");
          std::optional<std::chrono::milliseconds> limit;
          // Some twenty years at most, so the milliseconds cannot overflow.
          if (a[0].isNum()) limit = std::chrono::milliseconds(toInteger(a[0].num(), 0, 1LL << 36) * 10);
          return Value(s->signal.wait(limit));
        })
        .method("signal", [](const Value& self, Args a) -> Value {
          SignalObject* s = nativeOf<SignalObject>(self);
          if (!s) return argError("SIGNAL:SIGNAL", a);
          s->signal.signal();
          return Value();
        });
  });
}

}  // namespace lk::thread
