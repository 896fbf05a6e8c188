#pragma once

// The test binary replaces the global operator new so that a test can see the largest single
// allocation made while it watches (by the engine's containers as much as the test's own).

#include <cstddef>

namespace pagrim::test {

class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    // Bytes of the largest operator new request since construction.
    std::size_t Largest() const;
};

} // namespace pagrim::test
