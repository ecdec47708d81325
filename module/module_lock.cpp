#include "module/module_lock.h"

#if defined(_WIN32)

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // slim reader/writer locks
#endif
#include <windows.h>

#include <atomic>

namespace {

// A slim lock needs no set-up and no release, so it is there from the first
// call to the last and leaves nothing behind at unload. Recursion by owner:
// only the owning thread ever finds its own id in `owner`.
SRWLOCK lock = SRWLOCK_INIT;
std::atomic<DWORD> owner{0};
int depth = 0;  // guarded by the lock

}  // namespace

ModuleLock::ModuleLock() {
  const DWORD self = GetCurrentThreadId();
  if (owner.load(std::memory_order_relaxed) != self) {
    AcquireSRWLockExclusive(&lock);
    owner.store(self, std::memory_order_relaxed);
  }
  ++depth;
}

ModuleLock::~ModuleLock() {
  if (--depth > 0) return;
  owner.store(0, std::memory_order_relaxed);
  ReleaseSRWLockExclusive(&lock);
}

#else

#include <pthread.h>

namespace {

// Statically initialised: nothing to set up at load or free at unload.
pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

}  // namespace

ModuleLock::ModuleLock() { pthread_mutex_lock(&lock); }

ModuleLock::~ModuleLock() { pthread_mutex_unlock(&lock); }

#endif
