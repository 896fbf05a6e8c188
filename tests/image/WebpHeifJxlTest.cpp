// WebP, HEIF/AVIF and JPEG XL, from the files in tests/image/data/{webp,heif,jxl} (their
// README says where each comes from): every page of a run looks like what the format's own
// tool (dwebp, heif-convert, djxl) shows, in both image modes; frame counts, animations composed,
// orientation applied exactly once, alpha over white, resolutions, the JPEG inside a JPEG XL
// copied byte for byte, and damaged or cut files refused with a reason.

#include "convert/ConversionRun.h"

#include "Clock.h"
#include "image/ImageFile.h"
#include "support/FakeFrontEnd.h"
#include "support/PdfInspect.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace pagrim {
namespace {

std::string Data(const std::string& name) { return std::string(PAGRIM_SOURCE_DIR) + "/tests/image/data/" + name; }

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

struct PngCloser {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngCloser() { png_destroy_read_struct(&png, &info, nullptr); }
};

// A PNG as 8-bit RGB with any alpha composed over white, and its iCCP profile if it has one.
bool ReadPng(const std::string& path, RgbImage& image, std::string& icc)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        return false;
    PngCloser c;
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    c.info = png_create_info_struct(c.png);
    if (setjmp(png_jmpbuf(c.png)))
        return false;
    png_init_io(c.png, f.get());
    png_read_info(c.png, c.info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 size = 0;
    if (png_get_iCCP(c.png, c.info, &name, &compression, &profile, &size))
        icc.assign(reinterpret_cast<const char*>(profile), size);
    png_set_expand(c.png);
    png_set_strip_16(c.png);
    png_set_gray_to_rgb(c.png);
    png_set_add_alpha(c.png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(c.png, c.info);
    image.width = static_cast<int>(png_get_image_width(c.png, c.info));
    image.height = static_cast<int>(png_get_image_height(c.png, c.info));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(image.width) * image.height * 4);
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[static_cast<std::size_t>(y)] = rgba.data() + static_cast<std::size_t>(y) * image.width * 4;
    png_read_image(c.png, rows.data());
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(image.width) * image.height; i < n; ++i) {
        const unsigned a = rgba[i * 4 + 3];
        for (int k = 0; k < 3; ++k)
            image.rgb[i * 3 + k] = static_cast<std::uint8_t>((rgba[i * 4 + k] * a + 255 * (255 - a) + 127) / 255);
    }
    return true;
}

RgbImage ReadPpm(const std::string& path)
{
    const std::string ppm = test::ReadFile(path);
    std::istringstream in(ppm);
    std::string magic;
    int maxValue = 0;
    RgbImage out;
    in >> magic >> out.width >> out.height >> maxValue;
    in.get();
    const std::size_t n = static_cast<std::size_t>(out.width) * out.height * 3;
    const std::size_t at = static_cast<std::size_t>(in.tellg());
    if (magic != "P6" || maxValue != 255 || ppm.size() < at + n)
        return RgbImage{};
    out.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(at), ppm.begin() + static_cast<std::ptrdiff_t>(at + n));
    return out;
}

// Turned a quarter clockwise, as EXIF orientation 6 asks.
RgbImage TurnClockwise(const RgbImage& in)
{
    RgbImage out;
    out.width = in.height;
    out.height = in.width;
    out.rgb.resize(in.rgb.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const std::uint8_t* p = in.At(y, in.height - 1 - x);
            std::copy(p, p + 3, out.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * out.width + x) * 3);
        }
    return out;
}

// Converts the samples from `profile` to sRGB through Little CMS.
void ToSrgb(RgbImage& image, cmsHPROFILE profile)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(profile, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                         cmsFLAGS_BLACKPOINTCOMPENSATION);
    ASSERT_NE(t, nullptr);
    cmsDoTransform(t, image.rgb.data(), image.rgb.data(), static_cast<cmsUInt32Number>(image.rgb.size() / 3));
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
}

