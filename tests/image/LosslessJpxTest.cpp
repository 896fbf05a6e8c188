// JPEG 2000 in lossless mode: a file every reader shows as the decoder does goes into the PDF
// as it is, under /JPXDecode; anything else is decoded. The copies are rendered by poppler,
// MuPDF and Ghostscript and compared with the decoder's pixels.

#include "convert/ConversionRun.h"

#include "Clock.h"
#include "image/FrameEncoder.h"
#include "image/ImageFile.h"
#include "support/FakeFrontEnd.h"
#include "support/PdfInspect.h"
#include "support/SyntheticImages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <lcms2.h>

#include <array>
#include <sstream>
#include <sys/stat.h>

namespace pagrim {
namespace {

using test::Bytes;

constexpr int kW = 45;
constexpr int kH = 23;

void Put32(Bytes& b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> shift));
}

void AddBox(Bytes& file, const char* type, const Bytes& body, bool toTheEnd = false)
{
    Put32(file, toTheEnd ? 0 : static_cast<std::uint32_t>(body.size() + 8));
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), body.begin(), body.end());
}

// Samples of `components` interleaved channels, every pixel different.
Bytes Samples(int components)
{
    Bytes s;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < components; ++c)
                s.push_back(static_cast<std::uint8_t>(c == 0 ? x * 5 + y : c == 1 ? y * 11 + x * x / 7 : (x * y * 3) ^ 0x55));
    return s;
}

Bytes Codestream(int components) { return test::MakeJ2k(kW, kH, components, Samples(components)); }

Bytes Enumerated(std::uint32_t space)
{
    Bytes b = {1, 0, 0};
    Put32(b, space);
    return b;
}

Bytes Restricted(const Bytes& profile)
{
    Bytes b = {2, 0, 0};
    b.insert(b.end(), profile.begin(), profile.end());
    return b;
}

// A channel definition box's contents: (channel, type, association) triples.
Bytes Channels(std::initializer_list<std::array<int, 3>> defs)
{
    Bytes b = {0, static_cast<std::uint8_t>(defs.size())};
    for (const auto& d : defs)
        for (int v : d)
            b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    return b;
}

