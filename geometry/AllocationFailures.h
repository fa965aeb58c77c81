#pragma once
// How many allocations the C library could not satisfy in this process. Open
// CASCADE's mesher gives up on a face whose allocation fails without a word; the
// count tells a face left unmeshed for want of memory from one the mesher could not
// fill. Always 0 where a sanitizer owns the allocator.

#include <cstdint>

/// Failed malloc, calloc, realloc and aligned allocations since the process began.
uint64_t FailedAllocations();

/// Whether FailedAllocations() counts (false under a sanitizer).
bool AllocationFailuresCounted();
