/*
 * Checks a decoded image against the limits, holds its pixels while decoders fill them, and hands
 * it over upright. Orientation and the choice to keep the source come first, since budget and
 * layout depend on them; then a frame is begun, its rows are put and it is finished. Rows with
 * opacity fill a separate alpha plane when one was allocated and are composed over white
 * otherwise. One running byte count covers the frame, the buffer for turning it and reserved work
 * memory.
 */
#include "image/FrameBuilder.h"

#include "image/ColourTransform.h"

#include "image/Buffers.h"

#include <algorithm>
#include <new>

namespace pagrim::image {

// Here a sample equals its index, so a two-entry palette of 0 and 255 does not qualify: entry 1
// would have to be (1, 1, 1). Such a palette gets an RGB frame from BeginIndexed.
bool IsLinearGreyPalette(const Rgb* palette, int count)
{
    if (count <= 0 || count > 256)
        return false;
    for (int i = 0; i < count; ++i)
        if (palette[i].r != i || palette[i].g != i || palette[i].b != i)
            return false;
    return true;
}

// Shifts each sample down from the top of its byte: with 2 bits, 0xB4 (10 11 01 00) is shifted by
// 6, 4, 2 and 0 and gives 2, 3, 1, 0.
void UnpackBits(const std::uint8_t* src, int bits, int count, std::uint8_t* dst)
{
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    int i = 0;
    for (; i + perByte <= count; i += perByte) {
        const unsigned byte = *src++;
        for (int k = 0; k < perByte; ++k)
            dst[i + k] = static_cast<std::uint8_t>((byte >> (8 - bits * (k + 1))) & mask);
    }
    // Reads one more byte only when samples remain, so a count that fills whole bytes never
    // touches the byte after the row.
    if (i < count) {
        const unsigned byte = *src;
        for (int k = 0; i < count; ++k, ++i)
            dst[i] = static_cast<std::uint8_t>((byte >> (8 - bits * (k + 1))) & mask);
    }
}

FrameBuilder::FrameBuilder(const DecodeLimits& limits) : m_limits(limits) {}

bool FrameBuilder::SetFrameCount(std::uint64_t count)
{
    if (count == 0)
        return Fail("no image in file");
    if (count > m_limits.maxFrames)
        return Fail("too many frames");
    m_frameCount = static_cast<int>(count);
    return true;
}

// A value outside 1..8 falls back to upright, so the tests for 5 and above elsewhere can rely on
// the axes swapping.
void FrameBuilder::SetOrientation(int orientation)
{
    m_orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
}

bool FrameBuilder::Fits(std::uint64_t width, std::uint64_t height, int channels, bool grayScale,
                        std::uint64_t workBytes)
{
    if (width == 0 || height == 0)
        return Fail("empty image");
    // Each factor is checked alone first so the products below cannot overflow.
    if (width > m_limits.maxPixelsPerFrame || height > m_limits.maxPixelsPerFrame
        || width > 0x7fffffff || height > 0x7fffffff)
        return FailOverLimits("image too large");
    const std::uint64_t pixels = width * height;
    if (pixels > m_limits.maxPixelsPerFrame)
        return FailOverLimits("image too large");
    // A frame that is not grey is raised to three samples before it is saved; an orientation that
    // swaps the axes needs a second buffer of the frame's size while it turns.
    const std::uint64_t finalChannels = grayScale ? static_cast<std::uint64_t>(channels) : 3;
    // A 1000 × 500 RGB frame counts 1,500,000 bytes, and with orientation 6 the turning buffer
    // adds as many again, 3,000,000 in all.
    std::uint64_t bytes = pixels * finalChannels;
    if (m_orientation >= 5)
        bytes += pixels * static_cast<std::uint64_t>(channels);
    // Each term is held to the limit alone before the sum is formed, so a huge workBytes cannot
    // wrap round to a small total.
    if (workBytes > m_limits.maxDecodedBytes || bytes > m_limits.maxDecodedBytes
        || m_committed + bytes + workBytes > m_limits.maxDecodedBytes)
        return FailOverLimits("image too large to decode");
    return true;
}

// Channel counts 2 and 6 are accepted for Begin16, which passes its channels doubled. A frame
// still holding pixels is refused, so Finish must hand over one before the next begins.
bool FrameBuilder::Begin(int width, int height, int channels, bool grayScale)
{
    if (width <= 0 || height <= 0 || channels < 1 || channels > 6 || channels == 4 ||
        channels == 5 || !m_frame.pixels.empty())
        return Fail("bad image size");
    if (!Fits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), channels,
              grayScale))
        return false;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::size_t bytes = static_cast<std::size_t>(pixels) * static_cast<std::size_t>(channels);
    if (WorthReusing(m_spare.capacity(), bytes))
        m_frame.pixels = std::move(m_spare);
    // A spare that was not taken is freed before the new allocation, so the two are not held at
    // once.
    std::vector<std::uint8_t>().swap(m_spare);
    try {
        m_frame.pixels.assign(bytes, 255);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    // Commits the same sum that Fits tested, the frame at its saved size plus any turning buffer,
    // though only the frame itself is allocated yet.
    m_committed += pixels * (grayScale ? static_cast<std::uint64_t>(channels) : 3)
        + (m_orientation >= 5 ? pixels * static_cast<std::uint64_t>(channels) : 0);
    m_frame.width = width;
    m_frame.height = height;
    m_frame.channels = channels;
    m_frame.stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    m_frame.grayScale = grayScale;
    m_frame.bitsPerSample = 8;
    return true;
}

