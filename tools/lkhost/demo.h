#pragma once
// The main road of the library, shown on a sample installation.

namespace lkhost {
int runDemo();
}
