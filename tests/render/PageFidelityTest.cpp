// Each page looks like its source: the PDF a run makes is rendered (pdftoppm at four times the
// image's resolution, box-filtered back to one pixel per image pixel; in the lossless mode, whose
// pages keep profiles, soft masks and 16-bit samples, also MuPDF and Ghostscript) and compared
// with what the source holds, as PSNR over the RGB samples. A colour fault (colour halved at
// sharp edges, a wrong colour space, an ignored profile) shows as a number.
//  - Sources built here: the expected pixels come from how each file was made, or from an
//    independent conversion (libtiff's L*a*b* decoding, Little CMS for profiles), never from
//    the decoder under test.
//  - Every file of the shared corpus the decoder reads: page 1 against the decoder's pixels of
//    frame 0 (for a JPEG source, what its decoder gives). A file it refuses is refused by the
//    lossless mode too.

#include "convert/ConversionRun.h"
#include "image/ImageFile.h"
#include "image/jpeg/JpegCopy.h"
#include "support/FakeFrontEnd.h"
#include "support/PdfInspect.h"
#include "support/SyntheticImages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace pagrim {
namespace {

using test::Bytes;
using test::Colour;

struct RgbImage {
    int width = 0;
    int height = 0;
    Bytes rgb; // 3 bytes a pixel, rows top to bottom
};

constexpr int kZoom = 4;           // device pixels per image pixel, each way
constexpr int kMaxCompared = 256;  // larger pictures are compared over a centred square
constexpr double kMinPsnr = 40.0;  // dB

struct Crop {
    int x = 0, y = 0, width = 0, height = 0;
};

Crop CentredCrop(int width, int height)
{
    Crop c;
    c.width = std::min(width, kMaxCompared);
    c.height = std::min(height, kMaxCompared);
    c.x = (width - c.width) / 2;
    c.y = (height - c.height) / 2;
    return c;
}

// Who renders the page: poppler, MuPDF or Ghostscript.
enum class Reader { Poppler, MuPdf, Ghostscript };

const char* ReaderName(Reader r)
{
    return r == Reader::Poppler ? "poppler" : r == Reader::MuPdf ? "mupdf" : "ghostscript";
}

// Whether MuPDF's tools here manage colour (Debian's are built without ICC support and say so).
bool MuPdfHasIcc()
{
    static const bool has = [] {
        const test::CommandResult r = test::RunCommand("mutool draw -q -o /dev/null -F ppm /dev/null 2>&1");
        return r.out.find("ICC support is not available") == std::string::npos;
    }();
    return has;
}

// A merged PDF of `source` as a run with the default settings makes it (72 dpi: one point per
// image pixel, the page the image's size), or with the lossless mode.
std::string ConvertToPdf(const std::string& source, const test::TempDir& dir, bool lossless = false)
{
    ConvertSettings settings;
    ConvertRunState state;
    test::FakeFrontEnd front;
    front.rows = {source};
    RunOptions options;
    options.tempParent = dir.path();
    settings.outputPath = dir.file("out.pdf");
    if (lossless)
        settings.imageEncoding = static_cast<int>(ImageEncoding::Lossless);
    const RunSummary summary = ConvertMerged(settings, state, front, options);
    EXPECT_EQ(summary.failed, 0) << source;
    EXPECT_GE(summary.pages, 1) << source;
    return settings.outputPath;
}

// What a run of `source` alone comes to, in the default or the lossless mode.
RunSummary ConvertSummary(const std::string& source, bool lossless)
{
    test::TempDir dir;
    ConvertSettings settings;
    ConvertRunState state;
    test::FakeFrontEnd front;
    front.rows = {source};
    RunOptions options;
    options.tempParent = dir.path();
    settings.outputPath = dir.file("out.pdf");
    if (lossless)
        settings.imageEncoding = static_cast<int>(ImageEncoding::Lossless);
    return ConvertMerged(settings, state, front, options);
}

// Page 1 rendered by `reader` at kZoom device pixels an image pixel, box-filtered back to one
// pixel an image pixel over `crop`.
RgbImage RenderCrop(const std::string& pdf, const Crop& crop, const test::TempDir& dir,
                    Reader reader = Reader::Poppler, int zoom = kZoom)
{
    const std::string prefix = dir.file("page");
    const std::string ppmPath = prefix + ".ppm";
    const std::string dpi = std::to_string(72 * zoom);
    std::string command;
    // Poppler renders the crop alone; the others render the page, cropped here.
    bool cropped = false;
    switch (reader) {
    case Reader::Poppler:
        command = "pdftoppm -r " + dpi + " -f 1 -l 1 -singlefile -x " + std::to_string(crop.x * zoom) +
                  " -y " + std::to_string(crop.y * zoom) + " -W " + std::to_string(crop.width * zoom) +
                  " -H " + std::to_string(crop.height * zoom) + " " + test::Quote(pdf) + " " +
                  test::Quote(prefix);
        cropped = true;
        break;
    case Reader::MuPdf:
        command = "mutool draw -q -r " + dpi + " -c rgb -o " + test::Quote(ppmPath) + " " + test::Quote(pdf) + " 1";
        break;
    case Reader::Ghostscript:
        command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" + dpi +
                  " -dFirstPage=1 -dLastPage=1 -dInterpolateControl=0 -o " + test::Quote(ppmPath) + " " +
                  test::Quote(pdf);
        break;
    }
    const test::CommandResult r = test::RunCommand(command + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << ReaderName(reader) << ": " << r.out;
    const test::PpmImage ppm = test::ReadPpm(ppmPath);
    const int w = ppm.width, h = ppm.height;
    RgbImage out;
    const int x0 = cropped ? 0 : crop.x * zoom;
    const int y0 = cropped ? 0 : crop.y * zoom;
    if (w < x0 + crop.width * zoom || h < y0 + crop.height * zoom) {
        ADD_FAILURE() << ReaderName(reader) << " gave " << w << "x" << h;
        return out;
    }
    const std::uint8_t* px = ppm.rgb.data();
    out.width = crop.width;
    out.height = crop.height;
    out.rgb.assign(std::size_t(out.width) * out.height * 3, 0);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0;
                for (int dy = 0; dy < zoom; ++dy)
                    for (int dx = 0; dx < zoom; ++dx)
                        sum += px[(std::size_t(y0 + y * zoom + dy) * w + x0 + x * zoom + dx) * 3 + c];
                out.rgb[(std::size_t(y) * out.width + x) * 3 + c] =
                    static_cast<std::uint8_t>((sum + zoom * zoom / 2) / (zoom * zoom));
            }
    return out;
}

// PSNR in dB of `page` (a crop) against the same crop of `source`; 99 when they are equal.
double Psnr(const RgbImage& source, const RgbImage& page, const Crop& crop)
{
    double sum = 0;
    for (int y = 0; y < crop.height; ++y)
        for (int x = 0; x < crop.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(source.rgb[(std::size_t(crop.y + y) * source.width + crop.x + x) * 3 + c])
                    - page.rgb[(std::size_t(y) * page.width + x) * 3 + c];
                sum += d * d;
            }
    const double mse = sum / (3.0 * crop.width * crop.height);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// What a reader's rendering of a run's page 1 gives against the expected picture: its PSNR and
// the least that is acceptable for that page, or why the reader cannot be asked.
struct PageScore {
    double psnr = 0;
    double minimum = kMinPsnr;
    std::string skip; // not empty: the reader cannot show this page as it is meant
};

// Where the readers themselves differ, the bar is lower, for reasons of theirs:
//  - DeviceCMYK (a copied CMYK JPEG, a CMYK TIFF page, without a profile) has no defined RGB
//    appearance; poppler, MuPDF and Ghostscript each convert it their own way (17 to 32 dB
//    apart on the corpus: MuPDF on libtiff's heavily inked CMYK flowers is the farthest).
//  - poppler draws an image turned by its matrix (a copied JPEG with an EXIF rotation) through
//    a resampling path: about 30 dB where MuPDF and Ghostscript show it exactly.
// And MuPDF smooths a JPEG 2000 image it enlarges (34 dB at four times), so it is read at one
// device pixel an image pixel there, where it shows OpenJPEG's pixels exactly.
constexpr double kDeviceCmykPsnr = 16.0;
constexpr double kPopplerTurnedPsnr = 28.0;

// Whether `path` is a JPEG that a lossless page turns by its matrix (an EXIF orientation).
bool Turned(const std::string& path)
{
    ImageStream stream;
    return image::ReadJpegForCopy(path, DecodeLimits{}, stream) == image::JpegCopy::Copy &&
           stream.orientation != 1;
}

PageScore PageScoreOf(const std::string& path, const RgbImage& expected, bool lossless = false,
                      Reader reader = Reader::Poppler)
{
    test::TempDir dir;
    const std::string pdf = ConvertToPdf(path, dir, lossless);
    PageScore score;
    int zoom = kZoom;
    const auto images = test::Images(pdf);
    if (!images.empty()) {
        if (images[0].color == "cmyk")
            score.minimum = kDeviceCmykPsnr;
        if (reader == Reader::Poppler && Turned(path))
            score.minimum = kPopplerTurnedPsnr;
        if (reader == Reader::MuPdf && images[0].encoding == "jpx")
            zoom = 1;
        if (reader == Reader::MuPdf && images[0].color == "icc" && !MuPdfHasIcc())
            score.skip = "this MuPDF is built without ICC support and shows the profile's samples as device colour";
    }
    if (!score.skip.empty())
        return score;
    const Crop crop = CentredCrop(expected.width, expected.height);
    const RgbImage page = RenderCrop(pdf, crop, dir, reader, zoom);
    if (!page.rgb.empty())
        score.psnr = Psnr(expected, page, crop);
    return score;
}

// PSNR of page 1 of the run's PDF of `path` against `expected`, as poppler shows it.
double PagePsnr(const std::string& path, const RgbImage& expected)
{
    return PageScoreOf(path, expected).psnr;
}

RgbImage FromFrame(const ImageFrame& f)
{
    RgbImage out;
    out.width = f.width;
    out.height = f.height;
    out.rgb.resize(std::size_t(f.width) * f.height * 3);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.rgb[(std::size_t(y) * f.width + x) * 3 + c] =
                    f.pixels[std::size_t(y) * f.stride + std::size_t(x) * f.channels + (f.channels == 1 ? 0 : c)];
    return out;
}

RgbImage FromIndices(int width, int height, const Bytes& indices, const std::vector<Colour>& palette)
{
    RgbImage out{width, height, {}};
    for (std::uint8_t i : indices)
        out.rgb.insert(out.rgb.end(), {palette[i].r, palette[i].g, palette[i].b});
    return out;
}

// --- pictures ---------------------------------------------------------------------------------

const std::vector<Colour> kFour = {{230, 25, 40}, {20, 170, 60}, {40, 70, 230}, {250, 235, 20}};

// Pixel art: one-pixel-wide coloured lines and dots on white, the hardest case for halved colour.
Bytes LineArt(int width, int height, int colours)
{
    Bytes indices(std::size_t(width) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t& i = indices[std::size_t(y) * width + x];
            if (x % 5 == 0)
                i = 1;
            else if (y % 4 == 1)
                i = 2;
            else if ((x + y) % 7 == 3)
                i = static_cast<std::uint8_t>(3 % colours);
        }
    return indices;
}

RgbImage Smooth(int width, int height)
{
    RgbImage out{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.rgb.insert(out.rgb.end(), {std::uint8_t(40 + 170 * x / std::max(1, width - 1)),
                                           std::uint8_t(200 - 150 * y / std::max(1, height - 1)),
                                           std::uint8_t(90 + (x * y) % 60)});
    return out;
}

Bytes Grey(const RgbImage& image)
{
    Bytes g;
    for (std::size_t i = 0; i < image.rgb.size(); i += 3)
        g.push_back(image.rgb[i]);
    return g;
}

RgbImage GreyAsRgb(int width, int height, const Bytes& grey)
{
    RgbImage out{width, height, {}};
    for (std::uint8_t v : grey)
        out.rgb.insert(out.rgb.end(), {v, v, v});
    return out;
}

// --- independent conversions ----------------------------------------------------------------

// sRGB encoding of linear light.
std::uint8_t SrgbByte(double linear)
{
    linear = std::clamp(linear, 0.0, 1.0);
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(v * 255));
}

// An 8-bit CIELab TIFF through libtiff's own L*a*b* → XYZ decoding (white point D50 unless the
// file says otherwise), then XYZ (D50) → sRGB with the Bradford-adapted matrix.
RgbImage LabTiffThroughLibtiff(const std::string& path)
{
    RgbImage out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return out;
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 0, spp = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    float* white = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &white);
    float refWhite[3];
    refWhite[1] = 100.0F;
    refWhite[0] = white[0] / white[1] * refWhite[1];
    refWhite[2] = (1.0F - white[0] - white[1]) / white[1] * refWhite[1];
    TIFFDisplay display = {{{3.2410F, -1.5374F, -0.4986F}, {-0.9692F, 1.8760F, 0.0416F}, {0.0556F, -0.2040F, 1.0570F}},
                           100.0F, 100.0F, 100.0F, 255, 255, 255, 1.0F, 1.0F, 1.0F, 2.4F, 2.4F, 2.4F};
    TIFFCIELabToRGB lab;
    if (bps != 8 || spp < 3 || TIFFCIELabToRGBInit(&lab, &display, refWhite) < 0) {
        TIFFClose(tif);
        return out;
    }
    std::vector<std::uint8_t> line(TIFFScanlineSize(tif));
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    static const double kD50ToSrgb[3][3] = {{3.1338561, -1.6168667, -0.4906146},
                                            {-0.9787684, 1.9161415, 0.0334540},
                                            {0.0719453, -0.2289914, 1.4052427}};
    for (std::uint32_t y = 0; y < h; ++y) {
        TIFFReadScanline(tif, line.data(), y, 0);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = &line[std::size_t(x) * spp];
            float X, Y, Z;
            TIFFCIELabToXYZ(&lab, p[0], static_cast<std::int8_t>(p[1]), static_cast<std::int8_t>(p[2]), &X, &Y, &Z);
            const double xyz[3] = {X / 100.0, Y / 100.0, Z / 100.0};
            for (const auto& m : kD50ToSrgb)
                out.rgb.push_back(SrgbByte(m[0] * xyz[0] + m[1] * xyz[1] + m[2] * xyz[2]));
        }
    }
    TIFFClose(tif);
    return out;
}

