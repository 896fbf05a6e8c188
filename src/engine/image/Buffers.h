#pragma once

// Internal to the imaging layer: allocation that reports failure instead of throwing, and
// buffers kept from one frame to the next.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace pagrim::image {

// v.resize(n), false when the memory cannot be had.
template <class T>
bool ResizeNoThrow(std::vector<T>& v, std::size_t n)
{
    try {
        v.resize(n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Whether a block of `capacity` bytes kept from an earlier frame serves one that needs `need`:
// big enough, and not so much bigger that keeping it would hold memory for nothing.
inline bool WorthReusing(std::size_t capacity, std::size_t need)
{
    return capacity >= need && capacity - need <= 3 * need + (std::size_t{1} << 20);
}

// Storage for the bytes of one file at a time. Reserve keeps the block it has when that is big
// enough and not far too big, so reading file after file of similar size touches no fresh
// pages. The bytes are not initialised.
class ReusableBuffer {
public:
    // False when the memory cannot be had; the old contents are then gone.
    bool Reserve(std::size_t size)
    {
        const std::size_t want = size ? size : 1;
        if (WorthReusing(m_capacity, want))
            return true;
        m_data.reset();
        m_capacity = 0;
        m_data.reset(new (std::nothrow) std::uint8_t[want]);
        if (!m_data)
            return false;
        m_capacity = want;
        return true;
    }

    std::uint8_t* data() { return m_data.get(); }
    const std::uint8_t* data() const { return m_data.get(); }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_capacity = 0;
};

} // namespace pagrim::image
