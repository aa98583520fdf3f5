#pragma once
// The registration of every folder's names in the function table, in order.

namespace lk::api {
void registerExports();
}
