// Lossless mode end to end: each source is converted by a merge run and read back by independent
// tools (pdfimages, pdftoppm, qpdf, pdfinfo), never by the library that wrote the PDF.

#include "convert/ConversionRun.h"

#include "Clock.h"
#include "image/ColourTransform.h"
#include "image/FrameEncoder.h"
#include "image/ImageFile.h"
#include "support/SyntheticImages.h"
#include "support/FakeFrontEnd.h"
#include "support/PdfInspect.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <sstream>
#include <sys/stat.h>

namespace pagrim {
namespace {

using test::Bytes;
using test::Colour;

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

void Put16(Bytes& b, int v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Binary PPM (P6) of RGB rows, or PBM (P4) of packed rows where 1 is black.
Bytes MakePnm(const char* magic, int w, int h, const Bytes& data, bool withMax)
{
    std::string head = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    if (withMax)
        head += "255\n";
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Uncompressed true-colour TGA, rows top to bottom (descriptor bit 5), pixels B, G, R.
Bytes MakeTga(int w, int h, const Bytes& rgb)
{
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, w);
    Put16(b, h);
    b.push_back(24);
    b.push_back(0x20);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        b.push_back(rgb[i + 2]);
        b.push_back(rgb[i + 1]);
        b.push_back(rgb[i]);
    }
    return b;
}

// The 128-byte header of an 8-bit PCX of `planes` planes, rows of `bytesPerLine` a plane.
Bytes PcxHeader(int w, int h, int planes, int bytesPerLine)
{
    Bytes b = {10, 5, 1, 8};
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, w - 1);
    Put16(b, h - 1);
    Put16(b, 72);
    Put16(b, 72);
    b.resize(b.size() + 48, 0);
    b.push_back(0);
    b.push_back(static_cast<std::uint8_t>(planes));
    Put16(b, bytesPerLine);
    Put16(b, 1);
    b.resize(128, 0);
    return b;
}

// 8-bit palette PCX, run-length encoded, with the 256-entry palette at the end.
Bytes MakePcx(int w, int h, const Bytes& indices, const std::vector<Colour>& palette)
{
    const int bytesPerLine = (w + 1) / 2 * 2;
    Bytes b = PcxHeader(w, h, 1, bytesPerLine);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < bytesPerLine; ++x) {
            const std::uint8_t v = x < w ? indices[static_cast<std::size_t>(y * w + x)] : 0;
            if (v >= 0xC0)
                b.push_back(0xC1);
            b.push_back(v);
        }
    b.push_back(12);
    for (int i = 0; i < 256; ++i) {
        const Colour c = i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : Colour{};
        b.insert(b.end(), {c.r, c.g, c.b});
    }
    return b;
}

// 32-bit PCX: four 8-bit planes (red, green, blue, opacity) a row, run-length encoded.
Bytes MakePcx32(int w, int h, const Bytes& rgba)
{
    const int bytesPerLine = (w + 1) / 2 * 2;
    Bytes b = PcxHeader(w, h, 4, bytesPerLine);
    for (int y = 0; y < h; ++y)
        for (int plane = 0; plane < 4; ++plane)
            for (int x = 0; x < bytesPerLine; ++x) {
                const std::uint8_t v = x < w ? rgba[static_cast<std::size_t>((y * w + x) * 4 + plane)] : 0;
                if (v >= 0xC0)
                    b.push_back(0xC1);
                b.push_back(v);
            }
    return b;
}

// Samples of `bits` bits packed most significant bit first, each row starting on a byte.
Bytes PackBits(const std::vector<unsigned>& samples, int perRow, int bits)
{
    Bytes out;
    for (std::size_t row = 0; row < samples.size(); row += static_cast<std::size_t>(perRow)) {
        unsigned long long acc = 0;
        int held = 0;
        for (int i = 0; i < perRow; ++i) {
            acc = (acc << bits) | samples[row + static_cast<std::size_t>(i)];
            held += bits;
            while (held >= 8) {
                out.push_back(static_cast<std::uint8_t>(acc >> (held - 8)));
                held -= 8;
            }
        }
        if (held > 0)
            out.push_back(static_cast<std::uint8_t>(acc << (8 - held)));
    }
    return out;
}

constexpr int kW = 24;
constexpr int kH = 16;

// Samples of `bits` bits, `channels` a pixel, spread over their whole range.
std::vector<unsigned> DeepSamples(int channels, int bits)
{
    std::vector<unsigned> v;
    const unsigned top = (1u << bits) - 1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < channels; ++c)
                v.push_back((static_cast<unsigned>(x * 2731 + y * 977 + c * 40503)) % (top + 1));
    return v;
}

// A TIFF page of deep samples: grey (channels 1) or RGB, unsigned or signed.
Bytes DeepTiff(int channels, int bits, bool isSigned = false)
{
    test::TiffPage p;
    p.width = kW;
    p.height = kH;
    p.bitsPerSample = bits;
    p.samplesPerPixel = channels;
    p.photometric = channels == 1 ? 1 : 2;
    const std::vector<unsigned> v = DeepSamples(channels, bits);
    if (bits == 16) {
        for (unsigned s : v)
            p.samples.insert(p.samples.end(), {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)});
    } else {
        p.samples = PackBits(v, kW * channels, bits);
    }
    if (isSigned)
        p.sampleFormat = 2;
    return test::MakeTiff({p});
}

// Every pixel a colour of its own (384 > 256): no palette can hold them.
Bytes ManyColours()
{
    Bytes rgb;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 15),
                                   static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF)});
    return rgb;
}

Bytes FewIndices(int colours)
{
    Bytes idx;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            idx.push_back(static_cast<std::uint8_t>((x / 3 + y / 2) % colours));
    return idx;
}

std::vector<Colour> SomeColours()
{
    return {{200, 30, 40}, {10, 200, 90}, {250, 250, 250}, {0, 0, 0}, {30, 60, 220}, {128, 128, 0}};
}

Bytes GreyRamp()
{
    Bytes g;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            g.push_back(static_cast<std::uint8_t>((x * 11 + y * 5) & 0xFF));
    return g;
}

// Packed 1-bit rows (most significant bit first) of a checker of 3 × 2 cells; `oneIsBlack`
// sets the bit for the black cells.
Bytes Checker1Bit(bool oneIsBlack)
{
    Bytes rows;
    for (int y = 0; y < kH; ++y)
        for (int bx = 0; bx < kW / 8; ++bx) {
            std::uint8_t byte = 0;
            for (int k = 0; k < 8; ++k) {
                const int x = bx * 8 + k;
                const bool black = ((x / 3) + (y / 2)) % 2 == 0;
                if (black == oneIsBlack)
                    byte |= static_cast<std::uint8_t>(0x80 >> k);
            }
            rows.push_back(byte);
        }
    return rows;
}

Bytes RgbOfIndices(const Bytes& idx, const std::vector<Colour>& pal)
{
    Bytes rgb;
    for (std::uint8_t i : idx)
        rgb.insert(rgb.end(), {pal[i].r, pal[i].g, pal[i].b});
    return rgb;
}

