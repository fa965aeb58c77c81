#pragma once
// A benchmark's limit on TBB's threads, held while it lives; 0 or less leaves them all.

#include <tbb/global_control.h>

#include <cstdint>
#include <memory>

inline std::unique_ptr<tbb::global_control> LimitThreads(int64_t threads)
{
    if (threads <= 0)
        return nullptr;
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                 static_cast<size_t>(threads));
}
