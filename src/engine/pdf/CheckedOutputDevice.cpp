/*
 * Buffers PoDoFo's output in m_tail and passes it on to the OutputFile in batches, keeping the
 * newest bytes back so that a short seek can still rewrite them. The offsets PoDoFo sees are
 * m_handedOver plus a place in m_tail. Finish has to come last, because Flush does nothing and
 * held bytes would otherwise never reach the file.
 */
#include "pdf/CheckedOutputDevice.h"

#include "OutputFile.h"

#include <algorithm>
#include <cstdio>

namespace pagrim {

using namespace PoDoFo;

void CheckedOutputDevice::PrintV(const char* format, long bytes, va_list args)
{
    if (bytes < 0)
        PODOFO_RAISE_ERROR(ePdfError_InvalidDataType);
    // One byte more than announced, for the terminator vsnprintf adds; Write gets only the n
    // characters before it.
    m_formatted.resize(static_cast<std::size_t>(bytes) + 1);
    const int n = std::vsnprintf(m_formatted.data(), m_formatted.size(), format, args);
    if (n < 0 || n > bytes)
        PODOFO_RAISE_ERROR(ePdfError_InvalidDataType);
    Write(m_formatted.data(), static_cast<std::size_t>(n));
}

namespace {
// Bytes kept back for a seek: PoDoFo goes back 7 ("endobj\n").
constexpr size_t kHeldBack = 64;
} // namespace

void CheckedOutputDevice::HandOver(size_t length)
{
    if (!m_file.Write(m_tail.data(), length))
        PODOFO_RAISE_ERROR_INFO(ePdfError_UnexpectedEOF, "the output file could not be written");
    m_tail.erase(0, length);
    m_cursor -= length;
    m_handedOver += length;
}

void CheckedOutputDevice::Write(const char* buffer, size_t length)
{
    // Overwrites what a seek went back over, then appends.
    const size_t over = std::min(length, m_tail.size() - m_cursor);
    m_tail.replace(m_cursor, over, buffer, over);
    m_tail.append(buffer + over, length - over);
    m_cursor += length;
    // Waits until the cursor is back at the end, so HandOver cannot take m_cursor below zero. At
    // 257 bytes, 193 go out and 64 stay.
    if (m_tail.size() > 4 * kHeldBack && m_cursor == m_tail.size())
        HandOver(m_tail.size() - kHeldBack);
}

void CheckedOutputDevice::Finish()
{
    HandOver(m_tail.size());
}

size_t CheckedOutputDevice::Read(char*, size_t)
{
    PODOFO_RAISE_ERROR_INFO(ePdfError_InternalLogic, "the output device cannot be read");
}

void CheckedOutputDevice::Seek(size_t offset)
{
    if (offset < m_handedOver || offset > m_handedOver + m_tail.size())
        PODOFO_RAISE_ERROR_INFO(ePdfError_InternalLogic, "the output device cannot seek that far");
    m_cursor = offset - m_handedOver;
}

} // namespace pagrim