struct SourceCase {
    const char* name;
    const char* file;
    const char* encoding;   // pdfimages' "enc" column
    Bytes (*make)();
    const char* version = "1.3"; // the header: 1.4 with a soft mask, 1.5 with 16-bit samples
    bool masked = false;         // transparency kept as a soft mask
    // Levels the rendering may differ by: 16-bit transparency is composed at 16 bits by the
    // reader, at 8 by the decoder the page is compared with, and deep samples are rounded to 8
    // bits by each their own way.
    int tolerance = 0;
    int bpc = 0;                 // the image's bits a component; 0: not checked
};

const SourceCase kSources[] = {
    {"PngRgb", "a.png", "image", [] { return test::MakePng(kW, kH, 8, 2, ManyColours()); }},
    {"PngPalette", "a.png", "image", [] { return test::MakePng(kW, kH, 8, 3, FewIndices(6), SomeColours()); }},
    {"PngPaletteAlpha", "a.png", "image",
     [] { return test::MakePng(kW, kH, 8, 3, FewIndices(6), SomeColours(), Bytes{255, 128, 0}); }, "1.4", true},
    {"PngRgba", "a.png", "image",
     [] {
         Bytes rgba;
         const Bytes rgb = ManyColours();
         for (std::size_t i = 0; i < rgb.size(); i += 3)
             rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], static_cast<std::uint8_t>(i * 7)});
         return test::MakePng(kW, kH, 8, 6, rgba);
     },
     "1.4", true},
    {"PngOpaqueAlpha", "a.png", "image",
     [] {
         Bytes rgba;
         const Bytes rgb = ManyColours();
         for (std::size_t i = 0; i < rgb.size(); i += 3)
             rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
         return test::MakePng(kW, kH, 8, 6, rgba);
     }},
    {"PngGrey", "a.png", "image", [] { return test::MakePng(kW, kH, 8, 0, GreyRamp()); }},
    {"PngGrey16", "a.png", "image",
     [] {
         Bytes rows;
         for (std::uint8_t g : GreyRamp())
             rows.insert(rows.end(), {g, static_cast<std::uint8_t>(g ^ 0x5A)});
         return test::MakePng(kW, kH, 16, 0, rows);
     },
     "1.5"},
    {"PngBilevel", "a.png", "ccitt", [] { return test::MakePng(kW, kH, 1, 0, Checker1Bit(false)); }},
    {"Gif", "a.gif", "image",
     [] {
         test::GifBlock block;
         block.width = kW;
         block.height = kH;
         block.indices = FewIndices(6);
         return test::MakeGif(kW, kH, SomeColours(), {block});
     }},
    {"BmpRgb", "a.bmp", "image",
     [] {
         Bytes bgr = ManyColours();
         for (std::size_t i = 0; i < bgr.size(); i += 3)
             std::swap(bgr[i], bgr[i + 2]);
         return test::MakeBmp(kW, kH, 24, bgr);
     }},
    {"BmpBilevel", "a.bmp", "ccitt",
     [] { return test::MakeBmp(kW, kH, 1, Checker1Bit(false), {{0, 0, 0}, {255, 255, 255}}); }},
    {"Pcx", "a.pcx", "image", [] { return MakePcx(kW, kH, FewIndices(6), SomeColours()); }},
    {"Pcx32Alpha", "a.pcx", "image",
     [] {
         Bytes rgba;
         const Bytes rgb = ManyColours();
         for (std::size_t i = 0; i < rgb.size(); i += 3)
             rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], static_cast<std::uint8_t>(i * 5)});
         return MakePcx32(kW, kH, rgba);
     },
     "1.4", true, 1},
    {"Tga", "a.tga", "image", [] { return MakeTga(kW, kH, ManyColours()); }},
    {"Ppm", "a.ppm", "image", [] { return MakePnm("P6", kW, kH, ManyColours(), true); }},
    {"Ppm16", "a.ppm", "image",
     [] {
         Bytes samples;
         for (std::uint8_t v : ManyColours())
             samples.insert(samples.end(), {v, static_cast<std::uint8_t>(v ^ 0x33)});
         const std::string head = "P6 " + std::to_string(kW) + " " + std::to_string(kH) + " 65535\n";
         Bytes b(head.begin(), head.end());
         b.insert(b.end(), samples.begin(), samples.end());
         return b;
     },
     "1.5"},
    {"PpmFewColours", "a.ppm", "image",
     [] { return MakePnm("P6", kW, kH, RgbOfIndices(FewIndices(6), SomeColours()), true); }},
    {"Pbm", "a.pbm", "ccitt", [] { return MakePnm("P4", kW, kH, Checker1Bit(true), false); }},
    {"TiffRgb", "a.tif", "image",
     [] {
         test::TiffPage p;
         p.width = kW;
         p.height = kH;
         p.samplesPerPixel = 3;
         p.photometric = 2;
         p.samples = ManyColours();
         return test::MakeTiff({p});
     }},
    {"TiffRgba16", "a.tif", "image",
     [] {
         test::TiffPage p;
         p.width = kW;
         p.height = kH;
         p.bitsPerSample = 16;
         p.samplesPerPixel = 4;
         p.photometric = 2;
         p.extraSample = 2;
         const Bytes rgb = ManyColours();
         for (std::size_t i = 0; i < rgb.size(); i += 3) {
             for (int c = 0; c < 3; ++c)
                 p.samples.insert(p.samples.end(), {static_cast<std::uint8_t>(i + c), rgb[i + c]});
             p.samples.insert(p.samples.end(), {0x80, static_cast<std::uint8_t>(i * 5)});
         }
         return test::MakeTiff({p});
     },
     "1.5", true, 1},
    {"TiffGrey12", "a.tif", "image", [] { return DeepTiff(1, 12); }, "1.5", false, 1, 16},
    {"TiffGrey10", "a.tif", "image", [] { return DeepTiff(1, 10); }, "1.5", false, 1, 16},
    {"TiffRgb14", "a.tif", "image", [] { return DeepTiff(3, 14); }, "1.5", false, 1, 16},
    {"TiffSigned16", "a.tif", "image", [] { return DeepTiff(1, 16, true); }, "1.5", false, 1, 16},
    {"TiffGreyAlpha", "a.tif", "image",
     [] {
         test::TiffPage p;
         p.width = kW;
         p.height = kH;
         p.samplesPerPixel = 2;
         p.photometric = 1;
         p.extraSample = 2;
         for (std::uint8_t g : GreyRamp())
             p.samples.insert(p.samples.end(), {g, static_cast<std::uint8_t>(255 - g)});
         return test::MakeTiff({p});
     },
     "1.4", true},
    {"TiffBilevelMinIsWhite", "a.tif", "ccitt",
     [] {
         test::TiffPage p;
         p.width = kW;
         p.height = kH;
         p.bitsPerSample = 1;
         p.photometric = 0;
         p.samples = Checker1Bit(true);
         return test::MakeTiff({p});
     }},
    {"TiffBilevelMinIsBlack", "a.tif", "ccitt",
     [] {
         test::TiffPage p;
         p.width = kW;
         p.height = kH;
         p.bitsPerSample = 1;
         p.photometric = 1;
         p.samples = Checker1Bit(false);
         return test::MakeTiff({p});
     }},
};

