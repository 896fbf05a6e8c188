// A grey or YCbCr JPEG is saved by re-quantising its coefficients: the result must be a quality-99
// JPEG of the same picture, components and sampling, whatever happened before.

#include "image/ImageFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace pagrim {
namespace {

// The tests save generated JPEGs through ImageFile and judge the files from outside, by their
// bytes and by what turbojpeg decodes from them. The parameterised test compares source and result
// in size, sampling and pixels, and the quantisation tables with those of a fresh quality 99
// encoding. The other test covers saves that must fail and what they leave behind. Decoded carries
// header fields and packed RGB samples between these steps.
struct Decoded {
    int width = 0, height = 0, subsamp = -1, colorspace = -1;
    std::vector<unsigned char> rgb;
};

// If the header cannot be read, rgb stays empty, which MeanDifference turns into a failing result.
Decoded Decode(const std::string& bytes)
{
    Decoded d;
    tjhandle h = tjInitDecompress();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (tjDecompressHeader3(h, p, bytes.size(), &d.width, &d.height, &d.subsamp, &d.colorspace) == 0) {
        d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
        tjDecompress2(h, p, bytes.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0);
    }
    tjDestroy(h);
    return d;
}

// The DQT segments of a JPEG file, in order.
std::string QuantTables(const std::string& jpeg)
{
    std::string tables;
    // The walk starts behind the two-byte SOI marker. A segment's length counts its own two bytes
    // but not the marker: with len 67, the payload is the 65 bytes from i + 4 and the next marker
    // is at i + 69.
    for (std::size_t i = 2; i + 4 <= jpeg.size();) {
        if (static_cast<unsigned char>(jpeg[i]) != 0xFF)
            break;
        const unsigned marker = static_cast<unsigned char>(jpeg[i + 1]);
        const std::size_t len = static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]);
        if (marker == 0xDB)
            tables += jpeg.substr(i + 4, len - 2);
        // Entropy-coded data follows the scan header and has no length to step over, so the walk
        // ends here.
        if (marker == 0xDA)
            break;
        i += 2 + len;
    }
    return tables;
}

double MeanDifference(const Decoded& a, const Decoded& b)
{
    // Far above the limit the test sets, so a failed decode or a different size cannot pass as a
    // close match.
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / double(a.rgb.size());
}

// Quality 99 tables as the encoder writes them for the same components and sampling.
std::string ReferenceTables(const Decoded& picture, bool grey)
{
    tjhandle h = tjInitCompress();
    // A null buffer of size 0 makes turbojpeg allocate the output, which is why tjFree releases
    // it.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The tables follow from the quality and the components, not from the pixels, so encoding the
    // decoded source is enough. Grey must be asked for, as the samples passed in are RGB even
    // then.
    tjCompress2(h, picture.rgb.data(), picture.width, 0, picture.height, TJPF_RGB, &out, &size,
                grey ? TJSAMP_GRAY : picture.subsamp, 99, 0);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(h);
    return QuantTables(bytes);
}

struct Case {
    const char* name;
    bool grey;
    int width, height;
};

class JpegTranscode : public testing::TestWithParam<Case> {};

TEST_P(JpegTranscode, GivesAQuality99JpegOfTheSamePicture)
{
    const Case& c = GetParam();
    test::TempDir dir;
    const std::string in = dir.file("in.jpg");
    test::WriteTestJpeg(in, c.width, c.height, c.grey); // quality 90, 4:2:0 for colour
    const Decoded source = Decode(test::ReadFile(in));

    ImageFile image;
    ASSERT_TRUE(image.Load(in)) << image.LastError();
    EXPECT_EQ(image.IsGrayScale(), c.grey);
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    if (!image.IsGrayScale())
        image.IncreaseBpp24();
    ASSERT_TRUE(image.SaveJpeg(dir.file("a.jpg"), 99)) << image.LastError();
    // The same object saves twice, so this save starts from the state the first one left.
    ASSERT_TRUE(image.SaveJpeg(dir.file("b.jpg"), 99)) << image.LastError();
    const std::string out = test::ReadFile(dir.file("a.jpg"));
    EXPECT_EQ(out, test::ReadFile(dir.file("b.jpg"))); // saving again changes nothing

    const Decoded result = Decode(out);
    EXPECT_EQ(result.width, c.width);
    EXPECT_EQ(result.height, c.height);
    EXPECT_EQ(result.colorspace, c.grey ? TJCS_GRAY : TJCS_YCbCr);
    EXPECT_EQ(result.subsamp, source.subsamp);
    EXPECT_LT(MeanDifference(source, result), 1.0);
    // The pixel check alone would accept an unchanged copy of the quality 90 source, whose
    // difference is 0; the tables tell them apart.
    EXPECT_EQ(QuantTables(out), ReferenceTables(source, c.grey));

    // The pixels are there for whoever draws the image.
    const ImageFrame& frame = image.Frame();
    // Rows carry no padding: the colour case must hold 333 * 201 * 3 = 200799 bytes.
    ASSERT_EQ(frame.pixels.size(), static_cast<std::size_t>(c.width) * c.height * (c.grey ? 1 : 3));
}

// 333 x 201 fills no whole number of 16 x 16 blocks at 4:2:0, and 1 x 1 lies within a single one,
// so partly used edge blocks are covered.
INSTANTIATE_TEST_SUITE_P(Pictures, JpegTranscode,
                         testing::Values(Case{"colour", false, 333, 201}, Case{"grey", true, 64, 47},
                                         Case{"tiny", false, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegTranscodeSaves, AFailedSaveChangesNothingAndASecondQualityIsRefused)
{
    test::TempDir dir;
    const std::string in = dir.file("in.jpg");
    test::WriteTestJpeg(in, 40, 30, false);
    // The reference comes from a separate object that has seen no failed save; taken from the
    // image under test, a change left by the failure could appear on both sides.
    ImageFile fresh;
    ASSERT_TRUE(fresh.Load(in));
    ASSERT_TRUE(fresh.SaveJpeg(dir.file("fresh.jpg"), 99));

    ImageFile image;
    ASSERT_TRUE(image.Load(in));
    const std::string unreachable = dir.file("no-such-folder/out.jpg");
    EXPECT_FALSE(image.SaveJpeg(unreachable, 99));
    EXPECT_FALSE(test::FileExists(unreachable));
    // The failed save re-quantised nothing: the next one is the file a fresh image gives.
    ASSERT_TRUE(image.SaveJpeg(dir.file("out.jpg"), 99)) << image.LastError();
    EXPECT_EQ(test::ReadFile(dir.file("out.jpg")), test::ReadFile(dir.file("fresh.jpg")));
    // The held coefficients are now those of quality 99.
    EXPECT_FALSE(image.SaveJpeg(dir.file("q80.jpg"), 80));
    // A refused quality must leave no file at the target either.
    EXPECT_FALSE(test::FileExists(dir.file("q80.jpg")));
}

} // namespace
} // namespace pagrim
