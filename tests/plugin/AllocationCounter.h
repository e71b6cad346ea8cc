#pragma once

#include <atomic>

namespace marrow::testing
{
// Counts heap allocations made by the current thread while a ScopedAllocationCount is alive
// (the test executable replaces the global operator new to do so).
struct ScopedAllocationCount
{
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    long count() const;
};
} // namespace marrow::testing
