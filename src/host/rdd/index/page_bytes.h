#pragma once
// Little- and big-endian integers in index pages: the platform's readers,
// named where the index formats use them.

#include "host/os/bytes.h"

namespace lk::rdd {

using os::getBe32;
using os::getLe16;
using os::getLe32;
using os::putBe32;
using os::putLe16;
using os::putLe32;

}  // namespace lk::rdd
