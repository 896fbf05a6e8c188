/*
 * Builds image files and ICC profiles in memory as byte vectors. PNG, BMP, TIFF, GIF and JP2
 * containers are written field by field: the Put helpers fix the byte order, while PngChunk and
 * Box add a format's framing around a finished payload. JPEG and JPEG 2000 data come from
 * TurboJPEG and OpenJPEG, and the profiles from Little CMS, leaving through SavedProfile. The
 * functions that embed a profile splice it into a finished file at a fixed place. Sample buffers
 * must match the stated dimensions.
 */
#include "support/SyntheticImages.h"

#include <lcms2.h>

#include <openjpeg.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace pagrim::test {
namespace {

// Keeps the low 16 bits and drops the rest, so 0x1234 becomes the bytes 34 12.
void Put16LE(Bytes& b, unsigned v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32LE(Bytes& b, std::uint32_t v)
{
    Put16LE(b, v & 0xffff);
    Put16LE(b, v >> 16);
}

void Put32BE(Bytes& b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The CRC that PNG chunks carry, computed bit by bit without a table. The register starts as all
// ones and is inverted at the end.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The mask 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

// `type` must point to at least four characters; exactly four are copied and no terminator is
// written.
void PngChunk(Bytes& png, const char* type, const Bytes& data)
{
    Put32BE(png, static_cast<std::uint32_t>(data.size()));
    // Taken after the length field, because the CRC covers the type and the data but not the
    // length.
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    Put32BE(png, Crc32(png.data() + start, png.size() - start));
}

} // namespace

// Entries are cut to 8 bits, so a count above 256 starts again from black: entry 256 equals entry
// 0.
std::vector<Colour> LinearGreyPalette(int count)
{
    std::vector<Colour> p;
    for (int i = 0; i < count; ++i)
        p.push_back(Colour{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    return p;
}

// Chunk order matters to readers: PLTE has to come before tRNS, and pHYs, PLTE and tRNS all before
// IDAT. The header fields are written as given and are not compared with the rows.
Bytes MakePng(int width, int height, int bitDepth, int colourType, const Bytes& rows,
              const std::vector<Colour>& palette, const Bytes& transparency,
              const Bytes& physical)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    Put32BE(ihdr, static_cast<std::uint32_t>(width));
    Put32BE(ihdr, static_cast<std::uint32_t>(height));
    // After depth and colour type come the compression, filter and interlace methods, all 0; the
    // rows are therefore stored in plain order.
    ihdr.insert(ihdr.end(), {std::uint8_t(bitDepth), std::uint8_t(colourType), 0, 0, 0});
    PngChunk(png, "IHDR", ihdr);
    if (!physical.empty())
        PngChunk(png, "pHYs", physical);
    if (!palette.empty()) {
        Bytes plte;
        for (const Colour& c : palette)
            plte.insert(plte.end(), {c.r, c.g, c.b});
        PngChunk(png, "PLTE", plte);
    }
    if (!transparency.empty())
        PngChunk(png, "tRNS", transparency);

    // The row length comes from the buffer, not from width and depth: 18 bytes at height 2 give
    // rows of 9. A remainder of the division would be left out of the file.
    const std::size_t rowBytes = height > 0 ? rows.size() / height : 0;
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
    }
    Bytes z = {0x78, 0x01};
    std::size_t pos = 0;
    // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465, and only
    // the last carries the final flag 1. The test sits at the end of the loop so that empty data
    // still gets one final block.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        Put16LE(z, static_cast<unsigned>(n));
        // Each stored block repeats its length as a one's complement, which inflaters compare with
        // the length before it.
        Put16LE(z, static_cast<unsigned>(~n & 0xffff));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed bytes, filter bytes included. It is stored big-endian, unlike
    // the block lengths above.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    Put32BE(z, b << 16 | a);
    PngChunk(png, "IDAT", z);
    PngChunk(png, "IEND", {});
    return png;
}

Bytes MakeBmp(int width, int height, int bpp, const Bytes& rows, const std::vector<Colour>& palette)
{
    // `packed` is a row as the caller supplies it, `stride` the same row padded to a multiple of
    // four bytes. Five pixels at 24 bits give 15 and 16; ten pixels at 1 bit give 2 and 4.
    const std::size_t packed = (static_cast<std::size_t>(width) * bpp + 7) / 8;
    const std::size_t stride = (static_cast<std::size_t>(width) * bpp + 31) / 32 * 4;
    // The pixels follow the 14-byte file header, the 40-byte info header and four bytes per
    // palette entry, so two colours put them at 62.
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size()) * 4;
    Bytes b = {'B', 'M'};
    Put32LE(b, offset + static_cast<std::uint32_t>(stride * height));
    Put32LE(b, 0);
    Put32LE(b, offset);
    Put32LE(b, 40);
    Put32LE(b, static_cast<std::uint32_t>(width));
    Put32LE(b, static_cast<std::uint32_t>(height));
    Put16LE(b, 1);
    Put16LE(b, static_cast<unsigned>(bpp));
    Put32LE(b, 0); // BI_RGB
    Put32LE(b, static_cast<std::uint32_t>(stride * height));
    Put32LE(b, 2835);
    Put32LE(b, 2835);
    Put32LE(b, static_cast<std::uint32_t>(palette.size()));
    Put32LE(b, 0);
    for (const Colour& c : palette)
        b.insert(b.end(), {c.b, c.g, c.r, 0});
    // A positive height in the header means bottom-up storage, so the last row goes out first.
    for (int y = height - 1; y >= 0; --y) {
        b.insert(b.end(), rows.begin() + y * packed, rows.begin() + (y + 1) * packed);
        b.insert(b.end(), stride - packed, 0);
    }
    return b;
}

// Each page's data is written before its directory (IFD), so the offsets are known when the
// entries are made. The link to each directory is patched in afterwards through `linkAt`, which
// starts at the header's own offset field.
Bytes MakeTiff(const std::vector<TiffPage>& pages)
{
    Bytes t = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::size_t linkAt = 4; // where the offset of the next IFD goes
    for (const TiffPage& p : pages) {
        const auto stripOffset = static_cast<std::uint32_t>(t.size());
        t.insert(t.end(), p.samples.begin(), p.samples.end());
        // Offsets in a TIFF must be even, so data of odd length gets a pad byte. The byte count in
        // tag 279 still gives the unpadded size.
        if (t.size() & 1)
            t.push_back(0);
        std::uint32_t bpsOffset = 0;
        // An entry has room for four bytes of values, that is two SHORTs. Three or more bit depths
        // need an array elsewhere, with its offset in the entry.
        if (p.samplesPerPixel > 2) {
            bpsOffset = static_cast<std::uint32_t>(t.size());
            for (int i = 0; i < p.samplesPerPixel; ++i)
                Put16LE(t, static_cast<unsigned>(p.bitsPerSample));
        }
        std::uint32_t resolutionOffset = 0; // two rationals, thousandths
        if (p.xResolution > 0) {
            resolutionOffset = static_cast<std::uint32_t>(t.size());
            // A resolution of 72.5 is stored as 72500/1000. Only xResolution decides whether the
            // pair is written, so a page that sets it should set yResolution too.
            for (double r : {p.xResolution, p.yResolution}) {
                Put32LE(t, static_cast<std::uint32_t>(r * 1000 + 0.5));
                Put32LE(t, 1000);
            }
        }
        std::uint32_t mapOffset = 0;
        // The colour map holds all reds, then all greens, then all blues, as 16-bit values.
        // Multiplying by 257 spreads 8 bits over the full range: 0xff becomes 0xffff.
        if (!p.palette.empty()) {
            mapOffset = static_cast<std::uint32_t>(t.size());
            for (int channel = 0; channel < 3; ++channel)
                for (const Colour& c : p.palette)
                    Put16LE(t, (channel == 0 ? c.r : channel == 1 ? c.g : c.b) * 257u);
        }
        std::uint32_t iccOffset = 0;
        if (!p.iccProfile.empty()) {
            iccOffset = static_cast<std::uint32_t>(t.size());
            t.insert(t.end(), p.iccProfile.begin(), p.iccProfile.end());
            if (t.size() & 1)
                t.push_back(0);
        }
        struct Entry {
            unsigned tag, type;
            std::uint32_t count, value;
        };
        // Entries must stay in ascending tag order, so a new tag belongs at its sorted place here
        // or in the pushes below. Types are 3 SHORT, 4 LONG, 5 RATIONAL and 7 UNDEFINED. Small
        // values sit at the start of the value field, which a little-endian 32-bit write does by
        // itself; for two samples of 8 bits, 8 * 0x10001 = 0x00080008 fills both SHORTs.
        std::vector<Entry> entries = {
            {256, 4, 1, static_cast<std::uint32_t>(p.width)},
            {257, 4, 1, static_cast<std::uint32_t>(p.height)},
            {258, 3, static_cast<std::uint32_t>(p.samplesPerPixel),
             p.samplesPerPixel > 2 ? bpsOffset : static_cast<std::uint32_t>(p.bitsPerSample * (p.samplesPerPixel == 2 ? 0x10001 : 1))},
            {259, 3, 1, 1},
            {262, 3, 1, static_cast<std::uint32_t>(p.photometric)},
            {273, 4, 1, stripOffset},
        };
        if (p.orientation)
            entries.push_back({274, 3, 1, static_cast<std::uint32_t>(p.orientation)});
        entries.push_back({277, 3, 1, static_cast<std::uint32_t>(p.samplesPerPixel)});
        entries.push_back({278, 4, 1, static_cast<std::uint32_t>(p.height)});
        entries.push_back({279, 4, 1, static_cast<std::uint32_t>(p.samples.size())});
        if (p.xResolution > 0) {
            entries.push_back({282, 5, 1, resolutionOffset});
            entries.push_back({283, 5, 1, resolutionOffset + 8});
        }
        if (p.resolutionUnit)
            entries.push_back({296, 3, 1, static_cast<std::uint32_t>(p.resolutionUnit)});
        if (!p.palette.empty())
            entries.push_back({320, 3, static_cast<std::uint32_t>(p.palette.size() * 3), mapOffset});
        if (p.extraSample)
            entries.push_back({338, 3, 1, static_cast<std::uint32_t>(p.extraSample)});
        if (p.sampleFormat)
            entries.push_back({339, 3, 1, static_cast<std::uint32_t>(p.sampleFormat)});
        if (!p.iccProfile.empty())
            entries.push_back({34675, 7, static_cast<std::uint32_t>(p.iccProfile.size()), iccOffset});
        // Everything written so far has even length, so the directory starts on an even offset.
        // Its position goes into the link left open by the header or by the previous page.
        const auto ifd = static_cast<std::uint32_t>(t.size());
        for (int i = 0; i < 4; ++i)
            t[linkAt + i] = static_cast<std::uint8_t>(ifd >> (8 * i));
        Put16LE(t, static_cast<unsigned>(entries.size()));
        for (const Entry& e : entries) {
            Put16LE(t, e.tag);
            Put16LE(t, e.type);
            Put32LE(t, e.count);
            Put32LE(t, e.value);
        }
        // The zero written here ends the chain. If another page follows, its offset replaces the
        // zero.
        linkAt = t.size();
        Put32LE(t, 0);
    }
    return t;
}

Bytes MakeGif(int width, int height, const std::vector<Colour>& palette, const std::vector<GifBlock>& blocks)
{
    Bytes g = {'G', 'I', 'F', '8', '9', 'a'};
    Put16LE(g, static_cast<unsigned>(width));
    Put16LE(g, static_cast<unsigned>(height));
    g.insert(g.end(), {0xf7, 0, 0}); // 256-entry global table
    for (int i = 0; i < 256; ++i) {
        // The header byte promises 256 entries, so a short palette is filled up with black and
        // entries past 256 are ignored.
        const Colour c = i < static_cast<int>(palette.size()) ? palette[i] : Colour{};
        g.insert(g.end(), {c.r, c.g, c.b});
    }
    for (const GifBlock& b : blocks) {
        // The graphic control extension is written only when a block needs it. Disposal goes into
        // the bits above the lowest two and bit 0 says that a transparent index follows: disposal
        // 2 with transparency gives 2 << 2 | 1 = 9.
        if (b.disposal || b.transparent >= 0) {
            g.insert(g.end(), {0x21, 0xf9, 4, std::uint8_t(b.disposal << 2 | (b.transparent >= 0 ? 1 : 0)), 0, 0,
                               std::uint8_t(b.transparent >= 0 ? b.transparent : 0), 0});
        }
        g.push_back(0x2c);
        Put16LE(g, static_cast<unsigned>(b.left));
        Put16LE(g, static_cast<unsigned>(b.top));
        Put16LE(g, static_cast<unsigned>(b.width));
        Put16LE(g, static_cast<unsigned>(b.height));
        g.push_back(0);
        // LZW without compression: 9-bit literal codes, with a clear code often enough that the
        // decoder's table never grows past 9 bits.
        g.push_back(8);
        Bytes packed;
        std::uint32_t acc = 0;
        int bits = 0;
        // Codes are packed from the lowest bit up. A clear code 256 followed by index 5 puts out
        // 0x00, keeps one bit, then puts out 5 << 1 | 1 = 0x0b and keeps two bits for the next
        // code.
        auto emit = [&](unsigned code) {
            acc |= code << bits;
            bits += 9;
            while (bits >= 8) {
                packed.push_back(static_cast<std::uint8_t>(acc));
                acc >>= 8;
                bits -= 8;
            }
        };
        for (std::size_t i = 0; i < b.indices.size(); ++i) {
            // The first literal after a clear adds no table entry and each later one adds one, so
            // 250 literals fill 258 to 506. That stays below 512, where the decoder would switch
            // to 10-bit codes.
            if (i % 250 == 0)
                emit(256);
            emit(b.indices[i]);
        }
        emit(257);
        if (bits > 0)
            packed.push_back(static_cast<std::uint8_t>(acc));
        // Image data travels in sub-blocks of at most 255 bytes, each led by its length; the zero
        // pushed after the loop ends them.
        for (std::size_t pos = 0; pos < packed.size(); pos += 255) {
            const std::size_t n = std::min<std::size_t>(255, packed.size() - pos);
            g.push_back(static_cast<std::uint8_t>(n));
            g.insert(g.end(), packed.begin() + pos, packed.begin() + pos + n);
        }
        g.push_back(0);
    }
    g.push_back(0x3b);
    return g;
}

Bytes MakeGifDeferredClear(int width, int height, const std::vector<Colour>& palette, const Bytes& indices,
                           int codeSize)
{
    Bytes g = {'G', 'I', 'F', '8', '9', 'a'};
    Put16LE(g, static_cast<unsigned>(width));
    Put16LE(g, static_cast<unsigned>(height));
    g.insert(g.end(), {0xf7, 0, 0});
    for (int i = 0; i < 256; ++i) {
        const Colour c = i < static_cast<int>(palette.size()) ? palette[i] : Colour{};
        g.insert(g.end(), {c.r, c.g, c.b});
    }
    g.push_back(0x2c);
    Put16LE(g, 0);
    Put16LE(g, 0);
    Put16LE(g, static_cast<unsigned>(width));
    Put16LE(g, static_cast<unsigned>(height));
    g.push_back(0);
    g.push_back(static_cast<std::uint8_t>(codeSize));

    // Literals take the codes below `clear`, clear + 1 ends the data and clear + 2 is the first
    // free code. For a code size of 8 these are 256, 257 and 258, with codes starting at 9 bits.
    const unsigned clear = 1u << codeSize;
    unsigned next = clear + 2;
    int bits = codeSize + 1;
    Bytes packed;
    std::uint32_t acc = 0;
    int pending = 0;
    auto emit = [&](unsigned code) {
        acc |= code << pending;
        pending += bits;
        while (pending >= 8) {
            packed.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            pending -= 8;
        }
    };
    // child[code * 256 + index]: the code for the string `code` followed by `index`, 0 if none.
    std::vector<std::uint16_t> child(4096 * 256, 0);
    emit(clear);
    // `at` makes an empty index list throw instead of reading past the end.
    unsigned prefix = indices.at(0);
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const unsigned c = indices[i];
        // Zero can stand for "no entry" because table codes start at clear + 2. While the string
        // is known it only grows and nothing is sent.
        if (const unsigned known = child[prefix * 256 + c]) {
            prefix = known;
            continue;
        }
        emit(prefix);
        // After code 4095 is assigned the table is frozen and the width stays at 12 bits. No clear
        // code is sent, so the decoder has to go on with its full table.
        if (next < 4096) {
            child[prefix * 256 + c] = static_cast<std::uint16_t>(next);
            // The width grows after the entry numbered 1 << bits is added, not one entry earlier,
            // because the decoder's table runs one entry behind. With 9-bit codes, adding entry
            // 512 makes the next code 10 bits wide.
            if (next++ >= (1u << bits) && bits < 12)
                ++bits;
        }
        prefix = c;
    }
    emit(prefix);
    emit(clear + 1);
    if (pending > 0)
        packed.push_back(static_cast<std::uint8_t>(acc));
    // A picture that leaves the table unfilled would not reach the deferred-clear state, so it is
    // refused rather than returned as a file that tests nothing.
    if (next < 4096)
        throw std::runtime_error("picture too simple to fill the LZW table");
    for (std::size_t pos = 0; pos < packed.size(); pos += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - pos);
        g.push_back(static_cast<std::uint8_t>(n));
        g.insert(g.end(), packed.begin() + pos, packed.begin() + pos + n);
    }
    g.push_back(0);
    g.push_back(0x3b);
    return g;
}