// Renders page 1 at `zoom` × 72 dpi and reads the PPM back: `zoom` × `zoom` device pixels an
// image pixel on a page of one point a pixel.
struct Rendering {
    int width = 0;
    int height = 0;
    Bytes rgb;
};

Rendering Render(const std::string& pdf, int zoom, const std::string& dir, const std::string& extra = "")
{
    const std::string stem = dir + "/render";
    const test::CommandResult r = test::RunCommand("pdftoppm " + extra + " -r " + std::to_string(72 * zoom) +
                                                   " -f 1 -l 1 -singlefile " + test::Quote(pdf) + " " +
                                                   test::Quote(stem));
    Rendering out;
    if (r.exitCode != 0)
        return out;
    const std::string ppm = test::ReadFile(stem + ".ppm");
    std::istringstream in(ppm);
    std::string magic;
    int maxValue = 0;
    in >> magic >> out.width >> out.height >> maxValue;
    in.get();
    const std::size_t n = static_cast<std::size_t>(out.width) * out.height * 3;
    const std::size_t at = static_cast<std::size_t>(in.tellg());
    if (magic != "P6" || ppm.size() < at + n)
        return Rendering{};
    out.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(at), ppm.begin() + static_cast<std::ptrdiff_t>(at + n));
    return out;
}

// The rendering box-filtered back to one pixel an image pixel, against the decoder's frame:
// the largest difference of any sample.
int MaxDifference(const Rendering& r, int zoom, const ImageFrame& f)
{
    if (r.width != f.width * zoom || r.height != f.height * zoom)
        return 1000;
    int worst = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < zoom; ++dy)
                    for (int dx = 0; dx < zoom; ++dx)
                        sum += r.rgb[(static_cast<std::size_t>(y * zoom + dy) * r.width + x * zoom + dx) * 3 + c];
                const int shown = (sum + zoom * zoom / 2) / (zoom * zoom);
                const std::uint8_t* p = f.pixels.data() + f.stride * y + static_cast<std::size_t>(x) * f.channels;
                const int want = f.channels == 1 ? p[0] : p[c];
                worst = std::max(worst, std::abs(shown - want));
            }
    return worst;
}

class LosslessRun : public testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(dir.file("tmp").c_str(), 0700);
        options.clock = &clock;
        options.tempParent = dir.file("tmp");
        options.prepareThreads = 2;
        settings.imageEncoding = static_cast<int>(ImageEncoding::Lossless);
    }

    std::string Convert(const std::vector<std::string>& inputs, const std::string& version = "1.3")
    {
        front.rows = inputs;
        settings.outputPath = dir.file("out.pdf");
        const RunSummary r = ConvertMerged(settings, state, front, options);
        EXPECT_EQ(r.pages, static_cast<int>(inputs.size()));
        std::string report;
        EXPECT_TRUE(test::QpdfCheck(settings.outputPath, &report)) << report;
        EXPECT_EQ(test::PdfInfo(settings.outputPath)["PDF version"], version);
        return settings.outputPath;
    }

    // Converts `input` alone and checks its one image: the encoding pdfimages names, and every
    // pixel of the rendering against the decoder's. Returns the PDF.
    // With `masked`, the image has a soft mask and the page shows it composed over white.
    std::string ConvertPixelExact(const std::string& input, const std::string& encoding,
                                  const std::string& version = "1.3", bool masked = false,
                                  int tolerance = 0, int bpc = 0)
    {
        ImageFile decoded;
        EXPECT_TRUE(decoded.Load(input)) << decoded.LastError();
        const std::string pdf = Convert({input}, version);
        const auto images = test::Images(pdf);
        EXPECT_EQ(images.size(), masked ? 2u : 1u);
        if (!images.empty()) {
            EXPECT_EQ(images[0].encoding, encoding);
            EXPECT_EQ(images[0].type, "image");
            if (bpc != 0)
                EXPECT_EQ(images[0].bpc, bpc);
        }
        if (masked && images.size() == 2) {
            EXPECT_EQ(images[1].type, "smask");
        }
        EXPECT_LE(MaxDifference(Render(pdf, 4, dir.path()), 4, decoded.Frame()), tolerance);
        return pdf;
    }

    std::string Input(const std::string& name, const Bytes& bytes)
    {
        test::WriteFile(dir.file(name), AsString(bytes));
        return dir.file(name);
    }

    test::TempDir dir;
    FixedClock clock{LocalTime{2026, 12, 15, 9, 5, 7, 60}};
    RunOptions options;
    ConvertSettings settings;
    ConvertRunState state;
    test::FakeFrontEnd front;
};

class LosslessSource : public LosslessRun, public testing::WithParamInterface<SourceCase> {};

TEST_P(LosslessSource, RendersPixelExact)
{
    const SourceCase& c = GetParam();
    ConvertPixelExact(Input(c.file, c.make()), c.encoding, c.version, c.masked, c.tolerance, c.bpc);
}

INSTANTIATE_TEST_SUITE_P(Formats, LosslessSource, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<SourceCase>& i) { return std::string(i.param.name); });

// A picture whose four quadrants differ, blocky enough (8 × 8 cells) for JPEG to keep each
// cell's colour within a few levels.
Colour UprightAt(int x, int y, int w, int h)
{
    const bool right = x >= w / 2;
    const bool bottom = y >= h / 2;
    if (!right && !bottom)
        return {220, 30, 30};
    if (right && !bottom)
        return {30, 200, 40};
    if (!right)
        return {30, 40, 210};
    return {240, 240, 40};
}

class LosslessOrientation : public LosslessRun, public testing::WithParamInterface<int> {};