// A JP2 file: signature, file type, header (image header, colour specification `colr`, then
// `moreHeader`), `moreBoxes`, then the codestream box.
Bytes Jp2(const Bytes& codestream, int components, const Bytes& colr, const Bytes& moreHeader = {},
          const Bytes& moreBoxes = {}, bool lastBoxToTheEnd = false)
{
    Bytes file = {0, 0, 0, 0x0c, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    AddBox(file, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    Bytes ihdr;
    Put32(ihdr, kH);
    Put32(ihdr, kW);
    ihdr.insert(ihdr.end(), {0, static_cast<std::uint8_t>(components), 7, 7, 0, 0});
    Bytes header;
    AddBox(header, "ihdr", ihdr);
    AddBox(header, "colr", colr);
    header.insert(header.end(), moreHeader.begin(), moreHeader.end());
    AddBox(file, "jp2h", header);
    file.insert(file.end(), moreBoxes.begin(), moreBoxes.end());
    AddBox(file, "jp2c", codestream, lastBoxToTheEnd);
    return file;
}

Bytes SaveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

Bytes SrgbProfile() { return SaveProfile(cmsCreate_sRGBProfile()); }

Bytes GreyProfile()
{
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    Bytes p = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    return p;
}

// A box of `type` with `body`, as the bytes of a file's box list.
Bytes OneBox(const char* type, const Bytes& body)
{
    Bytes b;
    AddBox(b, type, body);
    return b;
}

Bytes ResolutionBox(const char* type, int vertical, int horizontal)
{
    Bytes r;
    for (int v : {vertical, 1, horizontal, 1})
        r.insert(r.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    r.insert(r.end(), {0, 0}); // powers of ten
    return OneBox("res ", OneBox(type, r));
}

std::string Corpus(const std::string& name) { return std::string(PAGRIM_CORPUS_DIR) + "/" + name; }

struct JpxCase {
    const char* name;
    const char* file;      // the input's name, or a corpus path when `make` is null
    Bytes (*make)();
    bool copied;
    int tolerance = 0;     // how far a rendered sample may be from the decoder's
};

const JpxCase kCases[] = {
    // Taken as they are.
    {"Rgb", "a.jp2", [] { return Jp2(Codestream(3), 3, Enumerated(16)); }, true},
    {"Grey", "a.jp2", [] { return Jp2(Codestream(1), 1, Enumerated(17)); }, true},
    {"RawRgb", "a.j2k", [] { return Codestream(3); }, true},
    {"RawGrey", "a.j2c", [] { return Codestream(1); }, true},
    {"ChannelsAsTheyAre", "a.jp2",
     [] { return Jp2(Codestream(3), 3, Enumerated(16), OneBox("cdef", Channels({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}}))); },
     true},
    {"MetadataAndCodestreamToTheEnd", "a.jp2",
     [] { return Jp2(Codestream(3), 3, Enumerated(16), {}, OneBox("xml ", {'<', 'x', '/', '>'}), true); }, true},
    // Shown through the profile: sRGB's moves a sample by a level at most.
    {"SrgbProfile", "a.jp2", [] { return Jp2(Codestream(3), 3, Restricted(SrgbProfile())); }, true, 2},
    {"LossyTiled", "good/jp2/pillow-test-card-lossy-tiled.jp2", nullptr, true},
    // Decoded.
    {"Sycc", "a.jp2", [] { return Jp2(Codestream(3), 3, Enumerated(18)); }, false},
    {"GreyProfileOnRgb", "a.jp2", [] { return Jp2(Codestream(3), 3, Restricted(GreyProfile())); }, false},
    {"ChannelsReordered", "a.jp2",
     [] { return Jp2(Codestream(3), 3, Enumerated(16), OneBox("cdef", Channels({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}}))); },
     false},
    {"TwoCodestreams", "a.jp2",
     [] { return Jp2(Codestream(3), 3, Enumerated(16), {}, OneBox("jp2c", Codestream(3))); }, false},
    {"Palette", "a.jp2",
     [] {
         Bytes indices = Samples(1);
         for (std::uint8_t& i : indices)
             i %= 3;
         return test::MakeJp2WithPalette(kW, kH, indices, {{200, 30, 40}, {10, 200, 90}, {250, 250, 250}});
     },
     false},
    {"GreyAndAlpha", "good/jp2/pillow-00r1_graya_la.jp2", nullptr, false},
    {"Subsampled", "good/jp2/pillow-00r0_gray_l.jp2", nullptr, false},
    {"FourComponents", "good/jp2/pillow-rgb_trns_ycbc.jp2", nullptr, false},
    {"NineBits", "good/jp2/pillow-9bit.j2k", nullptr, false},
    {"SixteenBits", "good/jp2/pillow-16bit.cropped.j2k", nullptr, false},
};

// A rendering read back from a binary PPM; `zoom` device pixels an image pixel, its top left
// corner at image pixel (x0, y0).
struct Rendering {
    int width = 0;
    int height = 0;
    int zoom = 1;
    int x0 = 0;
    int y0 = 0;
    Bytes rgb;
};

Rendering ReadPpm(const std::string& path, int zoom, int x0 = 0, int y0 = 0)
{
    const std::string ppm = test::ReadFile(path);
    std::istringstream in(ppm);
    // Ghostscript puts a comment line after the magic number.
    auto skipComments = [&in] {
        while ((in >> std::ws).peek() == '#')
            in.ignore(1 << 20, '\n');
    };
    std::string magic;
    int maxValue = 0;
    Rendering out;
    in >> magic;
    skipComments();
    in >> out.width >> out.height >> maxValue;
    in.get();
    const std::size_t n = static_cast<std::size_t>(out.width) * out.height * 3;
    const auto at = static_cast<std::size_t>(in.tellg());
    if (magic != "P6" || maxValue != 255 || ppm.size() < at + n)
        return Rendering{};
    out.zoom = zoom;
    out.x0 = x0;
    out.y0 = y0;
    out.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(at), ppm.begin() + static_cast<std::ptrdiff_t>(at + n));
    return out;
}

// Page 1 as each reader draws it, on a page of one point an image pixel. Poppler and
// Ghostscript draw four device pixels an image pixel, MuPDF one (it smooths an enlarged image;
// poppler smooths one drawn at its own size); poppler draws at most a window of 160 × 160
// image pixels from the centre.
std::vector<std::pair<std::string, Rendering>> RenderAll(const std::string& pdf, const std::string& dir, int w, int h)
{
    std::vector<std::pair<std::string, Rendering>> out;
    const int cw = std::min(w, 160), ch = std::min(h, 160);
    const int cx = (w - cw) / 2, cy = (h - ch) / 2;
    const std::string q = test::Quote(pdf);
    if (test::RunCommand("pdftoppm -r 288 -x " + std::to_string(cx * 4) + " -y " + std::to_string(cy * 4) + " -W " +
                         std::to_string(cw * 4) + " -H " + std::to_string(ch * 4) + " -f 1 -l 1 -singlefile " + q +
                         " " + test::Quote(dir + "/poppler") + " 2>/dev/null").exitCode == 0)
        out.emplace_back("poppler", ReadPpm(dir + "/poppler.ppm", 4, cx, cy));
    if (test::RunCommand("mutool draw -q -r 72 -c rgb -o " + test::Quote(dir + "/mupdf.ppm") + " " + q +
                         " 1 2>/dev/null").exitCode == 0)
        out.emplace_back("mupdf", ReadPpm(dir + "/mupdf.ppm", 1));
    if (test::RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r288 -dFirstPage=1 -dLastPage=1 -o " +
                         test::Quote(dir + "/gs.ppm") + " " + q + " >/dev/null 2>&1").exitCode == 0 && w * h <= 400000)
        out.emplace_back("gs", ReadPpm(dir + "/gs.ppm", 4));
    return out;
}

