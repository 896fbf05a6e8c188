// PNM, our own reader: PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), and PAM (P7), maxval
// 1..65535. Samples above maxval are taken as maxval. PBM is black and white (shown as colour);
// PGM counts as 8- or 16-bit grey; PPM is colour. PAM's tuple types BLACKANDWHITE, GRAYSCALE and
// RGB read as PBM, PGM and PPM do, and their _ALPHA forms carry transparency (composed over
// white unless the source is kept); a PAM without a tuple type is read by its depth (1 grey,
// 2 grey and alpha, 3 RGB, 4 RGB and alpha). Only the first image of a stream is read.

#include "image/ImageDecoder.h"

#include "image/Buffers.h"
#include "image/ByteReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace pagrim::image {
namespace {

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Skips white space and comments; true when what follows is a digit, which is then in `c`.
bool FirstDigit(ByteReader& r, std::uint8_t& c)
{
    for (;;) {
        if (!r.U8(c))
            return false;
        if (c == '#') {
            while (r.U8(c) && c != '\n' && c != '\r') {
            }
            continue;
        }
        if (!IsSpace(c))
            return IsDigit(c);
    }
}

// Header number: white space and comments before it, at most 10 digits.
bool HeaderNumber(ByteReader& r, std::uint64_t& value)
{
    std::uint8_t c = 0;
    if (!FirstDigit(r, c))
        return false;
    value = c - '0';
    int digits = 1;
    while (r.Remaining() > 0 && IsDigit(r.Data()[r.Pos()])) {
        if (++digits > 10)
            return false;
        r.U8(c);
        value = value * 10 + (c - '0');
    }
    return true;
}

// A sample of a plain file: white space and comments, then digits. P1 samples are single
// digits that need no separator.
bool PlainSample(ByteReader& r, bool singleDigit, std::uint32_t& value)
{
    std::uint8_t c = 0;
    if (!FirstDigit(r, c))
        return false;
    value = c - '0';
    if (singleDigit)
        return true;
    while (r.Remaining() > 0 && IsDigit(r.Data()[r.Pos()])) {
        r.U8(c);
        value = value > 100000 ? value : value * 10 + (c - '0');
    }
    return true;
}

// The samples of a greymap or pixmap with a maxval above 255 into a 16-bit frame.
bool Decode16(ByteReader& r, bool plain, std::uint64_t maxval, int w, int h, int channels, FrameBuilder& out)
{
    if (!out.Begin16(w, h, channels))
        return false;
    const std::size_t rowSamples = static_cast<std::size_t>(w) * channels;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* d = out.Row(y);
        const std::uint8_t* s = plain ? nullptr : r.Take(rowSamples * 2);
        for (std::size_t i = 0; i < rowSamples; ++i) {
            std::uint32_t v = 0;
            if (plain) {
                if (!PlainSample(r, false, v))
                    return out.Fail("PNM data damaged");
            } else {
                v = std::uint32_t(s[2 * i]) << 8 | s[2 * i + 1];
            }
            const std::uint64_t full = (std::min<std::uint64_t>(v, maxval) * 65535 + maxval / 2) / maxval;
            d[2 * i] = static_cast<std::uint8_t>(full >> 8);
            d[2 * i + 1] = static_cast<std::uint8_t>(full);
        }
    }
    return true;
}


// PAM's header: lines of a keyword and its value, up to ENDHDR.
struct PamHeader {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t depth = 0;
    std::uint64_t maxval = 0;
    std::string tupleType;
};

// The header's lines are short; a header longer than this is not a PAM file's.
constexpr std::size_t kMaxPamHeaderBytes = 4096;