TEST_P(LosslessOrientation, JpegIsCopiedAndShownUpright)
{
    const int o = GetParam();
    constexpr int kUw = 32; // upright size
    constexpr int kUh = 16;
    const bool swap = o >= 5;
    const int sw = swap ? kUh : kUw; // as stored
    const int sh = swap ? kUw : kUh;
    Bytes stored;
    for (int r = 0; r < sh; ++r)
        for (int c = 0; c < sw; ++c) {
            // Where stored pixel (c, r) is seen, for EXIF orientation o.
            int x = c, y = r;
            switch (o) {
            case 2: x = sw - 1 - c; break;
            case 3: x = sw - 1 - c; y = sh - 1 - r; break;
            case 4: y = sh - 1 - r; break;
            case 5: x = r; y = c; break;
            case 6: x = sh - 1 - r; y = c; break;
            case 7: x = sh - 1 - r; y = sw - 1 - c; break;
            case 8: x = r; y = sw - 1 - c; break;
            default: break;
            }
            const Colour k = UprightAt(x, y, kUw, kUh);
            stored.insert(stored.end(), {k.r, k.g, k.b});
        }
    const Bytes jpeg = test::MakeJpeg(sw, sh, 3, stored, o);
    const std::string input = Input("o.jpg", jpeg);
    const std::string pdf = Convert({input});

    // The file's bytes, unchanged.
    ASSERT_EQ(test::RunCommand("pdfimages -all " + test::Quote(pdf) + " " + test::Quote(dir.file("x"))).exitCode, 0);
    EXPECT_EQ(test::ReadFile(dir.file("x-000.jpg")), AsString(jpeg));
    // The page box is the upright size.
    const auto boxes = test::MediaBoxes(pdf);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_DOUBLE_EQ(boxes[0].x1, kUw);
    EXPECT_DOUBLE_EQ(boxes[0].y1, kUh);
    // Each quadrant's centre shows its colour.
    const Rendering r = Render(pdf, 1, dir.path());
    ASSERT_EQ(r.width, kUw);
    ASSERT_EQ(r.height, kUh);
    for (const auto& [x, y] : {std::pair{8, 4}, {24, 4}, {8, 12}, {24, 12}}) {
        const Colour want = UprightAt(x, y, kUw, kUh);
        const std::uint8_t* got = r.rgb.data() + (static_cast<std::size_t>(y) * r.width + x) * 3;
        EXPECT_NEAR(got[0], want.r, 12) << x << "," << y;
        EXPECT_NEAR(got[1], want.g, 12) << x << "," << y;
        EXPECT_NEAR(got[2], want.b, 12) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Exif, LosslessOrientation, testing::Range(1, 9));

// CMYK through TurboJPEG: written as YCCK with an Adobe marker, the way Adobe applications
// store it (inverted). Paper white, full black and magenta + yellow (a red) must stay so.
TEST_F(LosslessRun, AdobeCmykJpegKeepsItsColours)
{
    Bytes cmyk;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x) {
            // Adobe's stored values: 255 is no ink.
            if (x < 16)
                cmyk.insert(cmyk.end(), {255, 255, 255, 255});
            else if (x < 32)
                cmyk.insert(cmyk.end(), {255, 255, 255, 0});
            else
                cmyk.insert(cmyk.end(), {255, 0, 0, 255});
        }
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(h, cmyk.data(), 48, 0, 16, TJPF_CMYK, &out, &size, TJSAMP_444, 100, 0), 0);
    const Bytes jpeg(out, out + size);
    tjFree(out);
    tjDestroy(h);
    const std::string input = Input("cmyk.jpg", jpeg);
    const std::string pdf = Convert({input});
    const auto images = test::Images(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_EQ(images[0].color, "cmyk");
    const Rendering r = Render(pdf, 1, dir.path());
    ASSERT_EQ(r.width, 48);
    const auto at = [&](int x) { return r.rgb.data() + (8 * static_cast<std::size_t>(r.width) + x) * 3; };
    EXPECT_GT(at(8)[0], 230);  // white
    EXPECT_GT(at(8)[2], 230);
    EXPECT_LT(at(24)[0], 60);  // black
    EXPECT_LT(at(24)[1], 60);
    EXPECT_GT(at(40)[0], 180); // red
    EXPECT_LT(at(40)[1], 90);
    EXPECT_LT(at(40)[2], 90);
}

// A progressive JPEG is copied as well. An arithmetic-coded one, which readers cannot show, has
// its coefficients Huffman-coded: the page holds a JPEG of exactly the source's pixels.
TEST_F(LosslessRun, ArithmeticJpegIsRecodedWithHuffmanCoding)
{
    Bytes rgb = ManyColours();
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(h, rgb.data(), kW, 0, kH, TJPF_RGB, &out, &size, TJSAMP_420, 90,
                          TJFLAG_PROGRESSIVE), 0);
    const Bytes progressive(out, out + size);
    tjFree(out);
    tjDestroy(h);
    // Arithmetic coding: libjpeg-turbo's own tool recodes the file.
    const std::string prog = Input("p.jpg", progressive);
    const std::string arith = dir.file("arith.jpg");
    ASSERT_EQ(test::RunCommand("jpegtran -arithmetic -outfile " + test::Quote(arith) + " " +
                               test::Quote(prog)).exitCode, 0);
    const std::string pdf = Convert({prog, arith});
    const auto images = test::Images(pdf);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_EQ(images[1].encoding, "jpeg");
    ASSERT_EQ(test::RunCommand("pdfimages -all " + test::Quote(pdf) + " " + test::Quote(dir.file("x"))).exitCode, 0);
    EXPECT_EQ(test::ReadFile(dir.file("x-000.jpg")), AsString(progressive));
    ImageFile source, embedded;
    ASSERT_TRUE(source.Load(arith)) << source.LastError();
    ASSERT_TRUE(embedded.Load(dir.file("x-001.jpg"))) << embedded.LastError();
    EXPECT_EQ(embedded.Frame().pixels, source.Frame().pixels);
    EXPECT_LT(test::ReadFile(dir.file("x-001.jpg")).size(), 2 * progressive.size());
    // A truncated one is refused with the decoder's reason, as without the lossless mode.
    const std::string whole = test::ReadFile(arith);
    const std::string cut = dir.file("cut.jpg");
    test::WriteFile(cut, whole.substr(0, whole.size() * 6 / 10));
    front.rows = {cut};
    settings.outputPath = dir.file("cut.pdf");
    ConvertMerged(settings, state, front, options);
    ImageFile decoder;
    ASSERT_FALSE(decoder.Load(cut));
    EXPECT_EQ(front.reasons[0], decoder.LastError());
}

