/*
 * Keeps one process-wide maximum of the sizes asked of operator new, updated only while a watch is
 * alive.
 */
#include "AllocationWatch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> g_watchers{0};
std::atomic<std::size_t> g_largest{0};
} // namespace

void* operator new(std::size_t n)
{
    if (g_watchers.load(std::memory_order_relaxed) > 0) {
        std::size_t seen = g_largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so a larger size from another thread is kept.
        while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
        }
    }
    // malloc(0) may return null, which would pass for exhaustion.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace pagrim::test {

AllocationWatch::AllocationWatch()
{
    // Cleared before counting starts, so this watch's own records survive.
    g_largest = 0;
    ++g_watchers;
}

AllocationWatch::~AllocationWatch() { --g_watchers; }

std::size_t AllocationWatch::Largest() const { return g_largest.load(); }

} // namespace pagrim::test
