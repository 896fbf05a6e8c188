// JPEG 2000 through OpenJPEG: JP2/JPX files and raw J2K codestreams. One to four components of
// any precision (scaled to 8 bits), subsampled components, sYCC and CMYK, palettes (applied by
// OpenJPEG through the component mapping box), alpha composed over white. OpenJPEG reports through callbacks, which are kept quiet; strict mode refuses a
// codestream that ends early instead of showing what arrived.

#include "image/ImageDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <openjpeg.h>

namespace pagrim::image {
namespace {

// The body of the first box of type `type` among the boxes in [p, p + n), or false.
bool FindBox(const std::uint8_t* p, std::size_t n, const char* type, const std::uint8_t*& body,
             std::size_t& bodySize)
{
    auto be = [](const std::uint8_t* q, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | q[i];
        return v;
    };
    while (n >= 8) {
        std::uint64_t length = be(p, 4);
        std::size_t header = 8;
        if (length == 1) {
            if (n < 16)
                return false;
            length = be(p + 8, 8);
            header = 16;
        } else if (length == 0) {
            length = n; // the box runs to the end
        }
        if (length < header || length > n)
            return false;
        if (std::memcmp(p + 4, type, 4) == 0) {
            body = p + header;
            bodySize = static_cast<std::size_t>(length) - header;
            return true;
        }
        p += length;
        n -= static_cast<std::size_t>(length);
    }
    return false;
}

// The capture resolution (resc, what a scanner records), else the display one (resd), of the
// JP2 header's res box. Each holds vertical then horizontal grid points per metre as
// numerator, denominator and a signed power of ten.
Resolution Jp2Resolution(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* jp2h = nullptr;
    const std::uint8_t* res = nullptr;
    const std::uint8_t* r = nullptr;
    std::size_t jp2hSize = 0, resSize = 0, rSize = 0;
    if (!FindBox(data, size, "jp2h", jp2h, jp2hSize) || !FindBox(jp2h, jp2hSize, "res ", res, resSize))
        return {};
    if (!FindBox(res, resSize, "resc", r, rSize) && !FindBox(res, resSize, "resd", r, rSize))
        return {};
    if (rSize < 10)
        return {};
    auto perMetre = [r](int at, int exponentAt) {
        const unsigned num = r[at] << 8 | r[at + 1];
        const unsigned den = r[at + 2] << 8 | r[at + 3];
        const int exponent = static_cast<std::int8_t>(r[exponentAt]);
        return den == 0 ? 0.0 : num / static_cast<double>(den) * std::pow(10.0, exponent);
    };
    return ResolutionPerMetre(perMetre(4, 9), perMetre(0, 8));
}

struct OpjMemory {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    char error[200];
};

OPJ_SIZE_T ReadOpj(void* dst, OPJ_SIZE_T n, void* user)
{
    auto* m = static_cast<OpjMemory*>(user);
    if (m->pos >= m->size)
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t count = std::min<std::size_t>(n, m->size - m->pos);
    std::memcpy(dst, m->data + m->pos, count);
    m->pos += count;
    return count;
}

OPJ_OFF_T SkipOpj(OPJ_OFF_T n, void* user)
{
    auto* m = static_cast<OpjMemory*>(user);
    if (n < 0) {
        if (static_cast<std::size_t>(-n) > m->pos)
            return -1;
        m->pos -= static_cast<std::size_t>(-n);
        return n;
    }
    const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(n), m->size - std::min(m->pos, m->size));
    m->pos += step;
    return static_cast<OPJ_OFF_T>(step);
}

OPJ_BOOL SeekOpj(OPJ_OFF_T n, void* user)
{
    auto* m = static_cast<OpjMemory*>(user);
    if (n < 0 || static_cast<std::uint64_t>(n) > m->size)
        return OPJ_FALSE;
    m->pos = static_cast<std::size_t>(n);
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

void KeepError(const char* message, void* user)
{
    auto* m = static_cast<OpjMemory*>(user);
    if (m->error[0] == '\0' && message) {
        std::snprintf(m->error, sizeof m->error, "%s", message);
        // OpenJPEG's messages end with a line break.
        const std::size_t n = std::strlen(m->error);
        if (n > 0 && m->error[n - 1] == '\n')
            m->error[n - 1] = '\0';
    }
}

struct CodecCloser {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamCloser {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageCloser {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

constexpr std::uint8_t kJp2Signature[12] = {0, 0, 0, 0x0c, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
constexpr std::uint8_t kJ2kSignature[4] = {0xff, 0x4f, 0xff, 0x51};

// Reads component samples as 8-bit (or 16-bit) values for one output row.
class ComponentRow {
public:
    ComponentRow(const opj_image_t& image, const opj_image_comp_t& c) : m_c(c), m_x0(image.x0), m_y0(image.y0)
    {
        const int prec = static_cast<int>(std::clamp<OPJ_UINT32>(c.prec, 1, 31));
        m_max = (std::int64_t(1) << prec) - 1;
        m_offset = c.sgnd ? (std::int64_t(1) << (prec - 1)) : 0;
        m_shift = prec > 8 ? prec - 8 : 0;
        m_prec = prec;
    }

    void Read(std::uint32_t y, std::uint32_t width, std::uint8_t* dst, int step) const
    {
        Each(y, width, dst, step, [this](std::uint8_t* d, std::int64_t v) {
            *d = static_cast<std::uint8_t>(m_prec >= 8 ? v >> m_shift : (v * 255 + m_max / 2) / m_max);
        });
    }

    // As Read, to 16-bit samples (most significant byte first) scaled to the full range;
    // `step` counts bytes.
    void Read16(std::uint32_t y, std::uint32_t width, std::uint8_t* dst, int step) const
    {
        Each(y, width, dst, step, [this](std::uint8_t* d, std::int64_t v) {
            const std::int64_t full = m_prec == 16 ? v : (v * 65535 + m_max / 2) / m_max;
            d[0] = static_cast<std::uint8_t>(full >> 8);
            d[1] = static_cast<std::uint8_t>(full);
        });
    }

private:
    // Row y's samples, unsigned and clamped to the precision, each handed to `put` with where
    // it goes (`step` bytes apart).
    template <class Put>
    void Each(std::uint32_t y, std::uint32_t width, std::uint8_t* dst, int step, Put put) const
    {
        const std::uint32_t dx = std::max<OPJ_UINT32>(m_c.dx, 1), dy = std::max<OPJ_UINT32>(m_c.dy, 1);
        const std::int64_t cy = std::clamp<std::int64_t>(std::int64_t((m_y0 + y) / dy) - m_c.y0, 0, m_c.h - 1);
        const OPJ_INT32* row = m_c.data + cy * m_c.w;
        for (std::uint32_t x = 0; x < width; ++x, dst += step) {
            const std::int64_t cx = std::clamp<std::int64_t>(std::int64_t((m_x0 + x) / dx) - m_c.x0, 0, m_c.w - 1);
            put(dst, std::clamp<std::int64_t>(std::int64_t(row[cx]) + m_offset, 0, m_max));
        }
    }

    const opj_image_comp_t& m_c;
    std::uint32_t m_x0, m_y0;
    std::int64_t m_max = 255, m_offset = 0;
    int m_shift = 0, m_prec = 8;
};

// What the JP2 header says about a palette (pclr box). OpenJPEG applies the palette while
// decoding and replaces the single index component by one component per palette column, so
// the budget has to know the column count before decoding, and the grey rule needs the entries.
struct Jp2Palette {
    int columns = 0;          // 0: no palette
    bool linearGrey = false;  // three 8-bit columns and entry i is (i, i, i)
};

std::uint32_t Be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Finds the box `type` among the boxes in [begin, end); false when there is none or the box
// headers are damaged. `payload`/`payloadEnd` delimit its contents.
bool FindBox(const std::uint8_t* begin, const std::uint8_t* end, const char* type, const std::uint8_t*& payload,
             const std::uint8_t*& payloadEnd)
{
    const std::uint8_t* p = begin;
    while (end - p >= 8) {
        std::uint64_t length = Be32(p);
        std::size_t header = 8;
        if (length == 1) {
            if (end - p < 16)
                return false;
            length = std::uint64_t(Be32(p + 8)) << 32 | Be32(p + 12);
            header = 16;
        } else if (length == 0) {
            length = static_cast<std::uint64_t>(end - p);
        }
        if (length < header || length > static_cast<std::uint64_t>(end - p))
            return false;
        if (std::memcmp(p + 4, type, 4) == 0) {
            payload = p + header;
            payloadEnd = p + length;
            return true;
        }
        p += length;
    }
    return false;
}

Jp2Palette ReadJp2Palette(const std::uint8_t* data, std::size_t size)
{
    Jp2Palette palette;
    const std::uint8_t *header = nullptr, *headerEnd = nullptr, *pclr = nullptr, *pclrEnd = nullptr;
    if (!FindBox(data, data + size, "jp2h", header, headerEnd) || !FindBox(header, headerEnd, "pclr", pclr, pclrEnd)
        || pclrEnd - pclr < 3)
        return palette;
    const int entries = pclr[0] << 8 | pclr[1];
    palette.columns = pclr[2];
    if (palette.columns != 3 || entries == 0 || entries > 256 || pclrEnd - pclr < 6 + 3 * entries)
        return palette;
    for (int c = 0; c < 3; ++c)
        if (pclr[3 + c] != 7) // 8-bit unsigned
            return palette;
    const std::uint8_t* e = pclr + 6;
    for (int i = 0; i < entries; ++i, e += 3)
        if (e[0] != i || e[1] != i || e[2] != i)
            return palette;
    palette.linearGrey = true;
    return palette;
}

// Beyond 16 bits, or signed and unsigned mixed, is what damaged codestreams declare; no encoder
// in use writes such files.
bool PlausiblePrecision(const opj_image_t& img)
{
    for (OPJ_UINT32 i = 0; i < img.numcomps; ++i)
        if (img.comps[i].prec == 0 || img.comps[i].prec > 16 || img.comps[i].sgnd != img.comps[0].sgnd)
            return false;
    return true;
}

// OpenJPEG's 32-bit planes for every component of `img`, in bytes.
std::uint64_t PlaneBytes(const opj_image_t& img, std::uint64_t w, std::uint64_t h)
{
    std::uint64_t work = 0;
    for (OPJ_UINT32 i = 0; i < img.numcomps; ++i) {
        const std::uint64_t dx = std::max<OPJ_UINT32>(img.comps[i].dx, 1), dy = std::max<OPJ_UINT32>(img.comps[i].dy, 1);
        work += ((w + dx - 1) / dx + 1) * ((h + dy - 1) / dy + 1) * 4;
    }
    return work;
}

// How the decoded components make the picture. Taken from the image OpenJPEG hands back after
// decoding: applying a palette replaces the component array and changes its length, and a
// component definition box marks alpha only then.
struct Layout {
    int colours = 1;     // 1 grey, 3 RGB or YCC, 4 CMYK
    int alpha = -1;      // component index of alpha, or -1
    bool sycc = false;
    bool cmyk = false;
};

Layout LayoutOf(const opj_image_t& img)
{
    Layout l;
    l.colours = img.numcomps >= 3 && img.color_space != OPJ_CLRSPC_GRAY ? 3 : 1;
    l.cmyk = img.color_space == OPJ_CLRSPC_CMYK && img.numcomps >= 4;
    if (l.cmyk)
        l.colours = 4;
    for (OPJ_UINT32 i = static_cast<OPJ_UINT32>(l.colours); i < img.numcomps && l.alpha < 0; ++i)
        if (img.comps[i].alpha || (l.colours == 1 && img.numcomps == 2) || (l.colours == 3 && img.numcomps == 4))
            l.alpha = static_cast<int>(i);
    l.sycc = img.color_space == OPJ_CLRSPC_SYCC && l.colours == 3;
    return l;
}

class Jp2DecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "JPEG 2000"; }

    bool Sniff(const std::uint8_t* d, std::size_t size) const override
    {
        return (size >= sizeof kJp2Signature && std::memcmp(d, kJp2Signature, sizeof kJp2Signature) == 0)
            || (size >= sizeof kJ2kSignature && std::memcmp(d, kJ2kSignature, sizeof kJ2kSignature) == 0);
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        if (!Sniff(in.data, in.size))
            return out.Fail("not a JPEG 2000 file");
        const bool jp2 = in.data[0] == 0;
        OpjMemory mem{in.data, in.size, 0, {}};
        std::unique_ptr<opj_stream_t, StreamCloser> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
        std::unique_ptr<opj_codec_t, CodecCloser> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
        if (!stream || !codec)
            return out.Fail("out of memory");
        opj_stream_set_user_data(stream.get(), &mem, nullptr);
        opj_stream_set_user_data_length(stream.get(), in.size);
        opj_stream_set_read_function(stream.get(), ReadOpj);
        opj_stream_set_skip_function(stream.get(), SkipOpj);
        opj_stream_set_seek_function(stream.get(), SeekOpj);
        opj_set_info_handler(codec.get(), Quiet, &mem);
        opj_set_warning_handler(codec.get(), Quiet, &mem);
        opj_set_error_handler(codec.get(), KeepError, &mem);
        opj_dparameters_t params;
        opj_set_default_decoder_parameters(&params);
        if (!opj_setup_decoder(codec.get(), &params))
            return out.Fail("JPEG 2000 decoder unavailable");
        opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);

        opj_image_t* header = nullptr;
        const bool headerRead = opj_read_header(stream.get(), codec.get(), &header);
        std::unique_ptr<opj_image_t, ImageCloser> image(header);
        if (!headerRead || !image)
            return out.Fail(mem.error[0] ? mem.error : "JPEG 2000 header unreadable");
        if (!out.SetFrameCount(1))
            return false;
        if (in.frame != 0)
            return out.Fail("no such frame");
        if (jp2)
            out.SetResolution(Jp2Resolution(in.data, in.size));
        const Jp2Palette palette = jp2 ? ReadJp2Palette(in.data, in.size) : Jp2Palette{};
        if (!Budget(*image, palette, out))
            return false;
        // opj_decode may free and replace image->comps (a palette is applied that way): nothing
        // about the components is kept from the header past this call.
        if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
            return out.Fail(mem.error[0] ? mem.error : "JPEG 2000 data damaged");
        return Deliver(*image, palette.linearGrey, out);
    }

private:
    // Checks the header's promise against the limits before anything is decoded.
    static bool Budget(const opj_image_t& img, const Jp2Palette& palette, FrameBuilder& out)
    {
        if (img.numcomps == 0 || img.x1 <= img.x0 || img.y1 <= img.y0)
            return out.Fail("empty JPEG 2000 image");
        if (!PlausiblePrecision(img))
            return out.Fail("unsupported JPEG 2000 sample precision");
        const std::uint64_t w = img.x1 - img.x0;
        const std::uint64_t h = img.y1 - img.y0;
        // OpenJPEG holds every component as 32-bit samples while decoding; a palette adds one
        // plane of the index component's size per column, made while the indices still exist.
        std::uint64_t work = PlaneBytes(img, w, h);
        if (palette.columns > 0) {
            const std::uint64_t dx = std::max<OPJ_UINT32>(img.comps[0].dx, 1), dy = std::max<OPJ_UINT32>(img.comps[0].dy, 1);
            work += std::uint64_t(palette.columns) * ((w + dx - 1) / dx + 1) * ((h + dy - 1) / dy + 1) * 4;
        }
        const int colours = palette.columns > 0 ? (palette.linearGrey ? 1 : 3) : LayoutOf(img).colours;
        const bool grey = colours == 1 && (palette.linearGrey || img.comps[0].prec == 8 || img.comps[0].prec == 16);
        return out.Fits(w, h, colours == 1 ? 1 : 3, grey, work) && out.Reserve(work);
    }

    // Grey or RGB components of more than 8 bits (and their alpha) into a 16-bit frame.
    static bool Deliver16(const opj_image_t& img, const Layout& layout, FrameBuilder& out)
    {
        const std::uint32_t w = img.x1 - img.x0;
        const std::uint32_t h = img.y1 - img.y0;
        const int colours = layout.colours;
        const int kept = colours + (layout.alpha >= 0 ? 1 : 0);
        if (!out.Begin16(static_cast<int>(w), static_cast<int>(h), colours == 1 ? 1 : 3) ||
            (layout.alpha >= 0 && !out.BeginAlpha()))
            return false;
        std::vector<std::uint8_t> row;
        std::vector<ComponentRow> readers;
        try {
            row.resize(static_cast<std::size_t>(w) * kept * 2);
            for (int i = 0; i < colours; ++i)
                readers.emplace_back(img, img.comps[i]);
            if (layout.alpha >= 0)
                readers.emplace_back(img, img.comps[layout.alpha]);
        } catch (const std::bad_alloc&) {
            return out.Fail("out of memory");
        }
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint8_t* d = layout.alpha >= 0 ? row.data() : out.Row(static_cast<int>(y));
            for (int i = 0; i < kept; ++i)
                readers[i].Read16(y, w, d + 2 * i, 2 * kept);
            if (layout.alpha >= 0)
                out.PutAlphaRow16(static_cast<int>(y), row.data());
        }
        return true;
    }

    // Turns the decoded components into the frame. `greyPalette`: the picture came through a
    // palette whose entry i is (i, i, i), so it stays one grey component.
    static bool Deliver(const opj_image_t& img, bool greyPalette, FrameBuilder& out)
    {
        if (img.numcomps == 0 || img.x1 <= img.x0 || img.y1 <= img.y0 || !img.comps)
            return out.Fail("empty JPEG 2000 image");
        if (!PlausiblePrecision(img))
            return out.Fail("unsupported JPEG 2000 sample precision");
        const opj_image_comp_t* comps = img.comps;
        for (OPJ_UINT32 i = 0; i < img.numcomps; ++i)
            if (!comps[i].data || comps[i].w == 0 || comps[i].h == 0)
                return out.Fail("JPEG 2000 component missing");
        Layout layout = LayoutOf(img);
        if (greyPalette && layout.colours == 3 && !layout.sycc) {
            layout.colours = 1;
            layout.alpha = -1;
        }
        const int colours = layout.colours;
        for (int i = 1; i < colours; ++i)
            if (comps[i].prec != comps[0].prec && layout.sycc)
                return out.Fail("JPEG 2000 components disagree");
        const std::uint64_t w = img.x1 - img.x0;
        const std::uint64_t h = img.y1 - img.y0;
        const bool grey = colours == 1 && (greyPalette || comps[0].prec == 8 || comps[0].prec == 16);
        // Kept, grey or RGB samples of more than 8 bits stay 16-bit, and a profile stays with them.
        const bool plain = !greyPalette && !layout.sycc && !layout.cmyk;
        if (out.KeepSource() && plain && img.icc_profile_buf && img.icc_profile_len > 0)
            out.KeepProfile(img.icc_profile_buf, img.icc_profile_len);
        bool sixteen = out.KeepSource() && plain;
        for (int i = 0; i < colours; ++i)
            sixteen = sixteen && comps[i].prec > 8;
        if (sixteen)
            return Deliver16(img, layout, out);
        if (!out.Begin(static_cast<int>(w), static_cast<int>(h), colours == 1 ? 1 : 3, grey) ||
            (layout.alpha >= 0 && !out.BeginAlpha()))
            return false;
        std::vector<std::uint8_t> samples;
        std::vector<std::uint8_t> rgba;
        try {
            samples.resize(static_cast<std::size_t>(w) * 5);
            rgba.resize(static_cast<std::size_t>(w) * 4);
        } catch (const std::bad_alloc&) {
            return out.Fail("out of memory");
        }
        const int alpha = layout.alpha;
        const int nread = colours + (alpha >= 0 ? 1 : 0);
        std::vector<ComponentRow> readers;
        for (int i = 0; i < colours; ++i)
            readers.emplace_back(img, comps[i]);
        if (alpha >= 0)
            readers.emplace_back(img, comps[alpha]);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (int i = 0; i < nread; ++i)
                readers[i].Read(y, static_cast<std::uint32_t>(w), samples.data() + i, nread);
            const std::uint8_t* s = samples.data();
            const int row = static_cast<int>(y);
            if (colours == 1) {
                if (alpha >= 0) {
                    out.PutGrayAlphaRow(row, s);
                } else {
                    std::copy(s, s + w, out.Row(row));
                }
                continue;
            }
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* p = s + std::size_t(x) * nread;
                int r = p[0], g = p[1], b = p[2];
                if (layout.sycc) {
                    const double yy = p[0], cb = p[1] - 128.0, cr = p[2] - 128.0;
                    r = static_cast<int>(yy + 1.402 * cr + 0.5);
                    g = static_cast<int>(yy - 0.344136 * cb - 0.714136 * cr + 0.5);
                    b = static_cast<int>(yy + 1.772 * cb + 0.5);
                } else if (layout.cmyk) {
                    const int k = 255 - p[3];
                    r = (255 - p[0]) * k / 255;
                    g = (255 - p[1]) * k / 255;
                    b = (255 - p[2]) * k / 255;
                }
                const int a = alpha >= 0 ? p[nread - 1] : 255;
                std::uint8_t* d = rgba.data() + std::size_t(x) * 4;
                d[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
                d[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
                d[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
                d[3] = static_cast<std::uint8_t>(a);
            }
            out.PutRgbaRow(row, rgba.data());
        }
        return true;
    }
};

} // namespace

const ImageDecoder& Jp2Decoder()
{
    static const Jp2DecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