using test::CmykProfile;
using test::LinearGreyProfile;
using test::WideGamutProfile;

// `pixels` of `format` through `profile` to sRGB (or to grey with sRGB's curve, for a grey
// profile), by Little CMS with the profile's own intent.
RgbImage ThroughProfile(const Bytes& profile, const Bytes& pixels, cmsUInt32Number format, int width, int height)
{
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    const bool grey = cmsGetColorSpace(source) == cmsSigGrayData;
    cmsHPROFILE target;
    if (grey) {
        cmsCIExyY d65;
        cmsWhitePointFromTemp(&d65, 6504);
        const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
        target = cmsCreateGrayProfile(&d65, curve);
        cmsFreeToneCurve(curve);
    } else {
        target = cmsCreate_sRGBProfile();
    }
    cmsHTRANSFORM t = cmsCreateTransform(source, format, target, grey ? TYPE_GRAY_8 : TYPE_RGB_8,
                                         cmsGetHeaderRenderingIntent(source), cmsFLAGS_BLACKPOINTCOMPENSATION);
    Bytes out(std::size_t(width) * height * (grey ? 1 : 3));
    cmsDoTransform(t, pixels.data(), out.data(), static_cast<cmsUInt32Number>(width * height));
    cmsDeleteTransform(t);
    cmsCloseProfile(target);
    cmsCloseProfile(source);
    return grey ? GreyAsRgb(width, height, out) : RgbImage{width, height, out};
}