namespace {

// The growing buffer behind OpenJPEG's stream callbacks. They keep `pos` within `bytes`: a move
// past the end first extends the buffer with zeros.
struct OpjOutput {
    Bytes bytes;
    std::size_t pos = 0;
};

// Overwrites in place and grows only past the end, so the encoder can go back to fill in an
// earlier field without losing what follows it.
OPJ_SIZE_T WriteOpj(void* src, OPJ_SIZE_T n, void* user)
{
    auto* o = static_cast<OpjOutput*>(user);
    if (o->bytes.size() < o->pos + n)
        o->bytes.resize(o->pos + n);
    std::memcpy(o->bytes.data() + o->pos, src, n);
    o->pos += n;
    return n;
}

OPJ_OFF_T SkipOpj(OPJ_OFF_T n, void* user)
{
    auto* o = static_cast<OpjOutput*>(user);
    o->pos += static_cast<std::size_t>(n);
    if (o->bytes.size() < o->pos)
        o->bytes.resize(o->pos);
    return n;
}

OPJ_BOOL SeekOpj(OPJ_OFF_T n, void* user)
{
    auto* o = static_cast<OpjOutput*>(user);
    o->pos = static_cast<std::size_t>(n);
    if (o->bytes.size() < o->pos)
        o->bytes.resize(o->pos);
    return OPJ_TRUE;
}

// Unlike a PNG chunk's length, a box length counts its own eight header bytes: a payload of 7
// bytes is written as 15. There is no checksum.
void Box(Bytes& file, const char* type, const Bytes& payload)
{
    Put32BE(file, static_cast<std::uint32_t>(payload.size() + 8));
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), payload.begin(), payload.end());
}

} // namespace

