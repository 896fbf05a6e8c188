// The resolution each format states for its pixels, as the imaging layer reads it, and pages of
// the image's physical size made from such files by pagrim-convert, measured by pdfinfo.

#include "image/ImageFile.h"
#include "support/SyntheticImages.h"
#include "support/PdfInspect.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace pagrim {
namespace {

using test::Bytes;

// Works by appending, so calls in field order build up a header. The casts keep the low 16 bits
// and drop anything above: 300 (0x012c) gives 01 2c big-endian and 2c 01 little-endian.
void Put16(Bytes& b, unsigned v, bool bigEndian)
{
    if (bigEndian)
        b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else
        b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
}

// The two halves must change places along with the bytes inside them, which is why the flag
// decides both the order of the calls and what is passed on. 11811 (0x2e23) becomes 00 00 2e 23
// big-endian and 23 2e 00 00 little-endian.
void Put32(Bytes& b, std::uint32_t v, bool bigEndian)
{
    if (bigEndian) {
        Put16(b, v >> 16, true);
        Put16(b, v & 0xffff, true);
    } else {
        Put16(b, v & 0xffff, false);
        Put16(b, v >> 16, false);
    }
}

// One byte per pixel, all mid grey, since these tests look at sizes and not at colours. The cast
// comes before the product so that it is worked out in size_t, not int.
Bytes Grey(int width, int height) { return Bytes(static_cast<std::size_t>(width) * height, 128); }

// pHYs: pixels per unit on each axis; unit 1 is the metre, 0 states an aspect ratio only.
Bytes Png(int width, int height, std::uint32_t x = 0, std::uint32_t y = 0, int unit = 1)
{
    Bytes phys;
    // An x of 0 leaves phys empty, which is how png_none asks for a file that states nothing.
    // Otherwise the body is nine bytes: two big-endian 32-bit counts and the unit.
    if (x) {
        Put32(phys, x, true);
        Put32(phys, y, true);
        phys.push_back(static_cast<std::uint8_t>(unit));
    }
    return test::MakePng(width, height, 8, 0, Grey(width, height), {}, {}, phys);
}

// A grey JPEG whose JFIF header states `units` (0 aspect ratio, 1 per inch, 2 per cm) and the
// two densities.
Bytes Jfif(int width, int height, int units, unsigned x, unsigned y)
{
    Bytes j = test::MakeJpeg(width, height, 1, Grey(width, height));
    // The patch below writes at fixed offsets, so it needs the JFIF segment straight after the
    // two-byte start marker: ff e0 at 2, its length at 4, the name at 6. The size test stands
    // first because the later terms index into the data.
    if (j.size() < 18 || j[2] != 0xff || j[3] != 0xe0 || std::string(j.begin() + 6, j.begin() + 10) != "JFIF")
        throw std::runtime_error("no JFIF header to patch");
    // After the name, its zero byte and two version bytes, the unit sits at 13, with the densities
    // at 14 and 16, high byte first: 200 is written as 00 c8.
    j[13] = static_cast<std::uint8_t>(units);
    j[14] = static_cast<std::uint8_t>(x >> 8);
    j[15] = static_cast<std::uint8_t>(x);
    j[16] = static_cast<std::uint8_t>(y >> 8);
    j[17] = static_cast<std::uint8_t>(y);
    return j;
}

// `jpeg` with an EXIF APP1 (big-endian) in front holding Orientation (when not 0), X/YResolution
// and ResolutionUnit (2 inch, 3 cm).
Bytes WithExif(Bytes jpeg, unsigned x, unsigned y, unsigned unit, unsigned orientation = 0)
{
    const unsigned entries = orientation ? 4 : 3;
    // Offset of the first rational, counted from the "MM" and not from the start of the file: 8
    // bytes of header, 2 for the entry count, 12 per entry and 4 for the next-directory offset.
    // Three entries give 50, four give 62.
    const std::uint32_t rationals = 8 + 2 + 12 * entries + 4;
    Bytes tiff = {'M', 'M', 0, 42};
    Put32(tiff, 8, true);
    Put16(tiff, entries, true);
    // Writes one 12-byte directory entry with a count of 1. A SHORT (type 3) fills the first two
    // bytes of the value field and is padded behind, which matters in big-endian order; a RATIONAL
    // (type 5) does not fit, so the field holds its offset.
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
        Put16(tiff, tag, true);
        Put16(tiff, type, true);
        Put32(tiff, 1, true);
        if (type == 3) {
            Put16(tiff, value, true);
            Put16(tiff, 0, true);
        } else {
            Put32(tiff, value, true);
        }
    };
    // TIFF wants directory entries in ascending tag order, so Orientation (0x0112) goes before the
    // resolution tags.
    if (orientation)
        entry(0x0112, 3, orientation);
    entry(0x011a, 5, rationals);
    entry(0x011b, 5, rationals + 8);
    entry(0x0128, 3, unit);
    // A next-directory offset of 0 ends the chain; its 4 bytes are the last term of `rationals`.
    Put32(tiff, 0, true);
    // X first, then Y, each as v / 1 in eight bytes, to match the offsets `rationals` and
    // `rationals + 8` given above.
    for (unsigned v : {x, y}) {
        Put32(tiff, v, true);
        Put32(tiff, 1, true);
    }
    Bytes app1 = {0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The length is known only now, so the two zero bytes are filled in afterwards. It counts
    // itself but not the ff e1 marker: with three entries app1 has 76 bytes and states 74.
    app1[2] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
    app1[3] = static_cast<std::uint8_t>(app1.size() - 2);
    // Position 2 is just behind the start-of-image marker, which has to stay first; the JFIF
    // segment moves back behind the EXIF one.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// A 24-bit BMP stating pixels per metre.
Bytes Bmp(int width, int height, std::int32_t x, std::int32_t y)
{
    Bytes b = test::MakeBmp(width, height, 24, Bytes(static_cast<std::size_t>(width) * height * 3, 90));
    // The two fields lie at 38 and 42 of the file, low byte first: 3937 (0x0f61) is stored as 61
    // 0f 00 00. Shifting the unsigned form keeps the bit pattern of a negative value too.
    for (int i = 0; i < 4; ++i) {
        b[38 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) >> (8 * i));
        b[42 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(y) >> (8 * i));
    }
    return b;
}

// An uncompressed 24-bit PCX (three 8-bit planes) stating dots per inch.
Bytes Pcx(int width, int height, unsigned x, unsigned y)
{
    Bytes p = {0x0a, 5, 0, 8};
    // The picture window is given by its inclusive corners, hence width - 1 and height - 1; the
    // resolutions follow at 12 and 14.
    for (unsigned v : {0u, 0u, unsigned(width - 1), unsigned(height - 1), x, y})
        Put16(p, v, false);
    // Zeros fill the palette area up to byte 65, which holds the number of planes; the second
    // resize brings the header to its fixed 128 bytes.
    p.resize(65, 0);
    p.push_back(3);
    Put16(p, static_cast<unsigned>(width), false); // bytes per line and plane
    p.resize(128, 0);
    // All three planes hold the same value, so the order of lines and planes makes no difference
    // here.
    p.insert(p.end(), static_cast<std::size_t>(width) * height * 3, 0x40);
    return p;
}

// Wraps a body as a JP2 box. The length counts its own four bytes and the four of the type, so the
// 10-byte resolution body becomes an 18-byte box, and 26 bytes once inside "res ". `type` must
// have at least four characters, hence the trailing space there.
Bytes Box(const char* type, const Bytes& body)
{
    Bytes b;
    Put32(b, static_cast<std::uint32_t>(body.size() + 8), true);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A grey JP2 whose header holds a res box with one `kind` box ("resc" or "resd"): vertical then
// horizontal grid points per metre, each numerator / denominator × 10^exponent.
Bytes Jp2(int width, int height, const char* kind, unsigned vNum, unsigned vDen, int vExp,
          unsigned hNum, unsigned hDen, int hExp)
{
    test::TempDir dir;
    const std::string path = dir.file("code.j2k");
    opj_image_cmptparm_t component{};
    component.dx = component.dy = 1;
    component.w = static_cast<OPJ_UINT32>(width);
    component.h = static_cast<OPJ_UINT32>(height);
    component.prec = 8;
    opj_image_t* image = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
    // The image's extent on the reference grid is separate from the component's size and has to be
    // set by the caller before encoding.
    image->x1 = component.w;
    image->y1 = component.h;
    std::fill_n(image->comps[0].data, width * height, 128);
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.numresolution = 1; // a few pixels cannot be split further
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    // The calls stop at the first failure, and the result is kept instead of thrown at once, so
    // that stream, codec and image are released either way.
    const bool ok = opj_setup_encoder(codec, &parameters, image) &&
                    opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    // Closing the stream puts any buffered bytes into the file, so it has to happen before the
    // file is read back.
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok)
        throw std::runtime_error("OpenJPEG could not encode");
    const std::string code = test::ReadFile(path);

    Bytes ihdr;
    // In this box the height comes before the width.
    Put32(ihdr, static_cast<std::uint32_t>(height), true);
    Put32(ihdr, static_cast<std::uint32_t>(width), true);
    // The depth byte stores the number of bits less one, so the first 7 means 8 bits; the second 7
    // is the compression type.
    ihdr.insert(ihdr.end(), {0, 1, 7, 7, 0, 0}); // 1 component, 8 bits, wavelet, no IPR
    const Bytes colr = {1, 0, 0, 0, 0, 0, 17};    // enumerated: greyscale
    Bytes res;
    // The four 16-bit numbers come first and both exponents after them, not each exponent beside
    // its fraction. The exponents are signed bytes, whose pattern the casts keep.
    for (unsigned v : {vNum, vDen, hNum, hDen})
        Put16(res, v, true);
    res.push_back(static_cast<std::uint8_t>(vExp));
    res.push_back(static_cast<std::uint8_t>(hExp));
    // The image header box must be the first one inside the header box.
    Bytes header = Box("ihdr", ihdr);
    for (const Bytes& b : {Box("colr", colr), Box("res ", Box(kind, res))})
        header.insert(header.end(), b.begin(), b.end());

    Bytes jp2 = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    const Bytes ftyp = {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
    const Bytes codestream(code.begin(), code.end());
    // The reader needs the signature and file type first, and the header box ahead of the
    // codestream.
    for (const Bytes& b : {Box("ftyp", ftyp), Box("jp2h", header), Box("jp2c", codestream)})
        jp2.insert(jp2.end(), b.begin(), b.end());
    return jp2;
}

// `unit` is TIFF's ResolutionUnit: 1 none, 2 inch, 3 centimetre. One case passes 0 for a page that
// leaves the unit to the default, and expects inches.
test::TiffPage TiffPage(int width, int height, double x, double y, int unit)
{
    test::TiffPage page;
    page.width = width;
    page.height = height;
    page.samples = Grey(width, height);
    page.xResolution = x;
    page.yResolution = y;
    page.resolutionUnit = unit;
    return page;
}

// ---- what the imaging layer reads ----

struct StatedCase {
    // Goes unchanged into the test's name, so it may hold only letters, digits and underscores,
    // and must be unique in the table.
    const char* name;
    // A function rather than the bytes, so the file is built inside the running test and a builder
    // that throws fails that test alone.
    std::function<Bytes()> file;
    int frame;
    double x; // pixels per inch; 0: none stated
    double y;
};

void PrintTo(const StatedCase& c, std::ostream* os) { *os << c.name; }

class StatedResolution : public testing::TestWithParam<StatedCase> {};

// Both ways into the layer: a file on disk (a grey JPEG then stays coefficients and is never
// decoded) and bytes in memory (always decoded).
TEST_P(StatedResolution, IsReadInPixelsPerInch)
{
    const StatedCase& c = GetParam();
    const Bytes bytes = c.file();
    test::TempDir dir;
    test::WriteFile(dir.file("image"), std::string(bytes.begin(), bytes.end()));
    ImageFile fromFile;
    // The frame is chosen before loading because the load itself picks and checks it.
    fromFile.SetFrame(c.frame);
    ASSERT_TRUE(fromFile.Load(dir.file("image"))) << fromFile.LastError();
    ImageFile fromMemory;
    fromMemory.SetFrame(c.frame);
    ASSERT_TRUE(fromMemory.LoadFromMemory(bytes.data(), bytes.size())) << fromMemory.LastError();
    for (const ImageFile* image : {&fromFile, &fromMemory}) {
        EXPECT_NEAR(image->GetResolution().x, c.x, 0.01);
        EXPECT_NEAR(image->GetResolution().y, c.y, 0.01);
    }
}

// Expected values are the stated ones in inches: 11811 per metre × 0.0254 = 299.9994, and 118 per
// cm × 2.54 = 299.72. Jp2 takes the vertical value first, so in jp2_display_non_square 14170 per
// metre is y (359.918) and 5669 is x (143.99).
INSTANTIATE_TEST_SUITE_P(
    Formats, StatedResolution,
    testing::Values(
        StatedCase{"png_per_metre", [] { return Png(8, 4, 11811, 11811); }, 0, 299.9994, 299.9994},
        StatedCase{"png_aspect_only", [] { return Png(8, 4, 2, 1, 0); }, 0, 0, 0},
        StatedCase{"png_none", [] { return Png(8, 4); }, 0, 0, 0},
        StatedCase{"jfif_per_inch", [] { return Jfif(16, 8, 1, 200, 100); }, 0, 200, 100},
        StatedCase{"jfif_per_cm", [] { return Jfif(16, 8, 2, 118, 118); }, 0, 299.72, 299.72},
        StatedCase{"jfif_aspect_only", [] { return Jfif(16, 8, 0, 1, 2); }, 0, 0, 0},
        // JFIF without a unit leaves the resolution to EXIF.
        StatedCase{"exif_per_inch", [] { return WithExif(Jfif(16, 8, 0, 1, 1), 300, 150, 2); }, 0, 300, 150},
        StatedCase{"exif_per_cm", [] { return WithExif(Jfif(16, 8, 0, 1, 1), 40, 40, 3); }, 0, 101.6, 101.6},
        StatedCase{"jfif_before_exif", [] { return WithExif(Jfif(16, 8, 1, 96, 96), 300, 300, 2); }, 0, 96, 96},
        // Turned upright a quarter round, the axes swap with the pixels.
        StatedCase{"exif_turned", [] { return WithExif(Jfif(16, 8, 0, 1, 1), 300, 150, 2, 6); }, 0, 150, 300},
        StatedCase{"tiff_page_1", [] {
                       return test::MakeTiff({TiffPage(4, 4, 300, 300, 2), TiffPage(4, 4, 150, 75, 0)});
                   }, 0, 300, 300},
        StatedCase{"tiff_page_2_default_unit", [] {
                       // The same file as in the case above, read at its second page: a reader
                       // that took the first page's resolution for both would give 300.
                       return test::MakeTiff({TiffPage(4, 4, 300, 300, 2), TiffPage(4, 4, 150, 75, 0)});
                   }, 1, 150, 75},
        StatedCase{"tiff_per_cm", [] { return test::MakeTiff({TiffPage(4, 4, 40, 40, 3)}); }, 0, 101.6, 101.6},
        StatedCase{"tiff_no_unit", [] { return test::MakeTiff({TiffPage(4, 4, 1, 2, 1)}); }, 0, 0, 0},
        StatedCase{"bmp_per_metre", [] { return Bmp(4, 4, 3937, 7874); }, 0, 99.9998, 199.9996},
        StatedCase{"jp2_capture", [] { return Jp2(8, 8, "resc", 11811, 1, 0, 11811, 1, 0); }, 0, 299.9994, 299.9994},
        // Display resolution with powers of ten: 14.17 × 10^3 and 5669 / 10 × 10^1 per metre.
        StatedCase{"jp2_display_non_square", [] { return Jp2(8, 8, "resd", 1417, 100, 3, 5669, 10, 1); }, 0, 143.99, 359.918},
        StatedCase{"pcx_per_inch", [] { return Pcx(4, 2, 300, 600); }, 0, 300, 600},
        StatedCase{"gif_none", [] {
                       test::GifBlock b;
                       b.indices = {1};
                       return test::MakeGif(1, 1, test::LinearGreyPalette(), {b});
                   }, 0, 0, 0}),
    [](const testing::TestParamInfo<StatedCase>& info) { return std::string(info.param.name); });

TEST(UsableResolution, TrustsOnlyBelievableHeaders)
{
    struct Row {
        Resolution stated;
        double x, y;
    };
    // Both bounds, 10 and 10000, are still accepted. One axis out of range discards both: 9.99 ×
    // 300 gives 150 × 150, not 150 × 300.
    for (const Row& r : {Row{{300, 150}, 300, 150}, Row{{10, 10000}, 10, 10000},
                         Row{{1, 1}, 150, 150}, Row{{9.99, 300}, 150, 150},
                         Row{{300, 10001}, 150, 150}, Row{{0, 0}, 150, 150},
                         Row{{-300, 300}, 150, 150}}) {
        const Resolution used = UsableResolution(r.stated, 150);
        EXPECT_DOUBLE_EQ(used.x, r.x) << r.stated.x << " x " << r.stated.y;
        EXPECT_DOUBLE_EQ(used.y, r.y) << r.stated.x << " x " << r.stated.y;
    }
}

// ---- pages of the image's physical size, end to end ----

struct PageCase {
    const char* name;
    std::function<Bytes()> file;
    // Put into the command line unquoted, so one string can carry several options, or none when
    // empty.
    const char* options;
    std::vector<std::pair<double, double>> pages; // MediaBox width and height, points
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class PhysicalPageSize : public testing::TestWithParam<PageCase> {};

TEST_P(PhysicalPageSize, MatchesTheStatedResolution)
{
    const PageCase& c = GetParam();
    test::TempDir dir;
    const Bytes bytes = c.file();
    // Without an extension in the name, the format can be told only from the contents.
    test::WriteFile(dir.file("in"), std::string(bytes.begin(), bytes.end()));
    const test::CommandResult r =
        test::RunCommand(test::Quote(std::string(PAGRIM_BINARY_DIR) + "/pagrim-convert") +
                         " -q --page-size image-resolution " + c.options + " -o " +
                         test::Quote(dir.file("out.pdf")) + " " + test::Quote(dir.file("in")));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::vector<test::Box> boxes = test::MediaBoxes(dir.file("out.pdf"));
    // Stops the test on a wrong page count, since the loop uses one index for both lists.
    ASSERT_EQ(boxes.size(), c.pages.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        // Half a point absorbs densities that round to whole numbers: 2480 pixels at 299.9994 per
        // inch are 595.2 pt, against the 595.3 of A4.
        EXPECT_NEAR(boxes[i].x1 - boxes[i].x0, c.pages[i].first, 0.5) << "page " << i + 1;
        EXPECT_NEAR(boxes[i].y1 - boxes[i].y0, c.pages[i].second, 0.5) << "page " << i + 1;
    }
}

// A side in points is pixels × 72 / pixels per inch: 400 at 200 gives 144. With margins, 144 + 72
// = 216 and 108 + 36 = 144. The 1 dpi file falls below the accepted range, so --dpi 150 applies
// and 300 pixels give 144 pt.
INSTANTIATE_TEST_SUITE_P(
    Files, PhysicalPageSize,
    testing::Values(
        // An A4 scan at 300 dpi is an A4 page (595.3 × 841.9 pt).
        PageCase{"a4_png_300dpi", [] { return Png(2480, 3508, 11811, 11811); }, "", {{595.3, 841.9}}},
        PageCase{"jpeg_jfif_200dpi", [] { return Jfif(400, 300, 1, 200, 200); }, "", {{144, 108}}},
        PageCase{"jpeg_jfif_per_cm", [] { return Jfif(400, 300, 2, 100, 100); }, "", {{113.4, 85.0}}},
        PageCase{"png_100dpi", [] { return Png(300, 150, 3937, 3937); }, "", {{216, 108}}},
        PageCase{"tiff_two_resolutions", [] {
                     // The second page is stated per centimetre: 150 × 2.54 = 381 per inch, so 600
                     // pixels make 113.4 pt where the first page's 300 per inch make 144.
                     return test::MakeTiff({TiffPage(600, 300, 300, 300, 2), TiffPage(600, 300, 150, 150, 3)});
                 }, "", {{144, 72}, {113.4, 56.7}}},
        PageCase{"non_square_72_by_144", [] { return Png(144, 144, 2835, 5669); }, "", {{144, 72}}},
        PageCase{"none_stated_uses_dpi", [] { return Png(300, 150); }, "--dpi 150", {{144, 72}}},
        PageCase{"absurd_1dpi_uses_dpi", [] { return Jfif(300, 150, 1, 1, 1); }, "--dpi 150", {{144, 72}}},
        // Margins are true points whatever the resolution: 25.4 mm is 72 pt.
        PageCase{"margins_in_points", [] { return Jfif(400, 300, 1, 200, 200); },
                 "--dpi 300 --margin-left 25.4 --margin-top 12.7", {{216, 144}}},
        // Lossless: a JPEG copied unread and the pixel path take the same sizes.
        PageCase{"lossless_jpeg_copied", [] { return Jfif(400, 300, 1, 200, 200); }, "--lossless",
                 {{144, 108}}},
        PageCase{"lossless_png", [] { return Png(300, 150, 3937, 3937); }, "--lossless", {{216, 108}}}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace pagrim