// --- sources built here -------------------------------------------------------------------------

struct FidelityCase {
    std::string name;
    std::function<Bytes()> file;        // the source, built here
    std::function<RgbImage()> expected;
    std::string corpusFile = {};        // or a file of the shared corpus instead
};


Bytes Interleave(const RgbImage& image) { return image.rgb; }

// An opacity for each pixel: opaque, clear and everything between across the picture.
std::uint8_t AlphaAt(std::size_t pixel, int width)
{
    const int x = static_cast<int>(pixel % static_cast<std::size_t>(width));
    return static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
}

// RGBA rows of `image` with AlphaAt's opacities.
Bytes WithAlpha(const RgbImage& image)
{
    Bytes rgba;
    for (std::size_t i = 0; i * 3 < image.rgb.size(); ++i)
        rgba.insert(rgba.end(), {image.rgb[3 * i], image.rgb[3 * i + 1], image.rgb[3 * i + 2], AlphaAt(i, image.width)});
    return rgba;
}

// `image` with AlphaAt's opacities, composed over white: what the page shows.
RgbImage OverWhite(const RgbImage& image)
{
    RgbImage out = image;
    for (std::size_t i = 0; i < out.rgb.size(); ++i) {
        const double a = AlphaAt(i / 3, image.width) / 255.0;
        out.rgb[i] = static_cast<std::uint8_t>(std::lround(image.rgb[i] * a + 255.0 * (1.0 - a)));
    }
    return out;
}