// The rendering box-filtered back to one pixel an image pixel, against the decoder's frame:
// the largest difference of any sample (1000 when the sizes disagree).
int MaxDifference(const Rendering& r, const ImageFrame& f)
{
    const int z = r.zoom;
    if (r.width % z != 0 || r.height % z != 0 || r.x0 + r.width / z > f.width || r.y0 + r.height / z > f.height ||
        r.width == 0)
        return 1000;
    int worst = 0;
    for (int y = 0; y < r.height / z; ++y)
        for (int x = 0; x < r.width / z; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < z; ++dy)
                    for (int dx = 0; dx < z; ++dx)
                        sum += r.rgb[(static_cast<std::size_t>(y * z + dy) * r.width + x * z + dx) * 3 + c];
                const int shown = (sum + z * z / 2) / (z * z);
                const std::uint8_t* p = f.pixels.data() + f.stride * (r.y0 + y) +
                                        static_cast<std::size_t>(r.x0 + x) * f.channels;
                worst = std::max(worst, std::abs(shown - (f.channels == 1 ? p[0] : p[c])));
            }
    return worst;
}

class LosslessJpx : public testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(dir.file("tmp").c_str(), 0700);
        options.clock = &clock;
        options.tempParent = dir.file("tmp");
        settings.imageEncoding = static_cast<int>(ImageEncoding::Lossless);
    }

    RunSummary Convert(const std::string& input)
    {
        front.rows = {input};
        front.states.clear();
        settings.outputPath = dir.file("out.pdf");
        return ConvertMerged(settings, state, front, options);
    }

    std::string Input(const std::string& name, const Bytes& bytes)
    {
        test::WriteFile(dir.file(name), std::string(bytes.begin(), bytes.end()));
        return dir.file(name);
    }

    test::TempDir dir;
    FixedClock clock{LocalTime{2026, 12, 15, 9, 5, 7, 60}};
    RunOptions options;
    ConvertSettings settings;
    ConvertRunState state;
    test::FakeFrontEnd front;
};

class LosslessJpxCase : public LosslessJpx, public testing::WithParamInterface<JpxCase> {};

TEST_P(LosslessJpxCase, CopiedWhereEveryReaderShowsTheDecodersPixels)
{
    const JpxCase& c = GetParam();
    const std::string input = c.make ? Input(c.file, c.make()) : Corpus(c.file);
    ImageFile decoded;
    ASSERT_TRUE(decoded.Load(input)) << decoded.LastError();
    ASSERT_EQ(Convert(input).pages, 1);
    const std::string pdf = settings.outputPath;
    std::string report;
    EXPECT_TRUE(test::QpdfCheck(pdf, &report)) << report;
    const auto images = test::Images(pdf);
    // A decoded page with transparency has its soft mask as a second image.
    ASSERT_EQ(std::count_if(images.begin(), images.end(), [](const auto& i) { return i.type == "image"; }), 1);
    if (!c.copied) {
        EXPECT_NE(images[0].encoding, "jpx");
        return;
    }
    EXPECT_EQ(images[0].encoding, "jpx");
    EXPECT_EQ(test::PdfInfo(pdf)["PDF version"], "1.5");
    EXPECT_EQ(test::ReadFile(pdf).substr(0, 9), "%PDF-1.5\n");
    // The stream is the file (a raw codestream: the file, behind a JP2 header).
    ASSERT_EQ(test::RunCommand("pdfimages -all " + test::Quote(pdf) + " " + test::Quote(dir.file("x"))).exitCode, 0);
    const std::string stream = test::ReadFile(dir.file("x-000.jp2"));
    const std::string source = test::ReadFile(input);
    if (source.compare(0, 4, "\xff\x4f\xff\x51") == 0) {
        EXPECT_EQ(stream.compare(0, 12, std::string("\0\0\0\x0cjP  \r\n\x87\n", 12)), 0);
        ASSERT_GT(stream.size(), source.size());
        EXPECT_EQ(stream.substr(stream.size() - source.size()), source);
    } else {
        EXPECT_EQ(stream, source);
    }
    const ImageFrame& f = decoded.Frame();
    const auto renderings = RenderAll(pdf, dir.path(), f.width, f.height);
    EXPECT_EQ(renderings.size(), f.width * f.height <= 400000 ? 3u : 2u);
    for (const auto& [reader, r] : renderings)
        EXPECT_LE(MaxDifference(r, f), c.tolerance) << reader;
    EXPECT_EQ(test::ListDir(dir.file("tmp")).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, LosslessJpxCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<JpxCase>& i) { return std::string(i.param.name); });

