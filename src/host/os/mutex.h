#pragma once
// Named mutexes that hold across the user's processes, with Windows' semantics.
//
// A mutex with a name is one object for every process of the user that opens
// that name (names are case-sensitive, as Windows has them); without a name it
// belongs to the process. It is owned by one thread at a time, recursively: a
// thread that owns it may wait for it again and must release it as often. It
// lives in the user's runtime folder (os.h) as a pair of lock files: a shared
// lock on one says "a handle is open", an exclusive lock on the other is
// ownership. A process that ends while owning a mutex leaves it abandoned: the
// next thread that gets it is told so (WAIT_ABANDONED) and owns it.
//
// Results as Windows gives them: handles are non-zero numbers, 0 on failure
// with the thread's last error set (os.h). Thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace lk::os {

constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitAbandoned = 0x80;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// CreateMutex: creates the mutex or opens the existing one (last error 183 then);
// a new mutex is owned by the calling thread when `initialOwner`. An empty name
// makes a mutex of this process only.
uint32_t createMutex(bool initialOwner, std::string_view name);
// OpenMutex: a handle of an existing mutex; 0 with last error 2 when no process has it open.
uint32_t openMutex(std::string_view name);
// ReleaseMutex: false (last error 288) when the calling thread does not own it.
bool releaseMutex(uint32_t handle);
// WaitForSingleObject on a mutex: 0 owned, 0x80 owned after its owner died,
// 0x102 time-out, 0xFFFFFFFF for a handle that is no mutex (last error 6).
uint32_t waitForMutex(uint32_t handle, uint32_t timeoutMs);
// CloseHandle; false (last error 6) for an unknown handle. A thread that still
// owns the mutex through this handle keeps owning it until it releases it.
bool closeMutexHandle(uint32_t handle);
// Whether a number is a handle of this module.
bool isMutexHandle(uint32_t handle);

}  // namespace lk::os