// 16-bit big-endian samples whose top byte is the 8-bit one and whose low byte varies.
Bytes Sixteen(const Bytes& samples)
{
    Bytes out;
    for (std::size_t i = 0; i < samples.size(); ++i)
        out.insert(out.end(), {samples[i], static_cast<std::uint8_t>((i * 37) & 0x7F)});
    return out;
}

std::vector<FidelityCase> Cases()
{
    const Bytes gif4 = {0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2};
    const Bytes art = LineArt(40, 24, 4);
    std::vector<Colour> artPalette = {{255, 255, 255}, kFour[0], kFour[2], kFour[1]};
    const RgbImage smooth = Smooth(48, 32);
    const Bytes jp2 = LineArt(24, 16, 4);
    const RgbImage cmykSource = Smooth(32, 24);
    Bytes cmyk;
    for (std::size_t i = 0; i < cmykSource.rgb.size(); i += 3)
        cmyk.insert(cmyk.end(), {cmykSource.rgb[i], cmykSource.rgb[i + 1], cmykSource.rgb[i + 2],
                                 std::uint8_t(255 - (i / 3) % 97)});
    const std::string lab = std::string(PAGRIM_CORPUS_DIR) + "/good/tiff/pillow-hopper.Lab.tif";

    return {
        {"gif 4x4 four colours", [=] { return test::MakeGif(4, 4, kFour, {{0, 0, 4, 4, gif4}}); },
         [=] { return FromIndices(4, 4, gif4, kFour); }},
        {"png 2x2 rgb", [] { return test::MakePng(2, 2, 8, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 240, 10}); },
         [] { return RgbImage{2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 240, 10}}; }},
        {"png palette pixel art", [=] { return test::MakePng(40, 24, 8, 3, art, artPalette); },
         [=] { return FromIndices(40, 24, art, artPalette); }},
        {"png 8-bit grey", [=] { return test::MakePng(48, 32, 8, 0, Grey(smooth)); },
         [=] { return GreyAsRgb(48, 32, Grey(smooth)); }},
        {"bmp 24-bit line art",
         [=] {
             const RgbImage rgb = FromIndices(40, 24, art, artPalette);
             Bytes bgr = rgb.rgb;
             for (std::size_t i = 0; i < bgr.size(); i += 3)
                 std::swap(bgr[i], bgr[i + 2]);
             return test::MakeBmp(40, 24, 24, bgr);
         },
         [=] { return FromIndices(40, 24, art, artPalette); }},
        {"tiff rgb",
         [=] {
             test::TiffPage page;
             page.width = 48;
             page.height = 32;
             page.samplesPerPixel = 3;
             page.photometric = 2;
             page.samples = Interleave(smooth);
             return test::MakeTiff({page});
         },
         [=] { return smooth; }},
        {"ppm line art",
         [=] {
             const RgbImage rgb = FromIndices(40, 24, art, artPalette);
             const std::string head = "P6 40 24 255\n";
             Bytes b(head.begin(), head.end());
             b.insert(b.end(), rgb.rgb.begin(), rgb.rgb.end());
             return b;
         },
         [=] { return FromIndices(40, 24, art, artPalette); }},
        {"jp2 palette", [=] { return test::MakeJp2WithPalette(24, 16, jp2, kFour); },
         [=] { return FromIndices(24, 16, jp2, kFour); }},
        {"j2k rgb", [=] { return test::MakeJ2k(48, 32, 3, smooth.rgb); }, [=] { return smooth; }},
        {"jpeg rgb 4:4:4", [=] { return test::MakeJpeg(48, 32, 3, smooth.rgb); }, [=] { return smooth; }},
        {"tiff CIE L*a*b* against libtiff's decoding", nullptr, [=] { return LabTiffThroughLibtiff(lab); }, lab},
        {"png wide-gamut profile",
         [=] { return test::WithPngIccProfile(test::MakePng(48, 32, 8, 2, smooth.rgb), WideGamutProfile()); },
         [=] { return ThroughProfile(WideGamutProfile(), smooth.rgb, TYPE_RGB_8, 48, 32); }},
        {"png grey with a linear-light profile",
         [=] { return test::WithPngIccProfile(test::MakePng(48, 32, 8, 0, Grey(smooth)), LinearGreyProfile()); },
         [=] { return ThroughProfile(LinearGreyProfile(), Grey(smooth), TYPE_GRAY_8, 48, 32); }},
        {"jpeg wide-gamut profile",
         [=] { return test::WithJpegIccProfile(test::MakeJpeg(48, 32, 3, smooth.rgb), WideGamutProfile()); },
         [=] { return ThroughProfile(WideGamutProfile(), smooth.rgb, TYPE_RGB_8, 48, 32); }},
        {"png rgba transparency", [=] { return test::MakePng(48, 32, 8, 6, WithAlpha(smooth)); },
         [=] { return OverWhite(smooth); }},
        {"png grey and alpha",
         [=] {
             Bytes ga;
             const Bytes g = Grey(smooth);
             for (std::size_t i = 0; i < g.size(); ++i)
                 ga.insert(ga.end(), {g[i], AlphaAt(i, 48)});
             return test::MakePng(48, 32, 8, 4, ga);
         },
         [=] { return OverWhite(GreyAsRgb(48, 32, Grey(smooth))); }},
        {"png palette with transparent entries",
         [=] { return test::MakePng(40, 24, 8, 3, art, artPalette, Bytes{255, 0, 128}); },
         [=] {
             RgbImage shown = FromIndices(40, 24, art, artPalette);
             for (std::size_t i = 0; i < art.size(); ++i)
                 for (int c = 0; c < 3; ++c) {
                     const double a = art[i] == 1 ? 0.0 : art[i] == 2 ? 128 / 255.0 : 1.0;
                     std::uint8_t& v = shown.rgb[i * 3 + c];
                     v = static_cast<std::uint8_t>(std::lround(v * a + 255.0 * (1.0 - a)));
                 }
             return shown;
         }},
        {"png 16-bit rgb", [=] { return test::MakePng(48, 32, 16, 2, Sixteen(smooth.rgb)); }, [=] { return smooth; }},
        {"png 16-bit rgba", [=] { return test::MakePng(48, 32, 16, 6, Sixteen(WithAlpha(smooth))); },
         [=] { return OverWhite(smooth); }},
        {"jpeg cmyk with a profile",
         [=] { return test::WithJpegIccProfile(test::MakeCmykJpeg(32, 24, cmyk), CmykProfile()); },
         [=] { return ThroughProfile(CmykProfile(), cmyk, TYPE_CMYK_8_REV, 32, 24); }},
    };
}