// A source's colour profile goes into the PDF as the image's /ICCBased colour space with the
// samples untouched; a profile that does not fit the samples, or that no reader can use, is
// left out. Pages with the same profile share one profile object.
TEST_F(LosslessRun, ColourProfilesStayWithTheSamples)
{
    Bytes broken = test::WideGamutProfile();
    std::fill(broken.begin() + 128, broken.end(), 0x5A); // the tag table and tags garbled
    const Bytes rgbJpeg = test::MakeJpeg(kW, kH, 3, ManyColours());
    const struct {
        const char* name;
        Bytes file;
        const char* colour; // pdfimages' "color" column
    } cases[] = {
        {"a.jpg", test::WithJpegIccProfile(rgbJpeg, test::WideGamutProfile()), "icc"},
        {"b.jpg", test::WithJpegIccProfile(rgbJpeg, test::WideGamutProfile()), "icc"},
        {"c.png", test::WithPngIccProfile(test::MakePng(kW, kH, 8, 2, ManyColours()), test::WideGamutProfile()), "icc"},
        {"d.png", test::WithPngIccProfile(test::MakePng(kW, kH, 8, 0, GreyRamp()), test::LinearGreyProfile()), "icc"},
        {"e.png", test::WithPngIccProfile(test::MakePng(kW, kH, 8, 3, FewIndices(6), SomeColours()), test::WideGamutProfile()),
         "index"},
        {"f.jpg", test::WithJpegIccProfile(rgbJpeg, test::LinearGreyProfile()), "rgb"},
        {"g.png", test::WithPngIccProfile(test::MakePng(kW, kH, 8, 2, ManyColours()), broken), "rgb"},
        {"h.tif",
         [] {
             test::TiffPage p;
             p.width = kW;
             p.height = kH;
             p.samplesPerPixel = 3;
             p.photometric = 2;
             p.samples = ManyColours();
             p.iccProfile = test::WideGamutProfile();
             return test::MakeTiff({p});
         }(),
         "icc"},
    };
    std::vector<std::string> inputs;
    for (const auto& c : cases)
        inputs.push_back(Input(c.name, c.file));
    const std::string pdf = Convert(inputs);
    const auto images = test::Images(pdf);
    ASSERT_EQ(images.size(), std::size(cases));
    for (std::size_t i = 0; i < images.size(); ++i)
        EXPECT_EQ(images[i].color, cases[i].colour) << cases[i].name;
    // The copied JPEG is the source file, its profile segment included.
    ASSERT_EQ(test::RunCommand("pdfimages -all -f 1 -l 1 " + test::Quote(pdf) + " " + test::Quote(dir.file("x"))).exitCode, 0);
    EXPECT_EQ(test::ReadFile(dir.file("x-000.jpg")), AsString(cases[0].file));
    // a.jpg, b.jpg, c.png and e.png share the RGB profile; d.png has the grey one.
    const std::string qdf = test::QdfText(pdf);
    std::size_t profiles = 0;
    for (std::size_t at = qdf.find("/Alternate"); at != std::string::npos; at = qdf.find("/Alternate", at + 1))
        ++profiles;
    EXPECT_EQ(profiles, 2u);
}

// A several-page TIFF of a bilevel page and a colour page, encrypted with AES-256: the merge
// opens with its password, and its pages are CCITT and Flate.
TEST_F(LosslessRun, EncryptedMergeOpensWithItsPassword)
{
    test::TiffPage bw;
    bw.width = kW;
    bw.height = kH;
    bw.bitsPerSample = 1;
    bw.photometric = 0;
    bw.samples = Checker1Bit(true);
    test::TiffPage colour;
    colour.width = kW;
    colour.height = kH;
    colour.samplesPerPixel = 3;
    colour.photometric = 2;
    colour.samples = ManyColours();
    const std::string tif = Input("two.tif", test::MakeTiff({bw, colour}));
    const std::string jpg = Input("a.jpg", test::MakeJpeg(kW, kH, 3, ManyColours()));
    settings.encrypt = 1;
    settings.encryptLevel = 3;
    settings.userPassword = "user";
    settings.ownerPassword = "owner";
    front.rows = {tif, jpg};
    settings.outputPath = dir.file("enc.pdf");
    const RunSummary r = ConvertMerged(settings, state, front, options);
    EXPECT_EQ(r.pages, 3);
    const std::string pdf = settings.outputPath;
    EXPECT_EQ(test::RunCommand("qpdf --check --password=user " + test::Quote(pdf)).exitCode, 0);
    EXPECT_NE(test::RunCommand("pdfinfo " + test::Quote(pdf) + " 2>&1").exitCode, 0);
    const test::CommandResult list = test::RunCommand("pdfimages -list -upw user " + test::Quote(pdf));
    EXPECT_NE(list.out.find("ccitt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("jpeg"), std::string::npos) << list.out;
    ImageFile decoded;
    ASSERT_TRUE(decoded.Load(tif));
    EXPECT_EQ(MaxDifference(Render(pdf, 4, dir.path(), "-upw user"), 4, decoded.Frame()), 0);
}

// The header names the version the file needs: the newest of what its pages use and what its
// encryption needs.
TEST_F(LosslessRun, HeaderNamesTheVersionTheFileNeeds)
{
    Bytes rgba;
    const Bytes rgb = ManyColours();
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], static_cast<std::uint8_t>(rgb[i] / 2)});
    const std::string masked = Input("m.png", test::MakePng(kW, kH, 8, 6, rgba));
    Bytes grey16;
    for (std::uint8_t g : GreyRamp())
        grey16.insert(grey16.end(), {g, static_cast<std::uint8_t>(~g)});
    const std::string sixteen = Input("s.png", test::MakePng(kW, kH, 16, 0, grey16));
    const std::string plain = Input("p.jpg", test::MakeJpeg(kW, kH, 3, ManyColours()));
    const struct {
        std::vector<std::string> inputs;
        int encryptLevel; // -1: none
        const char* version;
    } cases[] = {
        {{plain}, -1, "1.3"},           {{plain, masked}, -1, "1.4"},   {{masked, sixteen}, -1, "1.5"},
        {{plain}, 0, "1.3"},            {{sixteen}, 0, "1.5"},          {{masked}, 2, "1.6"},
        {{sixteen}, 3, "1.7"},
    };
    for (const auto& c : cases) {
        settings.encrypt = c.encryptLevel >= 0 ? 1 : 0;
        settings.encryptLevel = std::max(0, c.encryptLevel);
        settings.userPassword = "user";
        settings.ownerPassword = "owner";
        front = test::FakeFrontEnd{};
        front.rows = c.inputs;
        settings.outputPath = dir.file("v.pdf");
        ASSERT_EQ(ConvertMerged(settings, state, front, options).pages, static_cast<int>(c.inputs.size()))
            << c.version << ": " << (front.reasons.empty() ? std::string() : front.reasons.begin()->second);
        const std::string head = test::ReadFile(settings.outputPath).substr(0, 8);
        EXPECT_EQ(head, std::string("%PDF-") + c.version) << c.version << " level " << c.encryptLevel;
        EXPECT_EQ(test::RunCommand("qpdf --check --password=user " + test::Quote(settings.outputPath)).exitCode, 0);
    }
}

// A Group 4 TIFF page of one strip: its strip goes into the PDF as it is, and shows the
// decoder's pixels.
TEST_F(LosslessRun, Group4TiffStripIsCopied)
{
    const std::string input = std::string(PAGRIM_CORPUS_DIR) + "/good/tiff/imtiff-fax4.tiff";
    ImageFile decoded;
    ASSERT_TRUE(decoded.Load(input)) << decoded.LastError();
    const std::string pdf = Convert({input});
    const auto images = test::Images(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "ccitt");
    ASSERT_EQ(test::RunCommand("pdfimages -all " + test::Quote(pdf) + " " + test::Quote(dir.file("x"))).exitCode, 0);
    const std::string strip = test::ReadFile(dir.file("x-000.ccitt"));
    ASSERT_FALSE(strip.empty());
    EXPECT_NE(test::ReadFile(input).find(strip), std::string::npos);
    EXPECT_EQ(MaxDifference(Render(pdf, 4, dir.path()), 4, decoded.Frame()), 0);
}