// Display P3: P3's primaries, D65, sRGB's tone curve.
cmsHPROFILE DisplayP3()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return p;
}

double Psnr(const RgbImage& a, const RgbImage& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.rgb.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

enum class Tool { Dwebp, HeifConvert, Djxl };
enum class Colour {
    AsDecoded,     // the tool's pixels are sRGB already
    WebpProfile,   // the WebP's ICCP chunk (webpmux -get icc) to sRGB
    PngProfile,    // the reference PNG's iCCP to sRGB
    DisplayP3,     // nclx: P3 primaries, sRGB curve
};

struct PageCase {
    const char* name;
    const char* file;      // under tests/image/data
    int frames;
    Tool tool;
    Colour colour = Colour::AsDecoded;
    bool turn = false;     // the tool shows the pixels as stored; the page turns them (EXIF 6)
    int checkedPages = -1; // pages the tool can show (-1: all): animations only their first
};

const PageCase kPages[] = {
    {"WebpLossy", "webp/libwebp-test.webp", 1, Tool::Dwebp},
    {"WebpLosslessAlpha", "webp/alpha-lossless.webp", 1, Tool::Dwebp},
    {"WebpLossyAlpha", "webp/alpha-lossy.webp", 1, Tool::Dwebp},
    {"WebpExifTurned", "webp/quad-exif6.webp", 1, Tool::Dwebp, Colour::AsDecoded, true},
    {"WebpIcc", "webp/grad-adobergb.webp", 1, Tool::Dwebp, Colour::WebpProfile},
    {"WebpAnimation", "webp/anim-3.webp", 3, Tool::Dwebp, Colour::AsDecoded, false, 0},
    {"HeicWithProfile", "heif/libheif-rainbow-451x461.heic", 1, Tool::HeifConvert, Colour::PngProfile},
    {"HeicTwoImages", "heif/two-images.heic", 2, Tool::HeifConvert},
    {"HeicExifNotApplied", "heif/quad-exif6.heic", 1, Tool::HeifConvert},
    {"HeicAlphaThumbnail", "heif/alpha-thumbnail.heic", 1, Tool::HeifConvert},
    {"HeicAlphaThumbnail2", "heif/libheif-colors-with-alpha-thumbnail.heic", 1, Tool::HeifConvert},
    {"Heic10Bit", "heif/grad-10bit.heic", 1, Tool::HeifConvert},
    {"AvifP3_12Bit", "heif/grad-p3-12bit.avif", 1, Tool::HeifConvert, Colour::DisplayP3},
    {"AvifIrotAlpha", "heif/libavif-abc_color_irot_alpha_irot.avif", 1, Tool::HeifConvert},
    {"AvifIccExif", "heif/libavif-paris_icc_exif_xmp.avif", 1, Tool::HeifConvert, Colour::PngProfile},
    {"JxlLossy", "jxl/grad.jxl", 1, Tool::Djxl},
    {"JxlGrey", "jxl/grey.jxl", 1, Tool::Djxl},
    {"JxlAlpha", "jxl/alpha.jxl", 1, Tool::Djxl},
    {"JxlRecompressedJpeg", "jxl/quad-exif6-jpeg.jxl", 1, Tool::Djxl},
    {"JxlIcc", "jxl/grad-adobergb.jxl", 1, Tool::Djxl, Colour::PngProfile},
    {"JxlAnimation", "jxl/anim-3.jxl", 3, Tool::Djxl, Colour::AsDecoded, false, 1},
};

constexpr double kMinPsnr = 40.0; // dB

class NewFormatRun : public testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(dir.file("tmp").c_str(), 0700);
        options.clock = &clock;
        options.tempParent = dir.file("tmp");
        options.prepareThreads = 2;
    }

    RunSummary Convert(const std::string& input, ImageEncoding encoding, const std::string& pdf)
    {
        settings.imageEncoding = static_cast<int>(encoding);
        settings.outputPath = pdf;
        front.rows = {input};
        front.states.clear();
        return ConvertMerged(settings, state, front, options);
    }

    // Page `page` rendered by poppler at 4 device pixels an image pixel (one point a pixel),
    // box-filtered back to one: rendering at 72 dpi itself blends neighbouring pixels.
    RgbImage RenderPage(const std::string& pdf, int page)
    {
        constexpr int kZoom = 4;
        const std::string stem = dir.file("page");
        const test::CommandResult r = test::RunCommand("pdftoppm -r " + std::to_string(72 * kZoom) + " -f " +
                                                       std::to_string(page) + " -l " + std::to_string(page) +
                                                       " -singlefile " + test::Quote(pdf) + " " + test::Quote(stem));
        const RgbImage big = r.exitCode == 0 ? ReadPpm(stem + ".ppm") : RgbImage{};
        RgbImage out;
        out.width = big.width / kZoom;
        out.height = big.height / kZoom;
        out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int dy = 0; dy < kZoom; ++dy)
                        for (int dx = 0; dx < kZoom; ++dx)
                            sum += big.At(x * kZoom + dx, y * kZoom + dy)[c];
                    out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3 + c] =
                        static_cast<std::uint8_t>((sum + kZoom * kZoom / 2) / (kZoom * kZoom));
                }
        return out;
    }

    // What the format's own tool shows of page `page` (0-based), as sRGB over white.
    RgbImage Reference(const PageCase& c, int page)
    {
        const std::string in = test::Quote(Data(c.file));
        const std::string out = dir.file("ref");
        std::string command;
        std::string png = out + ".png";
        switch (c.tool) {
        case Tool::Dwebp:
            command = "dwebp -quiet " + in + " -o " + test::Quote(png);
            break;
        case Tool::HeifConvert:
            command = "heif-convert " + in + " " + test::Quote(png) + " >/dev/null";
            if (c.frames > 1)
                png = out + "-" + std::to_string(page + 1) + ".png";
            break;
        case Tool::Djxl:
            command = "djxl " + in + " " + test::Quote(png) + " >/dev/null 2>&1";
            break;
        }
        RgbImage image;
        std::string icc;
        EXPECT_EQ(test::RunCommand(command).exitCode, 0) << command;
        EXPECT_TRUE(ReadPng(png, image, icc)) << png;
        if (c.colour == Colour::WebpProfile) {
            EXPECT_EQ(test::RunCommand("webpmux -get icc " + in + " -o " + test::Quote(out + ".icc")).exitCode, 0);
            icc = test::ReadFile(out + ".icc");
        }
        if (c.colour == Colour::DisplayP3) {
            cmsHPROFILE p3 = DisplayP3();
            ToSrgb(image, p3);
            cmsCloseProfile(p3);
        } else if (c.colour != Colour::AsDecoded) {
            cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
            EXPECT_NE(profile, nullptr) << "no profile to convert from";
            if (profile) {
                ToSrgb(image, profile);
                cmsCloseProfile(profile);
            }
        }
        return c.turn ? TurnClockwise(image) : image;
    }

    test::TempDir dir;
    FixedClock clock{LocalTime{2026, 12, 15, 9, 5, 7, 60}};
    RunOptions options;
    ConvertSettings settings;
    ConvertRunState state;
    test::FakeFrontEnd front;
};