bool FrameBuilder::Begin16(int width, int height, int channels)
{
    // Passing grayScale as true makes Fits count the doubled channels as they stand instead of
    // three bytes a pixel.
    if (!m_keepSource || (channels != 1 && channels != 3))
        return Fail("bad image size");
    // Two bytes a sample are budgeted as twice the channels of a frame that stays as it is.
    if (!Begin(width, height, channels * 2, true))
        return false;
    // Only the description of the samples is put right here. The stride stays in bytes as Begin
    // computed it from the doubled channels: 600 for 100 RGB pixels.
    m_frame.channels = channels;
    m_frame.grayScale = channels == 1;
    m_frame.bitsPerSample = 16;
    return true;
}

// True does not mean that a plane exists: without keepSource nothing is allocated, and the row
// methods look at HasAlpha to choose their path.
bool FrameBuilder::BeginAlpha()
{
    if (!m_keepSource || m_frame.pixels.empty())
        return true;
    const std::uint64_t bytes = static_cast<std::uint64_t>(m_frame.width) *
                                static_cast<std::uint64_t>(m_frame.height) *
                                static_cast<std::uint64_t>(BytesPerSample());
    // The plane is turned separately in Finish through a second buffer of its own size, hence the
    // doubling when the axes swap.
    if (!Reserve(m_orientation >= 5 ? 2 * bytes : bytes))
        return false;
    try {
        // Opaque until a row says otherwise; in a 16-bit plane two bytes of 255 are full opacity
        // too.
        m_frame.alpha.assign(static_cast<std::size_t>(bytes), 255);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    return true;
}

void FrameBuilder::KeepProfile(const std::uint8_t* profile, std::size_t size)
{
    if (m_keepSource && profile && size > 0)
        m_frame.iccProfile.assign(profile, profile + size);
}

// Padding with black to 256 or 65536 entries lets the row loops look up an 8-bit index, or a
// 16-bit one in the larger table, without a range check.
bool FrameBuilder::ExpandPalette(const Rgb* palette, int count)
{
    std::size_t size = 256;
    if (count > 256)
        size = 65536;
    try {
        m_palette.assign(size, Rgb{});
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    std::copy(palette, palette + std::min<std::size_t>(static_cast<std::size_t>(count), size), m_palette.begin());
    return true;
}

bool FrameBuilder::BeginIndexedAlpha(int width, int height, const Rgb* palette, int count,
                                     const Rgb* shown, const std::uint8_t* alpha, int alphaCount)
{
    if (!m_keepSource || !alpha || alphaCount <= 0)
        return BeginIndexed(width, height, palette, count, shown);
    // `shown` is left out on purpose: its colours are already composed over white, and with the
    // alpha plane the transparency would then count twice. BeginIndexed must run first, as it
    // sizes m_palette, which the opacity table below matches.
    if (!BeginIndexed(width, height, palette, count) || !BeginAlpha())
        return false;
    try {
        m_paletteAlpha.assign(m_palette.size(), 255);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    std::copy(alpha, alpha + std::min<std::size_t>(static_cast<std::size_t>(alphaCount), m_paletteAlpha.size()),
              m_paletteAlpha.begin());
    return true;
}

bool FrameBuilder::BeginIndexed(int width, int height, const Rgb* palette, int count, const Rgb* shown)
{
    if (count <= 0 || count > 65536)
        return Fail("bad palette");
    // Greyness is judged on the file's palette, not on `shown`. Grey composed over white is still
    // grey, so a one-channel frame can take the red sample of either.
    const bool grey = IsLinearGreyPalette(palette, count);
    // Only the large table is charged to the budget, before it is allocated; the 256-entry one is
    // too small to matter.
    if (!Reserve(count > 256 ? 65536 * sizeof(Rgb) : 0) || !ExpandPalette(shown ? shown : palette, count))
        return false;
    return Begin(width, height, grey ? 1 : 3, grey);
}

// Reserved bytes are not given back: m_committed only grows during the builder's life. Testing
// `bytes` alone first keeps the sum from wrapping.
bool FrameBuilder::Reserve(std::uint64_t bytes)
{
    if (bytes > m_limits.maxDecodedBytes || m_committed + bytes > m_limits.maxDecodedBytes)
        return FailOverLimits("image too large to decode");
    m_committed += bytes;
    return true;
}

std::uint64_t FrameBuilder::RemainingBudget() const
{
    return m_committed >= m_limits.maxDecodedBytes ? 0 : m_limits.maxDecodedBytes - m_committed;
}

void FrameBuilder::PutIndexSpan(int y, int x0, const std::uint8_t* indices, int count)
{
    std::uint8_t* dst = Row(y) + static_cast<std::size_t>(x0) * m_frame.channels;
    const Rgb* pal = m_palette.data();
    // The opacity table is filled only by BeginIndexedAlpha when keeping the source; with any
    // other palette frame the plane, if there is one, stays opaque.
    if (!m_paletteAlpha.empty() && HasAlpha()) {
        std::uint8_t* a = m_frame.alpha.data() + static_cast<std::size_t>(y) * m_frame.width + x0;
        for (int x = 0; x < count; ++x)
            a[x] = m_paletteAlpha[indices[x]];
    }
    if (m_frame.channels == 1) {
        for (int x = 0; x < count; ++x)
            dst[x] = pal[indices[x]].r;
    } else {
        for (int x = 0; x < count; ++x, dst += 3) {
            const Rgb c = pal[indices[x]];
            dst[0] = c.r;
            dst[1] = c.g;
            dst[2] = c.b;
        }
    }
}

// Indices too large for a 256-entry table become black and opaque. With 200 colours, index 220
// finds the black padding, while index 300 exceeds the mask and is given black without a lookup.
void FrameBuilder::PutIndexRow16(int y, const std::uint16_t* indices)
{
    std::uint8_t* dst = Row(y);
    const Rgb* pal = m_palette.data();
    const int w = m_frame.width;
    // A palette of 256 entries or fewer only covers 8-bit indices.
    const unsigned mask = m_palette.size() > 256 ? 0xffffu : 0xffu;
    if (!m_paletteAlpha.empty() && HasAlpha()) {
        std::uint8_t* a = m_frame.alpha.data() + static_cast<std::size_t>(y) * m_frame.width;
        for (int x = 0; x < w; ++x)
            a[x] = indices[x] <= mask ? m_paletteAlpha[indices[x]] : 255;
    }
    for (int x = 0; x < w; ++x) {
        const unsigned i = indices[x];
        const Rgb c = i <= mask ? pal[i] : Rgb{};
        if (m_frame.channels == 1) {
            dst[x] = c.r;
        } else {
            dst[3 * x] = c.r;
            dst[3 * x + 1] = c.g;
            dst[3 * x + 2] = c.b;
        }
    }
}

namespace {

// value·alpha + white·(1 − alpha), rounded; alpha in 0..255.
inline std::uint8_t OverWhite(unsigned value, unsigned alpha)
{
    // Adding 128 and folding in t >> 8 gives the rounded division by 255 without dividing. Value
    // 100 at alpha 128 makes t = 45313, and (45313 + 177) >> 8 = 177.
    const unsigned t = value * alpha + 255u * (255u - alpha) + 128u;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// The colour already carries its alpha, so only white's share is added: 50 at alpha 128 gives 50 +
// 127 = 177. The clamp catches samples larger than their alpha, which would otherwise wrap in the
// byte.
inline std::uint8_t PremultipliedOverWhite(unsigned value, unsigned alpha)
{
    const unsigned v = value + (255u - alpha);
    return static_cast<std::uint8_t>(v > 255u ? 255u : v);
}

// The colour of a premultiplied sample, undone: the reader multiplies again as it composes.
inline std::uint8_t Unpremultiplied(unsigned value, unsigned alpha)
{
    // Fully transparent pixels have no colour to recover, and dividing by their alpha would fail.
    // Otherwise the division is rounded: 50 at alpha 128 gives (12750 + 64) / 128 = 100.
    if (alpha == 0)
        return 0;
    const unsigned v = (value * 255u + alpha / 2) / alpha;
    return static_cast<std::uint8_t>(v > 255u ? 255u : v);
}

} // namespace

// Splits interleaved pixels into the frame's row and the alpha plane's. The input must hold one
// sample more than the frame's channels: a 16-bit RGB pixel is 8 bytes, 6 for the frame and 2 for
// the plane. The plane must exist already.
void FrameBuilder::SplitAlphaRow(int y, const std::uint8_t* samples, bool premultiplied)
{
    const int c = m_frame.channels;
    const int bps = BytesPerSample();
    const std::size_t w = static_cast<std::size_t>(m_frame.width);
    std::uint8_t* dst = Row(y);
    std::uint8_t* a = m_frame.alpha.data() + static_cast<std::size_t>(y) * w * bps;
    const std::size_t in = static_cast<std::size_t>(c + 1) * bps;
    for (std::size_t x = 0; x < w; ++x, samples += in) {
        // Only 8-bit samples are divided by their alpha; 16-bit ones are copied byte for byte,
        // which keeps their big-endian order.
        if (premultiplied && bps == 1) {
            for (int k = 0; k < c; ++k)
                dst[x * c + k] = Unpremultiplied(samples[k], samples[c]);
        } else {
            std::copy_n(samples, static_cast<std::size_t>(c) * bps, dst + x * c * bps);
        }
        std::copy_n(samples + static_cast<std::size_t>(c) * bps, bps, a + x * bps);
    }
}

void FrameBuilder::PutAlphaRow16(int y, const std::uint8_t* samples)
{
    if (HasAlpha() && m_frame.bitsPerSample == 16)
        SplitAlphaRow(y, samples, false);
}

// Keeps grey and opacity apart when there is an alpha plane, and composes over white when there is
// none. Either way a three-channel frame gets the grey in all its samples.
void FrameBuilder::PutGrayAlphaRow(int y, const std::uint8_t* grayAlpha, bool premultiplied)
{
    if (HasAlpha()) {
        if (m_frame.channels == 1) {
            SplitAlphaRow(y, grayAlpha, premultiplied);
            return;
        }
        // A grey source in a colour frame: the grey goes to all three samples.
        std::uint8_t* dst = Row(y);
        std::uint8_t* a = m_frame.alpha.data() + static_cast<std::size_t>(y) * m_frame.width;
        for (int x = 0; x < m_frame.width; ++x, grayAlpha += 2) {
            const std::uint8_t v = premultiplied ? Unpremultiplied(grayAlpha[0], grayAlpha[1]) : grayAlpha[0];
            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = v;
            a[x] = grayAlpha[1];
        }
        return;
    }
    std::uint8_t* dst = Row(y);
    const int w = m_frame.width;
    for (int x = 0; x < w; ++x, grayAlpha += 2) {
        const std::uint8_t v = premultiplied ? PremultipliedOverWhite(grayAlpha[0], grayAlpha[1])
                                             : OverWhite(grayAlpha[0], grayAlpha[1]);
        if (m_frame.channels == 1) {
            dst[x] = v;
        } else {
            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = v;
        }
    }
}

void FrameBuilder::PutRgbaRow(int y, const std::uint8_t* rgba, bool premultiplied)
{
    // SplitAlphaRow takes its input width from the frame's channels, so four-sample pixels may go
    // there only when the frame has three.
    if (HasAlpha() && m_frame.channels == 3) {
        SplitAlphaRow(y, rgba, premultiplied);
        return;
    }
    std::uint8_t* dst = Row(y);
    const int w = m_frame.width;
    if (premultiplied) {
        for (int x = 0; x < w; ++x, rgba += 4, dst += 3) {
            dst[0] = PremultipliedOverWhite(rgba[0], rgba[3]);
            dst[1] = PremultipliedOverWhite(rgba[1], rgba[3]);
            dst[2] = PremultipliedOverWhite(rgba[2], rgba[3]);
        }
    } else {
        for (int x = 0; x < w; ++x, rgba += 4, dst += 3) {
            dst[0] = OverWhite(rgba[0], rgba[3]);
            dst[1] = OverWhite(rgba[1], rgba[3]);
            dst[2] = OverWhite(rgba[2], rgba[3]);
        }
    }
}

// The first reason is kept, so an outer caller failing again with a vaguer message does not hide
// the cause.
bool FrameBuilder::Fail(const std::string& why)
{
    if (m_error.empty())
        m_error = why;
    return false;
}

bool FrameBuilder::FailOverLimits(const std::string& why)
{
    // This must come before Fail, which fills m_error. A limit hit after another failure then
    // leaves the flag alone, so it matches the reason recorded.
    if (m_error.empty())
        m_overLimits = true;
    return Fail(why);
}

void FrameBuilder::ConvertColours(const ColourTransform& transform)
{
    if (m_frame.bitsPerSample != 8)
        return;
    // Both accepted kinds give as many samples as they take, which is what allows each row to be
    // converted in place. Four-sample CMYK has no matching frame here.
    const bool fits = (transform.Input() == ColourInput::Grey && m_frame.channels == 1)
        || (transform.Input() == ColourInput::Rgb && m_frame.channels == 3);
    if (!fits || m_frame.pixels.empty())
        return;
    for (int y = 0; y < m_frame.height; ++y)
        transform.Apply(Row(y), Row(y), static_cast<std::size_t>(m_frame.width));
}

namespace {

// Turns a plane of w × h pixels of `bpp` bytes upright for EXIF orientation `o`. False when the
// second buffer an axis swap needs cannot be had.
bool TurnPlane(std::vector<std::uint8_t>& plane, int w, int h, std::size_t bpp, int o)
{
    const std::size_t stride = static_cast<std::size_t>(w) * bpp;
    // Addresses the first byte of a pixel; whole pixels of `bpp` bytes are moved, so one routine
    // serves colour and alpha planes of either sample size.
    auto px = [&](int x, int y) { return plane.data() + static_cast<std::size_t>(y) * stride + x * bpp; };
    switch (o) {
    case 2: // mirrored left-right
        // Stopping at w / 2 leaves the middle column of an odd width in place; going on to w would
        // swap every pair back.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 2; ++x)
                std::swap_ranges(px(x, y), px(x, y) + bpp, px(w - 1 - x, y));
        break;
    case 3: // turned half round: reverse the whole pixel sequence
        // Pixel i trades places with pixel w·h − 1 − i: in a 3 × 2 plane 0 with 5, 1 with 4 and 2
        // with 3. The plane must not be empty, or j would wrap.
        for (std::size_t i = 0, j = static_cast<std::size_t>(w) * h - 1; i < j; ++i, --j)
            std::swap_ranges(plane.data() + i * bpp, plane.data() + i * bpp + bpp, plane.data() + j * bpp);
        break;
    case 4: // mirrored top-bottom
        for (int y = 0; y < h / 2; ++y)
            std::swap_ranges(px(0, y), px(0, y) + stride, px(0, h - 1 - y));
        break;
    case 5:
    case 6:
    case 7:
    case 8: {
        // The axes swap: the upright plane is h wide and w high. Source (x, y) goes to
        // 5: (y, x)   6: (h-1-y, x)   7: (h-1-y, w-1-x)   8: (y, w-1-x).
        std::vector<std::uint8_t> turned;
        try {
            turned.resize(plane.size());
        } catch (const std::bad_alloc&) {
            return false;
        }
        const std::size_t dstStride = static_cast<std::size_t>(h) * bpp;
        // For w = 4, h = 3 and orientation 6, the top left pixel (0, 0) goes to (2, 0) and the top
        // right (3, 0) to (2, 3), so the top row becomes the right column.
        for (int y = 0; y < h; ++y) {
            const int dx = (o == 5 || o == 8) ? y : h - 1 - y;
            for (int x = 0; x < w; ++x) {
                const int dy = (o == 5 || o == 6) ? x : w - 1 - x;
                std::copy_n(px(x, y), bpp, turned.data() + static_cast<std::size_t>(dy) * dstStride
                                               + static_cast<std::size_t>(dx) * bpp);
            }
        }
        plane.swap(turned);
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace

bool FrameBuilder::Finish(ImageFrame& frame)
{
    if (m_frame.pixels.empty())
        return Fail("no pixels decoded");
    ImageFrame& f = m_frame;
    const std::size_t bps = static_cast<std::size_t>(BytesPerSample());
    // Both planes are turned with the stored width and height, so the swap of the two has to wait
    // until after this. They take the same turn, which keeps each opacity with its pixel.
    if (!TurnPlane(f.pixels, f.width, f.height, static_cast<std::size_t>(f.channels) * bps, m_orientation) ||
        (!f.alpha.empty() && !TurnPlane(f.alpha, f.width, f.height, bps, m_orientation)))
        return Fail("out of memory");
    if (m_orientation >= 5) {
        std::swap(f.width, f.height);
        f.stride = static_cast<std::size_t>(f.width) * f.channels * bps;
        // The horizontal resolution now runs down the page, so it moves with the axes.
        std::swap(m_resolution.x, m_resolution.y);
    }
    // Turning the axes turns 4:2:2 into 4:4:0, which the JPEG writer does not offer.
    f.sourceChroma = m_sourceChroma == SourceChroma::HalfWidth && m_orientation >= 5 ? SourceChroma::Full
                                                                                    : m_sourceChroma;
    f.resolution = m_resolution;
    frame = std::move(m_frame);
    // An empty frame lets Begin accept another one. Clearing the opacity table keeps a later
    // BeginIndexed frame with an alpha plane from picking up this palette's opacity. Orientation,
    // resolution and the committed bytes are kept.
    m_frame = ImageFrame{};
    m_paletteAlpha.clear();
    return true;
}

} // namespace pagrim::image
