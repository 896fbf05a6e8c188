/*
 * Maps between Unicode code points and the one-byte codes of Windows-1252, and encodes code points
 * as UTF-8. Both directions share kHigh for bytes 0x80-0x9F; outside that range a byte and its
 * code point are the same number. ToWinAnsi first decodes its input to code points, then looks
 * each one up through ToWinAnsiByte.
 */
#include "pdf/WinAnsi.h"

#include "pdf/TextEncoding.h"

#include <array>

namespace pagrim {

namespace {

// Code points of bytes 0x80-0x9F; 0 where unassigned.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

// Surrogates are not filtered here; Escape in XmpMetadata.cpp drops them before it calls.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<unsigned char> ToWinAnsiByte(char32_t cp)
{
    if ((cp >= 0x01 && cp <= 0x7F) || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<unsigned char>(cp);
    // Skipping 0 keeps unassigned slots from matching NUL, which the range test above leaves out.
    // U+2014 sits at index 23 and gives 0x97.
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] != 0 && kHigh[i] == cp)
            return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

char32_t WinAnsiToUnicode(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : byte;
}

std::string ToWinAnsi(const std::string& utf8)
{
    std::string out;
    for (char32_t cp : DecodeUtf8(utf8)) {
        const std::optional<unsigned char> byte = ToWinAnsiByte(cp);
        out += byte ? static_cast<char>(*byte) : '?';
    }
    return out;
}

} // namespace pagrim