bool ReadPamHeader(ByteReader& r, PamHeader& h)
{
    const std::size_t start = r.Pos();
    bool seen[4] = {};
    for (;;) {
        if (r.Pos() - start > kMaxPamHeaderBytes)
            return false;
        // One line: its keyword, then its value.
        std::uint8_t c = 0;
        do {
            if (!r.U8(c))
                return false;
        } while (IsSpace(c));
        if (c == '#') {
            while (r.U8(c) && c != '\n') {
            }
            continue;
        }
        std::string keyword(1, static_cast<char>(c));
        while (r.Remaining() > 0 && !IsSpace(r.Data()[r.Pos()]) && keyword.size() < 16) {
            r.U8(c);
            keyword += static_cast<char>(c);
        }
        if (keyword == "ENDHDR") {
            // The samples start after the end of this line.
            while (r.U8(c) && c != '\n') {
                if (!IsSpace(c))
                    return false;
            }
            return c == '\n' && seen[0] && seen[1] && seen[2] && seen[3];
        }
        if (keyword == "TUPLTYPE") {
            std::string value;
            while (r.U8(c) && c != '\n') {
                if (value.size() > 64)
                    return false;
                if (!IsSpace(c) || !value.empty())
                    value += static_cast<char>(c);
            }
            while (!value.empty() && IsSpace(static_cast<std::uint8_t>(value.back())))
                value.pop_back();
            // Several TUPLTYPE lines make one type, their values joined by a space.
            h.tupleType += (h.tupleType.empty() ? "" : " ") + value;
            continue;
        }
        static const char* const kNumbers[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
        std::uint64_t* const fields[] = {&h.width, &h.height, &h.depth, &h.maxval};
        int which = -1;
        for (int i = 0; i < 4; ++i)
            if (keyword == kNumbers[i])
                which = i;
        if (which < 0 || seen[which] || !HeaderNumber(r, *fields[which]))
            return false;
        seen[which] = true;
        // Nothing but white space after the number on its line.
        while (r.U8(c) && c != '\n') {
            if (!IsSpace(c))
                return false;
        }
    }
}

// The samples of one stored PAM row (`depth` of them a pixel, big-endian when maxval is above
// 255) scaled to 8 bits, or to the full 16-bit range when `sixteen`.
void ScalePamRow(const std::uint8_t* s, std::size_t samples, std::uint64_t maxval, bool sixteen,
                 const std::vector<std::uint8_t>& scale, std::uint8_t* d)
{
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint32_t v = maxval > 255 ? std::uint32_t(s[2 * i]) << 8 | s[2 * i + 1] : s[i];
        const std::uint64_t clamped = std::min<std::uint64_t>(v, maxval);
        if (sixteen) {
            const std::uint64_t full = (clamped * 65535 + maxval / 2) / maxval;
            d[2 * i] = static_cast<std::uint8_t>(full >> 8);
            d[2 * i + 1] = static_cast<std::uint8_t>(full);
        } else {
            d[i] = scale[clamped];
        }
    }
}

bool DecodePam(const DecodeInput& in, FrameBuilder& out)
{
    ByteReader r(in.data, in.size);
    r.Skip(2);
    PamHeader h;
    if (!ReadPamHeader(r, h))
        return out.Fail("PAM header damaged");
    if (!out.SetFrameCount(1))
        return false;
    if (in.frame != 0)
        return out.Fail("no such frame");
    if (h.maxval == 0 || h.maxval > 65535)
        return out.Fail("PAM maxval out of range");
    if (h.width == 0 || h.height == 0)
        return out.Fail("PAM image without a size");
    std::string type = h.tupleType;
    bool alpha = false;
    if (type.size() > 6 && type.compare(type.size() - 6, 6, "_ALPHA") == 0) {
        alpha = true;
        type.resize(type.size() - 6);
    }
    bool bitmap = false;
    bool colour = false;
    if (type.empty() && !alpha) {
        // No tuple type: the depth says what the samples are.
        if (h.depth < 1 || h.depth > 4)
            return out.Fail("PAM depth without a tuple type not read");
        colour = h.depth >= 3;
        alpha = h.depth == 2 || h.depth == 4;
    } else if (type == "BLACKANDWHITE") {
        bitmap = true;
    } else if (type == "RGB") {
        colour = true;
    } else if (type != "GRAYSCALE") {
        return out.Fail("PAM tuple type " + h.tupleType + " not read");
    }
    const int channels = colour ? 3 : 1;
    if (h.depth != static_cast<std::uint64_t>(channels + (alpha ? 1 : 0)))
        return out.Fail("PAM depth does not match its tuple type");
    if (bitmap && h.maxval != 1)
        return out.Fail("PAM maxval out of range");
    const std::uint64_t sampleBytes = h.maxval > 255 ? 2 : 1;
    const std::uint64_t rowBytes = h.width * h.depth * sampleBytes;
    // Working memory: one row of scaled samples, at most two bytes each.
    if (!out.Fits(h.width, h.height, channels, !bitmap && !colour, h.width * h.depth * 2))
        return false;
    // Refuse, before allocating, a header that promises more samples than the file holds.
    if (r.Remaining() / h.height < rowBytes)
        return out.Fail("PAM data truncated");
    const int w = static_cast<int>(h.width);
    const int height = static_cast<int>(h.height);
    // Kept, samples of more than 8 bits stay 16-bit, scaled from maxval to the full range.
    const bool sixteen = !bitmap && h.maxval > 255 && out.KeepSource();
    const bool started = sixteen ? out.Begin16(w, height, channels) : out.Begin(w, height, channels, !bitmap && !colour);
    if (!started || (alpha && !out.BeginAlpha()))
        return false;
    std::vector<std::uint8_t> scale;
    std::vector<std::uint8_t> row;
    const std::size_t rowSamples = static_cast<std::size_t>(h.width * h.depth);
    if (!out.Reserve(rowSamples * 2) || !ResizeNoThrow(row, rowSamples * (sixteen ? 2 : 1)))
        return out.Fail("out of memory");
    if (!sixteen) {
        if (!ResizeNoThrow(scale, static_cast<std::size_t>(h.maxval) + 1))
            return out.Fail("out of memory");
        for (std::uint64_t v = 0; v <= h.maxval; ++v)
            scale[v] = static_cast<std::uint8_t>((v * 255 + h.maxval / 2) / h.maxval);
    }
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = r.Take(static_cast<std::size_t>(rowBytes));
        if (!alpha) {
            ScalePamRow(s, rowSamples, h.maxval, sixteen, scale, out.Row(y));
            continue;
        }
        ScalePamRow(s, rowSamples, h.maxval, sixteen, scale, row.data());
        if (sixteen)
            out.PutAlphaRow16(y, row.data());
        else if (colour)
            out.PutRgbaRow(y, row.data());
        else
            out.PutGrayAlphaRow(y, row.data());
    }
    return true;
}

class PnmDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "PNM"; }

    bool Sniff(const std::uint8_t* d, std::size_t size) const override
    {
        return size >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7' && (IsSpace(d[2]) || d[2] == '#');
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        // Decode is also reached without Sniff (the fuzz targets call it directly).
        if (!Sniff(in.data, in.size))
            return out.Fail("not a PNM file");
        if (in.data[1] == '7')
            return DecodePam(in, out);
        ByteReader r(in.data, in.size);
        r.Skip(2);
        const int kind = in.data[1] - '0';
        const bool bitmap = kind == 1 || kind == 4;
        const bool colour = kind == 3 || kind == 6;
        const bool plain = kind <= 3;
        std::uint64_t width = 0, height = 0, maxval = 1;
        if (!HeaderNumber(r, width) || !HeaderNumber(r, height) || (!bitmap && !HeaderNumber(r, maxval)))
            return out.Fail("PNM header damaged");
        if (!out.SetFrameCount(1))
            return false;
        if (in.frame != 0)
            return out.Fail("no such frame");
        if (maxval == 0 || maxval > 65535)
            return out.Fail("PNM maxval out of range");
        const int channels = colour ? 3 : 1;
        if (!out.Fits(width, height, channels, !bitmap && !colour))
            return false;
        // Refuse, before allocating, a header that promises more samples than the file holds.
        const std::uint64_t samples = width * height * channels;
        const std::uint64_t sampleBytes = maxval > 255 ? 2 : 1;
        if (plain) {
            if (r.Remaining() < (bitmap ? samples : 2 * samples - 1))
                return out.Fail("PNM data truncated");
        } else {
            std::uint8_t c = 0;
            if (!r.U8(c) || !IsSpace(c))
                return out.Fail("PNM header damaged");
            const std::uint64_t need = bitmap ? (width + 7) / 8 * height : samples * sampleBytes;
            if (r.Remaining() < need)
                return out.Fail("PNM data truncated");
        }
        const int w = static_cast<int>(width);
        const int h = static_cast<int>(height);
        // Kept, samples of more than 8 bits stay 16-bit, scaled from maxval to the full range.
        const bool sixteen = !bitmap && maxval > 255 && out.KeepSource();
        if (sixteen)
            return Decode16(r, plain, maxval, w, h, channels, out);
        if (!out.Begin(w, h, channels, !bitmap && !colour))
            return false;

        if (bitmap) {
            // 1 is black.
            const std::size_t rowBytes = (width + 7) / 8;
            for (int y = 0; y < h; ++y) {
                std::uint8_t* d = out.Row(y);
                if (plain) {
                    for (int x = 0; x < w; ++x) {
                        std::uint32_t v = 0;
                        if (!PlainSample(r, true, v) || v > 1)
                            return out.Fail("PBM data damaged");
                        d[x] = v ? 0 : 255;
                    }
                } else {
                    const std::uint8_t* s = r.Take(rowBytes);
                    for (int x = 0; x < w; ++x)
                        d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
                }
            }
            return true;
        }

        std::vector<std::uint8_t> scale;
        try {
            scale.resize(maxval + 1);
        } catch (...) {
            return out.Fail("out of memory");
        }
        for (std::uint64_t v = 0; v <= maxval; ++v)
            scale[v] = static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
        const std::size_t rowSamples = static_cast<std::size_t>(w) * channels;
        for (int y = 0; y < h; ++y) {
            std::uint8_t* d = out.Row(y);
            if (plain) {
                for (std::size_t i = 0; i < rowSamples; ++i) {
                    std::uint32_t v = 0;
                    if (!PlainSample(r, false, v))
                        return out.Fail("PNM data damaged");
                    d[i] = scale[v > maxval ? maxval : v];
                }
            } else if (sampleBytes == 1) {
                const std::uint8_t* s = r.Take(rowSamples);
                for (std::size_t i = 0; i < rowSamples; ++i)
                    d[i] = scale[s[i] > maxval ? maxval : s[i]];
            } else {
                const std::uint8_t* s = r.Take(rowSamples * 2);
                for (std::size_t i = 0; i < rowSamples; ++i) {
                    const std::uint32_t v = std::uint32_t(s[2 * i]) << 8 | s[2 * i + 1];
                    d[i] = scale[v > maxval ? maxval : v];
                }
            }
        }
        return true;
    }
};

} // namespace

const ImageDecoder& PnmDecoder()
{
    static const PnmDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
