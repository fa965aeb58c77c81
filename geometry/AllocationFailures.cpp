/*
 * Stands in for the C library's allocation functions and counts the requests it refuses. Each
 * replacement forwards to the library's internal entry point and, on a null result that means
 * failure, adds one to a shared atomic counter that FailedAllocations() reads. Under a sanitizer
 * the replacements are left out, the counter stays 0 and AllocationFailuresCounted() returns
 * false.
 */
#include "geometry/AllocationFailures.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PLENVOX_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLENVOX_SANITIZED_ALLOCATOR 1
#endif

namespace {
// Relaxed ordering is enough throughout: the count is a plain tally and no other data is published
// through it.
std::atomic<uint64_t> g_failed{0};
}  // namespace

#if !defined(PLENVOX_SANITIZED_ALLOCATOR)

// The C library's own allocator under its internal names: the functions below pass
// every call on to it, so that memory from them is freed by the library's free, and
// count the calls it refuses.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    if (!block) g_failed.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    // A null block for zero bytes is a permitted answer, not a failure.
    if (!block && count != 0 && size != 0) g_failed.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* realloc(void* block, size_t size) {
    void* moved = __libc_realloc(block, size);
    // With size 0 the library may free the block and return null, which is not a refusal.
    if (!moved && size != 0) g_failed.fetch_add(1, std::memory_order_relaxed);
    return moved;
}

void* memalign(size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    if (!block) g_failed.fetch_add(1, std::memory_order_relaxed);
    return block;
}

// Counted inside memalign, so adding to the counter here would count a failure twice.
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    // The alignment must be a power of two no smaller than a pointer. 24 is turned away because 24
    // & 23 is 16. Such a call is a caller's mistake and is not counted.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = __libc_memalign(alignment, size);
    if (!block) {
        g_failed.fetch_add(1, std::memory_order_relaxed);
        return ENOMEM;
    }
    *out = block;
    return 0;
}
}

bool AllocationFailuresCounted() { return true; }

#else

bool AllocationFailuresCounted() { return false; }

#endif

uint64_t FailedAllocations() { return g_failed.load(std::memory_order_relaxed); }
