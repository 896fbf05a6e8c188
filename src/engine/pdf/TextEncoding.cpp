/*
 * Turns UTF-8 text into the bytes of a PDF text string. Both encoders start from DecodeUtf8, which
 * yields code points and replaces malformed input with U+FFFD instead of failing. ToPdfTextBytes
 * tries the one-byte encoding first and decodes again for UTF-16 if a single character has no
 * byte. U+FFFD has no byte either, so malformed input ends up as UTF-16.
 */
#include "pdf/TextEncoding.h"

#include <array>

namespace pagrim {

namespace {

// PDFDocEncoding bytes 0x18..0x1F and 0x80..0x9E, which differ from Latin-1.
constexpr std::array<std::pair<std::uint8_t, char32_t>, 37> kSpecial = {{
    {0x18, 0x02D8}, {0x19, 0x02C7}, {0x1A, 0x02C6}, {0x1B, 0x02D9}, {0x1C, 0x02DD},
    {0x1D, 0x02DB}, {0x1E, 0x02DA}, {0x1F, 0x02DC}, {0x80, 0x2022}, {0x81, 0x2020},
    {0x82, 0x2021}, {0x83, 0x2026}, {0x84, 0x2014}, {0x85, 0x2013}, {0x86, 0x0192},
    {0x87, 0x2044}, {0x88, 0x2039}, {0x89, 0x203A}, {0x8A, 0x2212}, {0x8B, 0x2030},
    {0x8C, 0x201E}, {0x8D, 0x201C}, {0x8E, 0x201D}, {0x8F, 0x2018}, {0x90, 0x2019},
    {0x91, 0x201A}, {0x92, 0x2122}, {0x93, 0xFB01}, {0x94, 0xFB02}, {0x95, 0x0141},
    {0x96, 0x0152}, {0x97, 0x0160}, {0x98, 0x0178}, {0x99, 0x017D}, {0x9A, 0x0131},
    {0x9B, 0x0142}, {0x9C, 0x0153},
}};
constexpr std::array<std::pair<std::uint8_t, char32_t>, 3> kSpecialTail = {{
    {0x9D, 0x0161}, {0x9E, 0x017E}, {0xA0, 0x20AC},
}};

std::optional<std::uint8_t> PdfDocByte(char32_t c)
{
    if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E))
        return static_cast<std::uint8_t>(c);
    // Here the byte equals the code point. U+00A0 is left out because byte 0xA0 means the euro
    // sign, and U+00AD because 0xAD is unassigned; both yield nothing and so force UTF-16.
    if (c >= 0xA1 && c <= 0xFF && c != 0xAD)
        return static_cast<std::uint8_t>(c);
    for (const auto& [b, u] : kSpecial)
        if (u == c)
            return b;
    for (const auto& [b, u] : kSpecialTail)
        if (u == c)
            return b;
    return std::nullopt;
}

} // namespace

std::vector<char32_t> DecodeUtf8(const std::string& utf8)
{
    std::vector<char32_t> out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        int len = 0;
        char32_t c = 0;
        if (b < 0x80) {
            len = 1;
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Keeps the continuation loop below from reading past the end of the text.
        if (i + len > n) {
            out.push_back(0xFFFD);
            break;
        }
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // A longer form than needed is rejected, such as C0 80, which would otherwise decode to
        // U+0000.
        const bool overlong = (len == 2 && c < 0x80) || (len == 3 && c < 0x800) ||
                              (len == 4 && c < 0x10000);
        if (!ok || overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // Only the lead byte is skipped, so the bytes after it are decoded afresh: E2 41 42
            // gives U+FFFD, A, B.
            ++i;
            continue;
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

std::optional<std::string> ToPdfDocEncoding(const std::string& utf8)
{
    std::string bytes;
    bytes.reserve(utf8.size());
    for (char32_t c : DecodeUtf8(utf8)) {
        const auto b = PdfDocByte(c);
        if (!b)
            return std::nullopt;
        bytes.push_back(static_cast<char>(*b));
    }
    return bytes;
}

std::string ToUtf16BeWithBom(const std::string& utf8)
{
    std::string out = "\xFE\xFF";
    auto put = [&out](char32_t unit) {
        out.push_back(static_cast<char>((unit >> 8) & 0xFF));
        out.push_back(static_cast<char>(unit & 0xFF));
    };
    for (char32_t c : DecodeUtf8(utf8)) {
        if (c >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
            const char32_t v = c - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

std::string ToPdfTextBytes(const std::string& utf8)
{
    // Empty text succeeds here, so it gives no bytes at all, not a lone byte-order mark.
    if (auto doc = ToPdfDocEncoding(utf8))
        return *doc;
    return ToUtf16BeWithBom(utf8);
}

} // namespace pagrim