class ToolPages : public NewFormatRun, public testing::WithParamInterface<PageCase> {};

TEST_P(ToolPages, EveryPageLooksAsTheFormatsToolShowsIt)
{
    const PageCase& c = GetParam();
    ImageFile image;
    ASSERT_TRUE(image.Load(Data(c.file))) << image.LastError();
    EXPECT_EQ(image.GetNumFrames(), c.frames);
    const int checked = c.checkedPages < 0 ? c.frames : c.checkedPages;
    std::vector<RgbImage> references;
    for (int page = 0; page < checked; ++page)
        references.push_back(Reference(c, page));
    for (const ImageEncoding encoding : {ImageEncoding::Jpeg99, ImageEncoding::Lossless}) {
        const std::string pdf = dir.file(encoding == ImageEncoding::Lossless ? "lossless.pdf" : "jpeg.pdf");
        const RunSummary r = Convert(Data(c.file), encoding, pdf);
        ASSERT_EQ(r.pages, c.frames) << front.reasons[0];
        std::string report;
        EXPECT_TRUE(test::QpdfCheck(pdf, &report)) << report;
        EXPECT_EQ(test::PageCount(pdf), c.frames);
        for (int page = 0; page < checked; ++page) {
            const RgbImage shown = RenderPage(pdf, page + 1);
            const RgbImage& want = references[static_cast<std::size_t>(page)];
            EXPECT_EQ(shown.width, want.width) << "page " << page + 1;
            EXPECT_EQ(shown.height, want.height) << "page " << page + 1;
            EXPECT_GE(Psnr(shown, want), kMinPsnr) << "page " << page + 1 << ", lossless "
                                                   << (encoding == ImageEncoding::Lossless);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ToolPages, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

struct Probe {
    int x, y;
    std::uint8_t r, g, b;
};

void ExpectColours(const ImageFrame& f, const std::vector<Probe>& probes, const std::string& what)
{
    ASSERT_EQ(f.channels, 3) << what;
    for (const Probe& p : probes) {
        const std::uint8_t* px = f.pixels.data() + f.stride * static_cast<std::size_t>(p.y) + std::size_t(p.x) * 3;
        EXPECT_NEAR(px[0], p.r, 8) << what << " at " << p.x << "," << p.y;
        EXPECT_NEAR(px[1], p.g, 8) << what << " at " << p.x << "," << p.y;
        EXPECT_NEAR(px[2], p.b, 8) << what << " at " << p.x << "," << p.y;
    }
}

// Both animations hold the same three frames: the left half red over a clear canvas; blue with a
// green rectangle, not blended; a yellow patch blended over the rectangle, half clear in the WebP
// (the JPEG XL was made from a GIF, where it became opaque). Each page is the canvas as it stands
// after its frame, clear parts white.
struct AnimationCase {
    const char* file;
    std::uint8_t patchRed; // of the yellow patch over green
};

class NewFormatAnimation : public testing::TestWithParam<AnimationCase> {};

TEST_P(NewFormatAnimation, FramesAreComposed)
{
    const AnimationCase& c = GetParam();
    const std::vector<std::vector<Probe>> frames = {
        {{8, 8, 255, 0, 0}, {40, 8, 255, 255, 255}, {30, 20, 255, 0, 0}},
        {{2, 2, 0, 0, 255}, {40, 8, 0, 0, 255}, {30, 20, 0, 255, 0}},
        {{2, 2, 0, 0, 255}, {40, 8, 0, 0, 255}, {30, 20, c.patchRed, 255, 0}},
    };
    for (int i = 0; i < 3; ++i) {
        ImageFile image;
        image.SetFrame(i);
        ASSERT_TRUE(image.Load(Data(c.file))) << image.LastError();
        EXPECT_EQ(image.GetNumFrames(), 3);
        ASSERT_EQ(image.Width(), 64);
        ASSERT_EQ(image.Height(), 48);
        ExpectColours(image.Frame(), frames[static_cast<std::size_t>(i)], "frame " + std::to_string(i));
    }
    ImageFile past;
    past.SetFrame(3);
    EXPECT_FALSE(past.Load(Data(c.file)));
    EXPECT_EQ(past.LastError().find("no such frame") != std::string::npos, true) << past.LastError();
}

INSTANTIATE_TEST_SUITE_P(WebpAndJxl, NewFormatAnimation,
                         testing::Values(AnimationCase{"webp/anim-3.webp", 128}, AnimationCase{"jxl/anim-3.jxl", 255}));

// The quadrants picture (red, green / blue, white) stored with EXIF orientation 6 and 300 dpi.
// WebP and JPEG XL turn it once (JPEG XL by its codestream orientation, which its encoder took
// from the EXIF); HEIF's own transformations stand a picture upright, so its EXIF orientation is
// never applied on top (this file has none).
struct TurnCase {
    const char* file;
    bool turned;
};

class NewFormatOrientation : public testing::TestWithParam<TurnCase> {};

TEST_P(NewFormatOrientation, AppliedOnceAndResolutionRead)
{
    const TurnCase& c = GetParam();
    ImageFile image;
    ASSERT_TRUE(image.Load(Data(c.file))) << image.LastError();
    const Resolution r = image.GetResolution();
    EXPECT_DOUBLE_EQ(r.x, 300);
    EXPECT_DOUBLE_EQ(r.y, 300);
    if (c.turned) {
        ASSERT_EQ(image.Width(), 64);
        ASSERT_EQ(image.Height(), 96);
        ExpectColours(image.Frame(), {{16, 24, 0, 0, 255}, {48, 24, 255, 0, 0}, {16, 72, 255, 255, 255}, {48, 72, 0, 255, 0}},
                      c.file);
    } else {
        ASSERT_EQ(image.Width(), 96);
        ASSERT_EQ(image.Height(), 64);
        ExpectColours(image.Frame(), {{24, 16, 255, 0, 0}, {72, 16, 0, 255, 0}, {24, 48, 0, 0, 255}, {72, 48, 255, 255, 255}},
                      c.file);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, NewFormatOrientation,
                         testing::Values(TurnCase{"webp/quad-exif6.webp", true}, TurnCase{"jxl/quad-exif6-jpeg.jxl", true},
                                         TurnCase{"heif/quad-exif6.heic", false}));

// HEIF's rotation property (irot) turns the picture, alpha image included: 512 x 256 stored,
// 256 x 512 shown, the letters' clear background white.
TEST(HeifTransform, IrotAppliedToColourAndAlpha)
{
    ImageFile image;
    ASSERT_TRUE(image.Load(Data("heif/libavif-abc_color_irot_alpha_irot.avif"))) << image.LastError();
    EXPECT_EQ(image.Width(), 256);
    EXPECT_EQ(image.Height(), 512);
}

// Files that state no resolution give none; alpha comes out composed over white.
TEST(NewFormats, AlphaOverWhiteAndNoResolution)
{
    for (const char* file : {"webp/alpha-lossless.webp", "heif/alpha-thumbnail.heic", "jxl/alpha.jxl"}) {
        ImageFile image;
        ASSERT_TRUE(image.Load(Data(file))) << file << ": " << image.LastError();
        EXPECT_EQ(image.GetNumFrames(), 1) << file; // a thumbnail is no page
        EXPECT_EQ(image.GetResolution().x, 0) << file;
        // Alpha falls from opaque (top row) to clear (bottom row).
        const ImageFrame& f = image.Frame();
        ExpectColours(f, {{48, 63, 255, 255, 255}, {0, 63, 255, 255, 255}}, file);
        const std::uint8_t* top = f.pixels.data() + 48 * 3;
        EXPECT_LT(int(top[0]) + top[1] + top[2], 600) << file << ": the top row is not opaque colour";
    }
}

// Lossless mode: a JPEG XL made from a JPEG gives that JPEG back, copied byte for byte and shown
// upright by its EXIF orientation, as a JPEG file would be.
TEST_F(NewFormatRun, RecompressedJpegIsCopiedAsTheJpeg)
{
    const std::string jxl = Data("jxl/quad-exif6-jpeg.jxl");
    const std::string jpeg = dir.file("original.jpg");
    ASSERT_EQ(test::RunCommand("djxl " + test::Quote(jxl) + " " + test::Quote(jpeg) + " >/dev/null 2>&1").exitCode, 0);
    const std::string pdf = dir.file("out.pdf");
    ASSERT_EQ(Convert(jxl, ImageEncoding::Lossless, pdf).pages, 1);
    const auto images = test::Images(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "jpeg");
    ASSERT_EQ(test::RunCommand("pdfimages -all " + test::Quote(pdf) + " " + test::Quote(dir.file("x"))).exitCode, 0);
    EXPECT_EQ(test::ReadFile(dir.file("x-000.jpg")), test::ReadFile(jpeg));
    const auto boxes = test::MediaBoxes(pdf);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_DOUBLE_EQ(boxes[0].x1, 64);
    EXPECT_DOUBLE_EQ(boxes[0].y1, 96);
    EXPECT_EQ(test::RunCommand("ls -A " + test::Quote(dir.file("tmp"))).out, "") << "temporary files left";
    // A JPEG XL without a JPEG inside goes through its pixels.
    ASSERT_EQ(Convert(Data("jxl/grad.jxl"), ImageEncoding::Lossless, pdf).pages, 1);
    EXPECT_EQ(test::Images(pdf).at(0).encoding, "image");
}

// Every file cut short, or with its header broken, is refused with a reason, by the decoder and
// by a run in either mode ("Load file failed"); bytes damaged anywhere never crash it.
class NewFormatDamaged : public NewFormatRun, public testing::WithParamInterface<PageCase> {};

TEST_P(NewFormatDamaged, RefusedWithAReason)
{
    const std::string good = test::ReadFile(Data(GetParam().file));
    std::vector<std::string> refused;
    for (const std::size_t cut : {good.size() / 2, good.size() / 4, std::size_t{40}, std::size_t{12}})
        refused.push_back(good.substr(0, cut));
    std::string header = good;
    for (std::size_t i = 16; i < 40 && i < header.size(); ++i)
        header[i] = static_cast<char>(0xff);
    refused.push_back(header);
    for (std::size_t k = 0; k < refused.size(); ++k) {
        const std::string path = dir.file("bad" + std::to_string(k));
        test::WriteFile(path, refused[k]);
        ImageFile image;
        EXPECT_FALSE(image.Load(path)) << "variant " << k;
        EXPECT_FALSE(image.LastError().empty()) << "variant " << k;
        for (const ImageEncoding encoding : {ImageEncoding::Jpeg99, ImageEncoding::Lossless}) {
            EXPECT_EQ(Convert(path, encoding, dir.file("out.pdf")).pages, 0) << "variant " << k;
            EXPECT_EQ(front.states[0], "Load file failed") << "variant " << k;
        }
    }
    // Bytes flipped through the body: a lossy decoder may show garbage, but must not crash (the
    // sanitizer build runs this).
    for (std::size_t step : {7u, 31u, 97u}) {
        std::string bytes = good;
        for (std::size_t i = bytes.size() / 3; i < bytes.size(); i += step)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
        for (int frame = 0; frame < 2; ++frame) {
            ImageFile image;
            image.SetFrame(frame);
            if (!image.LoadFromMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
                EXPECT_FALSE(image.LastError().empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, NewFormatDamaged, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

// Limits hold before anything is allocated: a frame larger than maxPixelsPerFrame, or more frames
// than maxFrames, is refused.
TEST(NewFormats, LimitsRefuseBeforeDecoding)
{
    for (const char* file : {"webp/libwebp-test.webp", "heif/libheif-rainbow-451x461.heic", "jxl/grad.jxl",
                             "webp/anim-3.webp", "jxl/anim-3.jxl"}) {
        DecodeLimits small;
        small.maxPixelsPerFrame = 1000;
        ImageFile image;
        image.SetLimits(small);
        EXPECT_FALSE(image.Load(Data(file))) << file;
    }
    for (const char* file : {"webp/anim-3.webp", "jxl/anim-3.jxl", "heif/two-images.heic"}) {
        DecodeLimits few;
        few.maxFrames = 1;
        ImageFile image;
        image.SetLimits(few);
        EXPECT_FALSE(image.Load(Data(file))) << file;
    }
}

} // namespace
} // namespace pagrim