// A JPX file of one JP2-compatible codestream (empty JPX header boxes, reader requirements) is
// copied as it is.
TEST_F(LosslessJpx, JpxFileOfOneCodestreamIsCopied)
{
    const std::string input = Corpus("good/jp2/pillow-balloon.jpf");
    ASSERT_EQ(Convert(input).pages, 1);
    const auto images = test::Images(settings.outputPath);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "jpx");
    EXPECT_EQ(images[0].color, "rgb");
    const std::string pdf = test::ReadFile(settings.outputPath);
    EXPECT_NE(pdf.find(test::ReadFile(input)), std::string::npos);
}

// A grey file with a grey profile: shown through it.
TEST_F(LosslessJpx, GreyProfileIsTheColourSpace)
{
    ASSERT_EQ(Convert(Input("g.jp2", Jp2(Codestream(1), 1, Restricted(GreyProfile())))).pages, 1);
    const auto images = test::Images(settings.outputPath);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "jpx");
    EXPECT_EQ(images[0].color, "icc");
}

// A profile with zero red and blue colorants would paint the page green: the file is decoded
// as if it had none, and its page is device RGB.
TEST_F(LosslessJpx, DegenerateProfileIsLeftOut)
{
    const std::string input = Input("d.jp2", Jp2(Codestream(3), 3, Restricted(test::DegenerateRgbProfile())));
    const std::string plain = Input("p.jp2", Jp2(Codestream(3), 3, Enumerated(16)));
    ImageFile decoded, reference;
    ASSERT_TRUE(decoded.Load(input));
    ASSERT_TRUE(reference.Load(plain));
    EXPECT_EQ(decoded.Frame().pixels, reference.Frame().pixels);
    ASSERT_EQ(Convert(input).pages, 1);
    const auto images = test::Images(settings.outputPath);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NE(images[0].encoding, "jpx");
    EXPECT_EQ(images[0].color, "rgb");
    for (const auto& [reader, r] : RenderAll(settings.outputPath, dir.path(), kW, kH))
        EXPECT_EQ(MaxDifference(r, reference.Frame()), 0) << reader;
}

// The resolution box as the decoder reads it: the capture resolution, else the display one,
// vertical first.
TEST_F(LosslessJpx, ResolutionAsTheDecoderReadsIt)
{
    for (const char* type : {"resc", "resd"}) {
        const std::string input =
            Input("r.jp2", Jp2(Codestream(3), 3, Enumerated(16), ResolutionBox(type, 11811, 5906)));
        ImageFile decoded;
        ASSERT_TRUE(decoded.Load(input));
        ImageFile image;
        image::FrameSource source(image, input, 0, dir.file("tmp/frame"));
        image::EncodedFrame out;
        ASSERT_EQ(image::EncodeFrame(source, true, out), image::FrameEncoder::Answer::Stream);
        EXPECT_EQ(out.stream.filter, ImageStream::Filter::Jpx);
        EXPECT_FALSE(out.temporary);
        EXPECT_NEAR(out.resolution.x, 150, 0.1);
        EXPECT_NEAR(out.resolution.y, 300, 0.1);
        EXPECT_DOUBLE_EQ(out.resolution.x, decoded.GetResolution().x);
        EXPECT_DOUBLE_EQ(out.resolution.y, decoded.GetResolution().y);
    }
}

// A file whose boxes are whole but whose codestream is cut short, or whose boxes are damaged,
// is refused with the decoder's reason, as when decoding.
TEST_F(LosslessJpx, DamagedFileIsRefusedWithTheDecodersReason)
{
    Bytes cut = Codestream(3);
    cut.resize(cut.size() * 2 / 3);
    const Bytes whole = Jp2(Codestream(3), 3, Enumerated(16));
    for (const Bytes& bad : {Jp2(cut, 3, Enumerated(16), {}, {}, true), cut,
                             Bytes(whole.begin(), whole.end() - 40)}) {
        const std::string input = Input("bad.jp2", bad);
        ImageFile decoded;
        ASSERT_FALSE(decoded.Load(input));
        ImageFile image;
        image::FrameSource source(image, input, 0, dir.file("tmp/frame"));
        image::EncodedFrame out;
        EXPECT_EQ(image::EncodeFrame(source, true, out), image::FrameEncoder::Answer::Refused);
        EXPECT_TRUE(source.Unreadable());
        EXPECT_EQ(out.reason, decoded.LastError());
        EXPECT_EQ(Convert(input).pages, 0);
        EXPECT_EQ(front.states[0], "Load file failed");
    }
    EXPECT_EQ(test::ListDir(dir.file("tmp")).size(), 0u);
}

} // namespace
} // namespace pagrim
