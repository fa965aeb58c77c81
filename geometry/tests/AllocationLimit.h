#pragma once
// Makes every operator new above a size throw std::bad_alloc while in scope, so a
// test can show that a kernel turns running out of memory into a failure. Link
// geometry/tests/AllocationLimit.cpp into the test executable.

#include <cstddef>

class AllocationLimit {
public:
    explicit AllocationLimit(std::size_t largestBytes);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};
