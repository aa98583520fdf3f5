#pragma once
// A folder of its own for each test, removed afterwards: the tests' one
// temporary folder, under the name the table tests know it by.

#include "os/os_support.h"

namespace rddtest {

using TempDir = lktest::TempFolder;

}  // namespace rddtest
