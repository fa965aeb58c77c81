#include "geometry/tests/AllocationLimit.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// 0: no limit. Relaxed is enough: tests arm and disarm around calls on their own thread.
std::atomic<std::size_t> largest{0};

void* Allocate(std::size_t size) {
    const std::size_t limit = largest.load(std::memory_order_relaxed);
    if (limit != 0 && size > limit) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

AllocationLimit::AllocationLimit(std::size_t largestBytes) { largest.store(largestBytes); }
AllocationLimit::~AllocationLimit() { largest.store(0); }

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms too, so that every plain new and delete meet in one pair
// (std::stable_sort takes its buffer through the nothrow form).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
