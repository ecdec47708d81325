/*
 * Passes each allocation and growth request through one process-wide hook before the C heap;
 * freeing bypasses it.
 */
#include "dsp/allocation.h"

#include <cstdlib>

namespace {
AllocationHook allocationHook = nullptr;

bool Allowed(std::size_t bytes) { return allocationHook == nullptr || allocationHook(bytes); }
}  // namespace

void SetAllocationHook(AllocationHook hook) { allocationHook = hook; }

void* AllocateMemory(std::size_t bytes) {
  if (!Allowed(bytes)) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* ReallocateMemory(void* block, std::size_t bytes) {
  if (!Allowed(bytes)) return nullptr;
  // realloc to zero bytes may free the block, so one byte is requested.
  return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void FreeMemory(void* block) { std::free(block); }