Bytes MakeJ2k(int width, int height, int components, const Bytes& samples)
{
    std::vector<opj_image_cmptparm_t> parts(static_cast<std::size_t>(components));
    for (opj_image_cmptparm_t& p : parts) {
        std::memset(&p, 0, sizeof p);
        // A step of 1 in both directions means that no component is subsampled.
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(width);
        p.h = static_cast<OPJ_UINT32>(height);
        p.prec = 8;
    }
    std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(
        opj_image_create(static_cast<OPJ_UINT32>(components), parts.data(),
                         components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY),
        opj_image_destroy);
    if (!image)
        throw std::runtime_error("opj_image_create failed");
    // Creating the image sizes its components only; the extent of the whole picture has to be set
    // separately, here from an origin of 0.
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    // OpenJPEG keeps one plane per component, so the interleaved samples are pulled apart. A
    // buffer that is too short throws from `at`.
    for (int c = 0; c < components; ++c)
        for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i)
            image->comps[c].data[i] = samples.at(i * components + c);
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    // One quality layer at rate 0 means no size limit, which together with the default reversible
    // wavelet makes the result lossless. The colour transform works on three components, so it is
    // switched on only from three up.
    params.tcp_numlayers = 1;
    params.tcp_rates[0] = 0;
    params.cp_disto_alloc = 1;
    params.tcp_mct = components >= 3 ? 1 : 0;
    // Each resolution level halves the picture; the smallest must keep a pixel.
    params.numresolution = 1;
    // For 16 × 5 the shorter side gives 5 >> 1 = 2 and 5 >> 2 = 1, but 5 >> 3 = 0, so the count
    // stops at 3. A side of one pixel leaves 1, and 6 is the upper limit.
    while (params.numresolution < 6 && (std::min(width, height) >> params.numresolution) > 0)
        ++params.numresolution;
    std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_compress(OPJ_CODEC_J2K), opj_destroy_codec);
    std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_create(1 << 16, OPJ_FALSE),
                                                                  opj_stream_destroy);
    OpjOutput out;
    // The last argument would be a function to free the user data; `out` is a local object, so
    // there is none.
    opj_stream_set_user_data(stream.get(), &out, nullptr);
    opj_stream_set_write_function(stream.get(), WriteOpj);
    opj_stream_set_skip_function(stream.get(), SkipOpj);
    opj_stream_set_seek_function(stream.get(), SeekOpj);
    // The steps must run in this order, and the first failure skips the rest. The smart pointers
    // release image, codec and stream when the exception leaves.
    if (!opj_setup_encoder(codec.get(), &params, image.get())
        || !opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get())
        || !opj_end_compress(codec.get(), stream.get()))
        throw std::runtime_error("JPEG 2000 encoding failed");
    return out.bytes;
}