// A source as a run makes it: the default mode, read by poppler; the lossless mode, whose
// pages keep profiles, transparency and 16-bit samples as the source has them, read by each
// of the three readers.
struct FidelityRun {
    FidelityCase source;
    bool lossless = false;
    Reader reader = Reader::Poppler;
};

void PrintTo(const FidelityRun& r, std::ostream* os)
{
    *os << r.source.name << (r.lossless ? " lossless " : " ") << ReaderName(r.reader);
}

std::vector<FidelityRun> Runs()
{
    std::vector<FidelityRun> runs;
    for (const FidelityCase& c : Cases()) {
        runs.push_back({c, false, Reader::Poppler});
        for (Reader r : {Reader::Poppler, Reader::MuPdf, Reader::Ghostscript})
            runs.push_back({c, true, r});
    }
    return runs;
}

class PageFidelity : public testing::TestWithParam<FidelityRun> {};

TEST_P(PageFidelity, PageMatchesItsSource)
{
    const FidelityRun& run = GetParam();
    const FidelityCase& c = run.source;
    test::TempDir dir;
    std::string path = c.corpusFile;
    if (path.empty()) {
        const Bytes bytes = c.file();
        path = dir.file("source");
        test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    }
    const RgbImage expected = c.expected();
    ASSERT_FALSE(expected.rgb.empty());
    const PageScore score = PageScoreOf(path, expected, run.lossless, run.reader);
    if (!score.skip.empty())
        GTEST_SKIP() << score.skip;
    RecordProperty("psnr_db", std::to_string(score.psnr));
    EXPECT_GE(score.psnr, score.minimum) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sources, PageFidelity, testing::ValuesIn(Runs()), [](const auto& info) {
    std::string name;
    for (char ch : info.param.source.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    if (info.param.lossless)
        name += std::string("_lossless_") + ReaderName(info.param.reader);
    return name;
});

// The L*a*b* page against the same photograph's RGB original, an independent check of the
// whole conversion (the two files were made from one picture by another program).
TEST(PageFidelityLab, LabPageIsCloseToTheRgbOriginal)
{
    const std::string corpus = PAGRIM_CORPUS_DIR;
    ImageFile original;
    ASSERT_TRUE(original.Load(corpus + "/good/pnm/pillow-hopper.ppm"));
    const double psnr = PagePsnr(corpus + "/good/tiff/pillow-hopper.Lab.tif", FromFrame(original.Frame()));
    RecordProperty("psnr_db", std::to_string(psnr));
    EXPECT_GE(psnr, 33.0);
}

// --- the shared corpus ------------------------------------------------------------------------

// Every file of the shared corpus: those expected to decode, and those expected to be refused
// (which the readers are asked about only where the decoder takes them after all).
std::vector<std::pair<std::string, bool>> CorpusFiles()
{
    std::vector<std::pair<std::string, bool>> files;
    for (const auto& cols : test::CorpusManifestRows())
        if (cols.size() >= 8 && (cols[7] == "decodes" || cols[7] == "must-reject"))
            files.emplace_back(cols[0], cols[7] == "decodes");
    return files;
}

// A corpus file in a mode, read by a reader: the default mode by poppler, the lossless mode by
// each of the three.
struct CorpusRun {
    std::string file;
    bool mustDecode = true; // the manifest expects the file to decode
    bool lossless = false;
    Reader reader = Reader::Poppler;
};

void PrintTo(const CorpusRun& r, std::ostream* os)
{
    *os << r.file << (r.lossless ? " lossless " : " ") << ReaderName(r.reader);
}

std::vector<CorpusRun> CorpusRuns()
{
    std::vector<CorpusRun> runs;
    for (const auto& [file, mustDecode] : CorpusFiles()) {
        runs.push_back({file, mustDecode, false, Reader::Poppler});
        for (Reader r : {Reader::Poppler, Reader::MuPdf, Reader::Ghostscript})
            runs.push_back({file, mustDecode, true, r});
    }
    return runs;
}

class CorpusFidelity : public testing::TestWithParam<CorpusRun> {};

TEST_P(CorpusFidelity, FirstPageMatchesTheDecodedFrame)
{
    const CorpusRun& run = GetParam();
    const std::string path = std::string(PAGRIM_CORPUS_DIR) + "/" + run.file;
    ImageFile image;
    if (!image.Load(path)) {
        ASSERT_FALSE(run.mustDecode) << image.LastError();
        if (!run.lossless || run.reader != Reader::Poppler)
            GTEST_SKIP() << "refused by the decoder";
        // One verdict: what the default mode refuses, the lossless mode refuses too (a copied
        // stream is never taken on its header alone).
        const RunSummary refused = ConvertSummary(path, false);
        const RunSummary lossless = ConvertSummary(path, true);
        EXPECT_EQ(lossless.pages, refused.pages);
        EXPECT_EQ(lossless.failed, refused.failed);
        return;
    }
    const PageScore score = PageScoreOf(path, FromFrame(image.Frame()), run.lossless, run.reader);
    if (!score.skip.empty())
        GTEST_SKIP() << score.skip;
    RecordProperty("psnr_db", std::to_string(score.psnr));
    EXPECT_GE(score.psnr, score.minimum);
}

INSTANTIATE_TEST_SUITE_P(Manifest, CorpusFidelity, testing::ValuesIn(CorpusRuns()), [](const auto& info) {
    std::string name;
    for (char ch : info.param.file)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    if (info.param.lossless)
        name += std::string("_lossless_") + ReaderName(info.param.reader);
    return name;
});

// ---- --pdfa changes the file, not the page --------------------------------------------------

struct ArchiveRun {
    std::string name;
    std::string file; // in the shared corpus, or "" for a generated JPEG
    bool lossless = false;
    Reader reader = Reader::Poppler;
};

void PrintTo(const ArchiveRun& r, std::ostream* os) { *os << r.name << " " << ReaderName(r.reader); }

// The run's merged PDF of `source` with stamps on, with or without PDF/A.
std::string ConvertStamped(const std::string& source, const std::string& out, bool lossless, bool pdfa,
                           const test::TempDir& dir)
{
    ConvertSettings settings;
    ConvertRunState state;
    test::FakeFrontEnd front;
    front.rows = {source};
    RunOptions options;
    options.tempParent = dir.path();
    settings.outputPath = out;
    settings.imageEncoding = static_cast<int>(lossless ? ImageEncoding::Lossless : ImageEncoding::Jpeg99);
    settings.headerText = "Header ~filename~ \xC3\xA4\xE2\x82\xAC <&>";
    settings.footerText = "Footer ~page NO~";
    settings.watermarkText = "WATERMARK";
    settings.pdfa = pdfa ? 1 : 0;
    const RunSummary summary = ConvertMerged(settings, state, front, options);
    EXPECT_EQ(summary.failed, 0) << source;
    return out;
}

std::vector<ArchiveRun> ArchiveRuns()
{
    const std::vector<ArchiveRun> kinds = {
        {"GeneratedJpeg", "", false},
        {"CmykJpegCopied", "good/jpeg/jpegsuite-baseline-32x32x8_cmyk.jpg", true},
        {"RgbaSixteenBit", "good/png/pngsuite-basn6a16.png", true},
        {"ProfiledSixteenBit", "good/png/ljt-monkey16.png", true},
    };
    std::vector<ArchiveRun> runs;
    for (const ArchiveRun& k : kinds)
        for (Reader reader : {Reader::Poppler, Reader::MuPdf, Reader::Ghostscript}) {
            ArchiveRun r = k;
            r.reader = reader;
            runs.push_back(r);
        }
    return runs;
}

class ArchiveFidelity : public testing::TestWithParam<ArchiveRun> {};

TEST_P(ArchiveFidelity, PageLooksAsWithoutPdfa)
{
    const ArchiveRun& run = GetParam();
    test::TempDir dir;
    std::string source = std::string(PAGRIM_CORPUS_DIR) + "/" + run.file;
    if (run.file.empty()) {
        source = dir.file("photo.jpg");
        test::WriteTestJpeg(source, 240, 160);
    }
    const std::string plain = ConvertStamped(source, dir.file("plain.pdf"), run.lossless, false, dir);
    const std::string archival = ConvertStamped(source, dir.file("archival.pdf"), run.lossless, true, dir);
    const std::vector<test::Box> boxes = test::MediaBoxes(plain);
    ASSERT_EQ(boxes.size(), 1u);
    const Crop crop = CentredCrop(static_cast<int>(boxes[0].x1 - boxes[0].x0), static_cast<int>(boxes[0].y1 - boxes[0].y0));
    const RgbImage a = RenderCrop(plain, crop, dir, run.reader);
    const RgbImage b = RenderCrop(archival, crop, dir, run.reader);
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    const double psnr = Psnr(a, b, Crop{0, 0, crop.width, crop.height});
    RecordProperty("psnr_db", std::to_string(psnr));
    // Plain DeviceCMYK has no defined colour (see kDeviceCmykPsnr): PDF/A pins it to the
    // uncalibrated conversion, which MuPDF applies to it anyway, while poppler and Ghostscript
    // have their own, as far from that as from each other.
    const bool deviceCmyk = test::Images(plain)[0].color == "cmyk";
    const double minimum = deviceCmyk && run.reader != Reader::MuPdf ? kDeviceCmykPsnr : kMinPsnr;
    EXPECT_GE(psnr, minimum) << ReaderName(run.reader);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArchiveFidelity, testing::ValuesIn(ArchiveRuns()), [](const auto& info) {
    return info.param.name + "_" + ReaderName(info.param.reader);
});

} // namespace
} // namespace pagrim
