#pragma once

// Internal to the imaging layer: a byte buffer kept from one use to the next.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace pagrim::image {

// Storage for the bytes of one file at a time. Reserve keeps the block it has when that is big
// enough and not far too big, so reading file after file of similar size touches no fresh
// pages. The bytes are not initialised.
class ReusableBuffer {
public:
    // False when the memory cannot be had; the old contents are then gone.
    bool Reserve(std::size_t size)
    {
        const std::size_t want = size ? size : 1;
        if (m_capacity >= want && m_capacity - want <= 3 * want + (std::size_t{1} << 20))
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
