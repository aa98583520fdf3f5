#pragma once
// A second process of the runtime for the lock tests: forked, it runs a body
// that talks to the test one byte at a time over two pipes.

#include <functional>
#include <string>

#include "api/api.h"
#include "rdd/child.h"

namespace tablestest {

using Peer = rddtest::Child;

// In the peer: evaluates an expression, giving whether it ran without error.
inline bool peerOk(const std::string& expr) { return lk::api::evaluate(expr).ok; }

// A peer that opens the table shared and holds a lock on record 1 (or the
// file, with `file`) from 'L' until it is told 'U'; it answers 'U' once released.
inline std::function<int(Peer&)> holdLock(const std::string& table, const std::string& engine, bool file = false) {
  return [=](Peer& me) {
    if (!peerOk("DbUseArea(.T., '" + engine + "', '" + table + "', NIL, .T.)")) return 1;
    if (!lk::api::evaluate(file ? "FLock()" : "DbRLock(1)").value.logicOr(false)) return 2;
    me.say('L');
    if (me.hear() != 'U') return 3;
    peerOk("DbUnlock()");
    me.say('U');
    if (me.hear() != 'X') return 4;
    return 0;
  };
}

}  // namespace tablestest
