#pragma once

// Internal to the imaging layer: bounds-checked reading of a file held in memory, for the
// decoders written here (BMP, PCX, PNM, TGA). A read past the end yields false, never a byte
// from outside the buffer.

#include <cstddef>
#include <cstdint>

namespace pagrim::image {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t Size() const { return m_size; }
    std::size_t Pos() const { return m_pos; }
    std::size_t Remaining() const { return m_size - m_pos; }
    const std::uint8_t* Data() const { return m_data; }

    bool Seek(std::size_t pos)
    {
        if (pos > m_size)
            return false;
        m_pos = pos;
        return true;
    }

    bool Skip(std::size_t n) { return n <= Remaining() && Seek(m_pos + n); }

    // The next n bytes, or nullptr when fewer remain; the position moves past them.
    const std::uint8_t* Take(std::size_t n)
    {
        if (n > Remaining())
            return nullptr;
        const std::uint8_t* p = m_data + m_pos;
        m_pos += n;
        return p;
    }

    bool U8(std::uint8_t& v)
    {
        if (m_pos >= m_size)
            return false;
        v = m_data[m_pos++];
        return true;
    }

    bool U16LE(std::uint16_t& v)
    {
        const std::uint8_t* p = Take(2);
        if (!p)
            return false;
        v = static_cast<std::uint16_t>(p[0] | p[1] << 8);
        return true;
    }

    bool U32LE(std::uint32_t& v)
    {
        const std::uint8_t* p = Take(4);
        if (!p)
            return false;
        v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        return true;
    }

    bool I32LE(std::int32_t& v)
    {
        std::uint32_t u = 0;
        if (!U32LE(u))
            return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace pagrim::image
