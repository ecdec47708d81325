/*
 * Counts allocations and fails chosen ones from a plain hook function, so its state is file-wide
 * and shared by all AllocationCounter objects.
 */
#include "tests/support/allocation_counter.h"

#include "dsp/allocation.h"

namespace {
int allocationCount = 0;
int failAt = 0;
int failureCount = 0;
bool failAll = false;

bool CountingHook(std::size_t) {
  ++allocationCount;
  // After FailAt(3), calls 1 and 2 pass, 3 fails and 4 passes; 0 matches none, as counting starts
  // at 1.
  if (failAll || allocationCount == failAt) {
    ++failureCount;
    return false;
  }
  return true;
}
}  // namespace

AllocationCounter::AllocationCounter() {
  Reset();
  SetAllocationHook(CountingHook);
}

AllocationCounter::~AllocationCounter() { SetAllocationHook(nullptr); }

void AllocationCounter::Reset() {
  allocationCount = 0;
  failAt = 0;
  failureCount = 0;
  failAll = false;
}

void AllocationCounter::FailAt(int allocationNumber) {
  // Numbering restarts here, so 1 means the next allocation; failureCount and failAll carry over.
  allocationCount = 0;
  failAt = allocationNumber;
}

void AllocationCounter::FailAll() { failAll = true; }

int AllocationCounter::count() const { return allocationCount; }

int AllocationCounter::failures() const { return failureCount; }