Bytes MakeJp2WithPalette(int width, int height, const Bytes& indices, const std::vector<Colour>& palette)
{
    Bytes file = {0, 0, 0, 0x0c, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    Box(file, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    Bytes ihdr;
    // JP2 stores the height before the width, the reverse of PNG's header.
    Put32BE(ihdr, static_cast<std::uint32_t>(height));
    Put32BE(ihdr, static_cast<std::uint32_t>(width));
    ihdr.insert(ihdr.end(), {0, 1, 7, 7, 0, 0}); // one component, 8-bit unsigned
    Bytes colr = {1, 0, 0, 0, 0, 0, 16};         // enumerated: sRGB
    Bytes pclr;
    // The entry count takes two bytes, then come the number of columns and each column's depth
    // minus one, so 7 means 8 bits.
    pclr.push_back(static_cast<std::uint8_t>(palette.size() >> 8));
    pclr.push_back(static_cast<std::uint8_t>(palette.size()));
    pclr.insert(pclr.end(), {3, 7, 7, 7});
    for (const Colour& c : palette)
        pclr.insert(pclr.end(), {c.r, c.g, c.b});
    // Three mappings of four bytes each: a 16-bit component number, mapping type 1 (through the
    // palette) and the palette column. All three read component 0 and take columns 0, 1 and 2.
    const Bytes cmap = {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2};
    Bytes header;
    Box(header, "ihdr", ihdr);
    Box(header, "colr", colr);
    Box(header, "pclr", pclr);
    Box(header, "cmap", cmap);
    // The inner boxes are gathered first, since the outer box's length must be known before its
    // contents are written.
    Box(file, "jp2h", header);
    Box(file, "jp2c", MakeJ2k(width, height, 1, indices));
    return file;
}

namespace {

// A zlib stream of stored blocks.
Bytes StoredZlib(const Bytes& raw)
{
    Bytes z = {0x78, 0x01};
    std::size_t pos = 0;
    // As the test comes last, an empty input still gives one final block of length 0 and thus a
    // complete stream.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        Put16LE(z, static_cast<unsigned>(n));
        Put16LE(z, static_cast<unsigned>(~n & 0xffff));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    Put32BE(z, b << 16 | a);
    return z;
}

} // namespace

Bytes WithPngIccProfile(const Bytes& png, const Bytes& profile)
{
    Bytes chunk = {'i', 'c', 'c', 0, 0}; // name "icc", compression method 0
    const Bytes z = StoredZlib(profile);
    chunk.insert(chunk.end(), z.begin(), z.end());
    Bytes iccp;
    PngChunk(iccp, "iCCP", chunk);
    // IHDR is 25 bytes long: 4 for the length, 4 for the type, 13 of data and 4 for the CRC.
    // Cutting here also puts iCCP before PLTE and IDAT, as PNG requires; `png` must hold at least
    // these 33 bytes.
    Bytes out(png.begin(), png.begin() + 8 + 25); // signature and IHDR
    out.insert(out.end(), iccp.begin(), iccp.end());
    out.insert(out.end(), png.begin() + 8 + 25, png.end());
    return out;
}

Bytes WithJpegIccProfile(const Bytes& jpeg, const Bytes& profile)
{
    constexpr std::size_t kPerSegment = 65519; // 65535 - 2 (length) - 14 (name, sequence, count)
    // Rounds up, so 65519 bytes need one segment and 65520 need two. An empty profile needs none
    // and the JPEG comes back unchanged. The number and the count are single bytes, which limits a
    // profile to 255 segments.
    const std::size_t segments = (profile.size() + kPerSegment - 1) / kPerSegment;
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t n = std::min(kPerSegment, profile.size() - i * kPerSegment);
        // The length field counts itself and the 14 bytes of name and numbering, but not the
        // marker: a full segment gives 65519 + 16 = 65535.
        const std::size_t length = n + 16;
        out.insert(out.end(), {0xff, 0xe2, std::uint8_t(length >> 8), std::uint8_t(length)});
        const char name[] = "ICC_PROFILE";
        // Twelve bytes take in the terminating zero, which belongs to the identifier. Segment
        // numbers after it start at 1.
        out.insert(out.end(), name, name + 12);
        out.push_back(static_cast<std::uint8_t>(i + 1));
        out.push_back(static_cast<std::uint8_t>(segments));
        out.insert(out.end(), profile.begin() + i * kPerSegment, profile.begin() + i * kPerSegment + n);
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes MakeCmykJpeg(int width, int height, const Bytes& cmyk)
{
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 TurboJPEG allocates the output itself, so it must be released
    // with tjFree once copied. The pitch of 0 means rows without padding.
    const int rc = tjCompress2(h, cmyk.data(), width, 0, height, TJPF_CMYK, &out, &size, TJSAMP_444, 100, 0);
    tjDestroy(h);
    if (rc != 0)
        throw std::runtime_error("tjCompress2 failed");
    Bytes jpeg(out, out + size);
    tjFree(out);
    return jpeg;
}

Bytes MakeJpeg(int width, int height, int channels, const Bytes& pixels, int orientation)
{
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(h, pixels.data(), width, 0, height, channels == 1 ? TJPF_GRAY : TJPF_RGB, &out, &size,
                               channels == 1 ? TJSAMP_GRAY : TJSAMP_444, 100, 0);
    tjDestroy(h);
    if (rc != 0)
        throw std::runtime_error("tjCompress2 failed");
    Bytes jpeg(out, out + size);
    tjFree(out);
    if (orientation) {
        // A minimal big-endian EXIF block: the directory at offset 8 holds one entry, tag 0x0112,
        // of type SHORT and count 1. The value fills the first two of its four bytes, and a zero
        // link ends the chain.
        Bytes app1 = {0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                      0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, std::uint8_t(orientation), 0, 0, 0, 0, 0, 0};
        // The length leaves out the two marker bytes: 36 - 2 = 34. It fits in the low byte, so the
        // high byte stays 0.
        app1[3] = static_cast<std::uint8_t>(app1.size() - 2);
        jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    }
    return jpeg;
}

Bytes SavedProfile(void* profile)
{
    cmsUInt32Number size = 0;
    // Called with no buffer, this only reports the size needed; the second call writes the bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

Bytes WideGamutProfile()
{
    const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves);
    // One curve serves all three channels, so it is freed once. The profile holds its own copy,
    // which is why this may happen before saving.
    cmsFreeToneCurve(gamma);
    return SavedProfile(p);
}

Bytes LinearGreyProfile()
{
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    return SavedProfile(p);
}

namespace {

// CMYK inks that are not the naive complement of RGB: cyan absorbs some green, magenta some
// blue, and the black ink is not quite neutral.
int CmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    // Turns 16-bit ink amounts into 0..1, then into sRGB. Full cyan alone gives (0, 0.65, 1), and
    // full black alone (0.15, 0.1, 0.2) rather than zero.
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    const double rgb[3] = {(1 - c) * (1 - 0.1 * m) * (1 - 0.85 * k), (1 - m) * (1 - 0.35 * c) * (1 - 0.9 * k),
                           (1 - y) * (1 - 0.25 * m) * (1 - 0.8 * k)};
    cmsCIELab lab;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    // A zero return would stop the sampling of the table.
    return TRUE;
}

} // namespace

Bytes CmykProfile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    // Converts sRGB doubles in 0..1 to Lab. It is handed to CmykToLab as its cargo, so it must
    // live until the table has been sampled.
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, labProfile, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigInputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine grid points for each of four inks make 9^4 = 6561 nodes of three Lab values; colours
    // between nodes are interpolated.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clut, CmykToLab, toLab, 0);
    // An AToB tag holds curves, a table and curves: the curves here are identities.
    cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    // Inserting a stage hands it over to the pipeline, so `clut` is not freed on its own:
    // cmsPipelineFree releases it with the others.
    cmsPipelineInsertStage(pipe, cmsAT_END, clut);
    cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(p, cmsSigAToB0Tag, pipe);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(pipe);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(labProfile);
    cmsCloseProfile(srgb);
    return SavedProfile(p);
}

Bytes DegenerateRgbProfile()
{
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    const cmsCIEXYZ zero{0, 0, 0};
    // Two of the three matrix columns become zero while the green one and the curves stay, which
    // leaves a matrix that has no inverse.
    cmsWriteTag(p, cmsSigRedColorantTag, &zero);
    cmsWriteTag(p, cmsSigBlueColorantTag, &zero);
    return SavedProfile(p);
}

} // namespace pagrim::test
