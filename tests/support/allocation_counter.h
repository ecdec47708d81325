#pragma once

#include <cstddef>

// Installs an allocation hook for the lifetime of the object: counts every
// allocation of the modem and, when asked, makes the n-th one (counting from
// 1 after construction or Reset) fail.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  void Reset();
  // 0 turns failure off.
  void FailAt(int allocationNumber);
  // Every allocation from now on fails.
  void FailAll();
  int count() const;
  int failures() const;
};