// A PNG as encoders write it: zlib at its default level, the image data in IDAT chunks of 16
// bytes, adaptive filters. `rows` are packed, without filter bytes.
Bytes EncodePng(int w, int h, int depth, int colourType, const Bytes& rows, const std::vector<Colour>& palette = {})
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out,
                     [](png_structp p, png_bytep data, png_size_t n) {
                         auto* b = static_cast<Bytes*>(png_get_io_ptr(p));
                         b->insert(b->end(), data, data + n);
                     },
                     [](png_structp) {});
    png_set_compression_buffer_size(png, 16);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    for (const Colour& c : palette)
        plte.push_back(png_color{c.r, c.g, c.b});
    if (!plte.empty())
        png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    png_write_info(png, info);
    const std::size_t rowBytes = rows.size() / static_cast<std::size_t>(h);
    for (int y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(rows.data() + rowBytes * static_cast<std::size_t>(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The IDAT chunks' data, joined; empty when there is none.
std::string ImageData(const Bytes& png)
{
    std::string data;
    for (std::size_t p = 8; p + 12 <= png.size();) {
        const std::size_t n = (std::size_t{png[p]} << 24) | (std::size_t{png[p + 1]} << 16) |
                              (std::size_t{png[p + 2]} << 8) | png[p + 3];
        if (std::string(png.begin() + static_cast<std::ptrdiff_t>(p + 4), png.begin() + static_cast<std::ptrdiff_t>(p + 8)) == "IDAT")
            data.append(png.begin() + static_cast<std::ptrdiff_t>(p + 8), png.begin() + static_cast<std::ptrdiff_t>(p + 8 + n));
        p += 12 + n;
    }
    return data;
}

// Rows of 2-bit indexes (or grey levels), four a byte.
Bytes Pack2Bit(const Bytes& values)
{
    Bytes rows;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; x += 4) {
            std::uint8_t b = 0;
            for (int k = 0; k < 4; ++k)
                b |= static_cast<std::uint8_t>((values[static_cast<std::size_t>(y * kW + x + k)] & 3) << (6 - 2 * k));
            rows.push_back(b);
        }
    return rows;
}

struct PngCopyCase {
    const char* name;
    bool copied;           // the file's image data is the PDF's stream, byte for byte
    const char* encoding;
    Bytes (*make)();
};

const PngCopyCase kPngCopyCases[] = {
    {"Rgb", true, "image", [] { return EncodePng(kW, kH, 8, PNG_COLOR_TYPE_RGB, ManyColours()); }},
    {"Grey", true, "image", [] { return EncodePng(kW, kH, 8, PNG_COLOR_TYPE_GRAY, GreyRamp()); }},
    {"Grey2Bit", true, "image", [] { return EncodePng(kW, kH, 2, PNG_COLOR_TYPE_GRAY, Pack2Bit(FewIndices(4))); }},
    {"Palette2Bit", true, "image",
     [] { return EncodePng(kW, kH, 2, PNG_COLOR_TYPE_PALETTE, Pack2Bit(FewIndices(4)),
                                   {{200, 30, 40}, {10, 200, 90}, {250, 250, 250}, {30, 60, 220}}); }},
    {"Palette8Bit", true, "image",
     [] { return EncodePng(kW, kH, 8, PNG_COLOR_TYPE_PALETTE, FewIndices(6), SomeColours()); }},
    // Black and white only: decoded, to become Group 4.
    {"PaletteBlackWhite", false, "ccitt",
     [] { return EncodePng(kW, kH, 2, PNG_COLOR_TYPE_PALETTE, Pack2Bit(FewIndices(2)), {{0, 0, 0}, {255, 255, 255}}); }},
    {"Bilevel", false, "ccitt", [] { return EncodePng(kW, kH, 1, PNG_COLOR_TYPE_GRAY, Checker1Bit(false)); }},
};

class LosslessPngCopy : public LosslessRun, public testing::WithParamInterface<PngCopyCase> {};

TEST_P(LosslessPngCopy, ImageDataGoesInAsItIs)
{
    const PngCopyCase& c = GetParam();
    const Bytes png = c.make();
    ASSERT_FALSE(png.empty());
    const std::string data = ImageData(png);
    ASSERT_GT(data.size(), 16u) << "the image data should span several chunks";
    const std::string pdf = ConvertPixelExact(Input("a.png", png), c.encoding);
    EXPECT_EQ(test::ReadFile(pdf).find(data) != std::string::npos, c.copied);
}

INSTANTIATE_TEST_SUITE_P(Png, LosslessPngCopy, testing::ValuesIn(kPngCopyCases),
                         [](const testing::TestParamInfo<PngCopyCase>& i) { return std::string(i.param.name); });

// A damaged PNG is never copied: the decoder sees it and refuses it as in the other mode, and
// no temporary file is left behind.
TEST_F(LosslessRun, DamagedPngIsRefusedAsWhenDecoded)
{
    const Bytes good = EncodePng(kW, kH, 8, PNG_COLOR_TYPE_RGB, ManyColours());
    Bytes badChecksum = good;
    badChecksum[badChecksum.size() - 40] ^= 0x01; // inside the last IDAT chunk
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    for (const Bytes& bad : {badChecksum, truncated}) {
        const std::string input = Input("bad.png", bad);
        ImageFile decoded;
        ASSERT_FALSE(decoded.Load(input));
        front.rows = {input};
        front.states.clear();
        settings.outputPath = dir.file("bad.pdf");
        const RunSummary r = ConvertMerged(settings, state, front, options);
        EXPECT_EQ(r.pages, 0);
        EXPECT_EQ(front.states[0], "Load file failed");
    }
    const test::CommandResult left = test::RunCommand("ls -A " + test::Quote(dir.file("tmp")));
    EXPECT_EQ(left.out, "");
}

// Black and white pages as scanners and libraries write them: a pattern of runs of every length
// (a width that is no multiple of 8, whole black and whole white rows), in strips of 7 rows with
// a short last one.
constexpr int kBwW = 37;
constexpr int kBwH = 50;

bool BlackAt(int x, int y)
{
    if (y == 10)
        return true;
    if (y == 11)
        return false;
    return ((x * x + 3 * y) % 11) < 4 || (x > 20 && x < 20 + y % 9);
}

struct StripCase {
    const char* name;
    int compression;
    int photometric;
    int fillOrder;
    int rowsPerStrip;
};

// Writes the pattern as a TIFF page with libtiff, as the case says, at 200 dpi.
bool WriteBilevelTiff(const std::string& path, const StripCase& c)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kBwW));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(kBwH));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_FILLORDER, c.fillOrder);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(c.rowsPerStrip));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const bool oneIsBlack = c.photometric == PHOTOMETRIC_MINISWHITE;
    bool ok = true;
    for (int y = 0; y < kBwH && ok; ++y) {
        std::uint8_t row[(kBwW + 7) / 8] = {};
        for (int x = 0; x < kBwW; ++x)
            if (BlackAt(x, y) == oneIsBlack)
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        ok = TIFFWriteScanline(tif, row, static_cast<std::uint32_t>(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// The pattern as the frame a reader should show.
ImageFrame PatternFrame()
{
    ImageFrame f;
    f.width = kBwW;
    f.height = kBwH;
    f.channels = 1;
    f.stride = kBwW;
    for (int y = 0; y < kBwH; ++y)
        for (int x = 0; x < kBwW; ++x)
            f.pixels.push_back(BlackAt(x, y) ? 0 : 255);
    return f;
}

const StripCase kStripCases[] = {
    {"Group4Strips", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 7},
    {"Group4StripsZeroIsBlack", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, 7},
    {"Group4RowStrips", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 1},
    {"Group4ReversedBits", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, kBwH},
    {"Group3Strips", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 7},
    {"PackBitsStrips", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, 7},
};

class LosslessBilevelTiff : public LosslessRun, public testing::WithParamInterface<StripCase> {};

// A black and white page that is not one Group 4 strip as PDF takes it becomes one Group 4
// image from its packed rows, never 8-bit pixels, with every pixel of the pattern (and of
// netpbm's reading of the file) and the page's resolution.
TEST_P(LosslessBilevelTiff, BecomesOneGroup4ImageWithoutDecoding)
{
    const std::string input = dir.file("bw.tif");
    ASSERT_TRUE(WriteBilevelTiff(input, GetParam()));

    ImageFile image;
    image::FrameSource source(image, input, 0, dir.file("tmp/frame"));
    image::EncodedFrame encoded;
    ASSERT_EQ(image::EncodeFrame(source, true, encoded), image::FrameEncoder::Answer::Stream) << encoded.reason;
    EXPECT_FALSE(source.Decoded());
    EXPECT_TRUE(encoded.temporary);
    EXPECT_EQ(encoded.stream.filter, ImageStream::Filter::CcittG4);
    EXPECT_NEAR(encoded.resolution.x, 200.0, 1e-3);
    EXPECT_EQ(source.FrameCount(), 1);
    std::remove(encoded.stream.path.c_str());

    const std::string pdf = Convert({input});
    const auto images = test::Images(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "ccitt");
    EXPECT_EQ(MaxDifference(Render(pdf, 4, dir.path()), 4, PatternFrame()), 0);
    // netpbm's reader, as black and white rows.
    const test::CommandResult pnm =
        test::RunCommand("tifftopnm -quiet " + test::Quote(input) + " > " + test::Quote(dir.file("netpbm.pbm")));
    ASSERT_EQ(pnm.exitCode, 0);
    ImageFile netpbm;
    ASSERT_TRUE(netpbm.Load(dir.file("netpbm.pbm")));
    EXPECT_EQ(MaxDifference(Render(pdf, 4, dir.path()), 4, netpbm.Frame()), 0);
    const test::CommandResult left = test::RunCommand("ls -A " + test::Quote(dir.file("tmp")));
    EXPECT_EQ(left.out, "");
}

INSTANTIATE_TEST_SUITE_P(Tiff, LosslessBilevelTiff, testing::ValuesIn(kStripCases),
                         [](const testing::TestParamInfo<StripCase>& i) { return std::string(i.param.name); });

// A Group 4 page whose middle strip is damaged is refused as the decoder refuses it, and leaves
// no temporary file.
TEST_F(LosslessRun, DamagedGroup4StripIsRefusedAsWhenDecoded)
{
    const std::string input = dir.file("bw.tif");
    ASSERT_TRUE(WriteBilevelTiff(input, kStripCases[0]));
    TIFF* tif = TIFFOpen(input.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
    const std::uint64_t at = offsets[3];
    const std::uint64_t n = counts[3];
    TIFFClose(tif);
    std::string bytes = test::ReadFile(input);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, '\0'); // no code is all zeros
    test::WriteFile(input, bytes);
    ImageFile decoded;
    ASSERT_FALSE(decoded.Load(input));
    front.rows = {input};
    settings.outputPath = dir.file("bad.pdf");
    const RunSummary r = ConvertMerged(settings, state, front, options);
    EXPECT_EQ(r.pages, 0);
    EXPECT_EQ(front.states[0], "Load file failed");
    const test::CommandResult left = test::RunCommand("ls -A " + test::Quote(dir.file("tmp")));
    EXPECT_EQ(left.out, "");
}

// A one-strip Group 4 page whose code is damaged would be copied as it stands and drawn as a
// blank or black page: it is refused with the decoder's reason, as in the other mode.
TEST_F(LosslessRun, DamagedOneStripGroup4IsRefusedWithTheDecodersReason)
{
    const std::string input =
        std::string(PAGRIM_CORPUS_DIR) + "/bad/tiff/pillow-crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif";
    ImageFile decoded;
    ASSERT_FALSE(decoded.Load(input));
    ImageFile image;
    image::FrameSource source(image, input, 0, dir.file("tmp/frame"));
    image::EncodedFrame out;
    EXPECT_EQ(image::EncodeFrame(source, true, out), image::FrameEncoder::Answer::Refused);
    EXPECT_TRUE(source.Unreadable());
    EXPECT_EQ(out.reason, decoded.LastError());
    front.rows = {input};
    settings.outputPath = dir.file("bad.pdf");
    EXPECT_EQ(ConvertMerged(settings, state, front, options).pages, 0);
    EXPECT_EQ(front.states[0], "Load file failed");
    EXPECT_EQ(test::ListDir(dir.file("tmp")).size(), 0u);
}

// The fourth plane of a 32-bit PCX is opacity: composed over white when decoded for the default
// mode (the lossless mode keeps it as a soft mask: see the table above).
TEST(Pcx32, FourthPlaneIsComposedOverWhite)
{
    const Bytes rgba = {200, 40, 10, 255, 200, 40, 10, 0, 200, 40, 10, 128, 0, 0, 0, 64};
    test::TempDir dir;
    test::WriteFile(dir.file("a.pcx"), AsString(MakePcx32(4, 1, rgba)));
    ImageFile image;
    ASSERT_TRUE(image.Load(dir.file("a.pcx"))) << image.LastError();
    const ImageFrame& f = image.Frame();
    ASSERT_EQ(f.channels, 3);
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c) {
            const int a = rgba[static_cast<std::size_t>(x * 4 + 3)];
            const int want = (rgba[static_cast<std::size_t>(x * 4 + c)] * a + 255 * (255 - a) + 127) / 255;
            EXPECT_NEAR(f.pixels[static_cast<std::size_t>(x * 3 + c)], want, 1) << x << " " << c;
        }
}

// A profile is kept (and applied) only when it maps white, black and the primaries or inks near
// where sRGB puts them: wide-gamut, print and grey profiles pass; one with zero colorants,
// which would paint the page green, does not.
TEST(ColourProfiles, OnlyPlausibleProfilesAreEmbeddable)
{
    const struct {
        const char* name;
        Bytes profile;
        int channels;
    } cases[] = {
        {"wide gamut", test::WideGamutProfile(), 3},
        {"linear grey", test::LinearGreyProfile(), 1},
        {"cmyk table", test::CmykProfile(), 4},
        {"zero red and blue colorants", test::DegenerateRgbProfile(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image::EmbeddableIccChannels(c.profile.data(), c.profile.size()), c.channels) << c.name;
    // The profiles Ghostscript carries, where this system has them.
    const std::string dir = "/usr/share/color/icc/ghostscript/";
    for (const auto& [file, channels] : std::initializer_list<std::pair<const char*, int>>{
             {"a98.icc", 3}, {"rommrgb.icc", 3}, {"srgb.icc", 3}, {"default_cmyk.icc", 4}, {"ps_cmyk.icc", 4},
             {"sgray.icc", 1}}) {
        const std::string bytes = test::ReadFile(dir + file);
        if (bytes.empty())
            continue;
        EXPECT_EQ(image::EmbeddableIccChannels(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                  channels)
            << file;
    }
    const Bytes degenerate = test::DegenerateRgbProfile();
    EXPECT_EQ(image::ColourTransform::FromIcc(degenerate.data(), degenerate.size(), image::ColourInput::Rgb), nullptr);
}

struct DegenerateCase {
    const char* name;
    const char* file;
    const char* encoding;
    Bytes (*make)(const Bytes& profile); // the picture, with `profile` when not empty
};

const DegenerateCase kDegenerateCases[] = {
    {"Png", "a.png", "image",
     [](const Bytes& profile) {
         const Bytes png = test::MakePng(kW, kH, 8, 2, ManyColours());
         return profile.empty() ? png : test::WithPngIccProfile(png, profile);
     }},
    {"Jpeg", "a.jpg", "jpeg",
     [](const Bytes& profile) {
         const Bytes jpeg = test::MakeJpeg(kW, kH, 3, ManyColours());
         return profile.empty() ? jpeg : test::WithJpegIccProfile(jpeg, profile);
     }},
    {"Tiff", "a.tif", "image",
     [](const Bytes& profile) {
         test::TiffPage p;
         p.width = kW;
         p.height = kH;
         p.samplesPerPixel = 3;
         p.photometric = 2;
         p.samples = ManyColours();
         p.iccProfile = profile;
         return test::MakeTiff({p});
     }},
};

class DegenerateProfile : public LosslessRun, public testing::WithParamInterface<DegenerateCase> {};

// A degenerate profile is ignored in both modes: the default mode's pixels are the file's own,
// and the lossless page shows its samples as device RGB, exactly those pixels.
TEST_P(DegenerateProfile, IsLeftOutInBothModes)
{
    const DegenerateCase& c = GetParam();
    const std::string plain = Input(std::string("plain-") + c.file, c.make({}));
    const std::string input = Input(c.file, c.make(test::DegenerateRgbProfile()));
    ImageFile withProfile, without;
    ASSERT_TRUE(withProfile.Load(input)) << withProfile.LastError();
    ASSERT_TRUE(without.Load(plain)) << without.LastError();
    EXPECT_EQ(withProfile.Frame().pixels, without.Frame().pixels);
    const std::string pdf = ConvertPixelExact(input, c.encoding);
    const auto images = test::Images(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].color, "rgb");
}

INSTANTIATE_TEST_SUITE_P(Formats, DegenerateProfile, testing::ValuesIn(kDegenerateCases),
                         [](const testing::TestParamInfo<DegenerateCase>& i) { return std::string(i.param.name); });

// CMYK samples, 8-bit chunky, every pixel different.
Bytes CmykSamples()
{
    Bytes cmyk;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            cmyk.insert(cmyk.end(), {static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 15),
                                     static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF),
                                     static_cast<std::uint8_t>((x * y) & 0x7F)});
    return cmyk;
}

// Page 1 as Ghostscript draws it onto a CMYK page at one device pixel an image pixel: a
// /DeviceCMYK image's own samples.
Bytes GhostscriptCmyk(const std::string& pdf, const std::string& dir)
{
    const std::string out = dir + "/cmyk.raw";
    if (test::RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bitcmyk -dGrayValues=256 -r72 -o " +
                         test::Quote(out) + " " + test::Quote(pdf) + " 2>&1").exitCode != 0)
        return {};
    const std::string raw = test::ReadFile(out);
    return Bytes(raw.begin(), raw.end());
}

// A CMYK TIFF page stays CMYK: /DeviceCMYK with the samples as they are, or /ICCBased of four
// channels under the page's profile.
TEST_F(LosslessRun, CmykTiffStaysCmyk)
{
    test::TiffPage p;
    p.width = kW;
    p.height = kH;
    p.samplesPerPixel = 4;
    p.photometric = 5;
    p.samples = CmykSamples();
    const std::string plain = Input("cmyk.tif", test::MakeTiff({p}));
    p.iccProfile = test::CmykProfile();
    const std::string profiled = Input("cmyk-icc.tif", test::MakeTiff({p}));
    p.iccProfile = test::DegenerateRgbProfile();
    const std::string wrongProfile = Input("cmyk-rgb-icc.tif", test::MakeTiff({p}));

    std::string pdf = Convert({plain, profiled, wrongProfile});
    auto images = test::Images(pdf);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].color, "cmyk");
    EXPECT_EQ(images[1].color, "icc");
    EXPECT_EQ(images[2].color, "cmyk"); // an RGB profile says nothing of ink
    for (const auto& image : images) {
        EXPECT_EQ(image.encoding, "image");
        EXPECT_EQ(image.bpc, 8);
    }
    EXPECT_NE(test::QdfText(pdf).find("/N 4"), std::string::npos);

    pdf = Convert({plain});
    EXPECT_EQ(GhostscriptCmyk(pdf, dir.path()), CmykSamples());
}

// The corpus's CMYK TIFF pages (chunky and planar, 8 and 16 bits, JPEG-compressed) stay CMYK at
// their depth.
TEST_F(LosslessRun, CorpusCmykTiffStaysCmyk)
{
    const std::string corpus = std::string(PAGRIM_CORPUS_DIR) + "/good/tiff/";
    const struct {
        const char* file;
        int bpc;
    } cases[] = {
        {"libtiffpic-flower-separated-contig-08.tif", 8},
        {"libtiffpic-flower-separated-planar-16.tif", 16},
        {"pillow-tiff_strip_cmyk_jpeg.tif", 8},
    };
    for (const auto& c : cases) {
        const std::string pdf = Convert({corpus + c.file}, c.bpc == 16 ? "1.5" : "1.3");
        const auto images = test::Images(pdf);
        ASSERT_EQ(images.size(), 1u) << c.file;
        EXPECT_EQ(images[0].color, "cmyk") << c.file;
        EXPECT_EQ(images[0].bpc, c.bpc) << c.file;
    }
}

} // namespace
} // namespace pagrim
