#pragma once

#include <cstddef>

// Every allocation of the modem goes through these three functions, so that
// tests can count allocations and make any one of them fail. Nothing here
// throws: a refused or failed allocation returns null.

// Asked before every allocation and growth with its size in bytes; returning
// false makes that allocation fail. Null (the default) allows everything.
using AllocationHook = bool (*)(std::size_t bytes);

void SetAllocationHook(AllocationHook hook);

// malloc/realloc/free with the hook in front. ReallocateMemory keeps the
// original block when it fails.
void* AllocateMemory(std::size_t bytes);
void* ReallocateMemory(void* block, std::size_t bytes);
void FreeMemory(void* block);
