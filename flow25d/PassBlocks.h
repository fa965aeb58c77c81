#pragma once
// Passes over every node of a large model in fixed blocks side by side: the fill's solves make
// several each step, and one after the other on one thread they took a tenth of a 200k fill.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>

/// Entries per task: a pass over fewer runs on the calling thread, where a task would cost more
/// than it saves.
constexpr size_t kPassBlock = 16384;

/// body(begin, end) over [0, count) in blocks of kPassBlock side by side.
template <class Body>
void ForBlocks(size_t count, const Body& body)
{
    if (count <= kPassBlock) {
        body(size_t(0), count);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, kPassBlock),
                      [&](const tbb::blocked_range<size_t>& range) { body(range.begin(), range.end()); });
}
