// PAM (P7) through the PNM decoder: every tuple type, 8- and 16-bit samples, alpha composed or
// kept, and headers that must be refused. Files are written here, two pixels each.

#include "image/ImageFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pagrim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Samples start at the byte right after the header, so the header must end with the newline that
// follows ENDHDR. Nothing checks them against it, which lets the refused cases pass too few bytes.
// Samples wider than 8 bits are given as two bytes, high byte first.
Bytes Pam(const std::string& header, const Bytes& samples)
{
    Bytes b(header.begin(), header.end());
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

// The size is fixed at 2 x 1, so a whole file needs 2 * depth samples, each two bytes long once
// maxval exceeds 255. An empty type leaves the TUPLTYPE line out, so the decoder has only the
// depth to go by.
std::string Header(int depth, int maxval, const std::string& type)
{
    std::string h = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\n";
    if (!type.empty())
        h += "TUPLTYPE " + type + "\n";
    return h + "ENDHDR\n";
}

struct PamCase {
    // Becomes part of the test's name, so it must be unique within the suite and hold only
    // letters, digits or underscores.
    const char* name;
    Bytes file;
    // True expects samples above 8 bits to stay 16-bit and alpha to come in its own plane; false
    // expects 8-bit samples with alpha composed over white.
    bool keepSource;
    // Colour channels only: alpha is not counted, so RGB_ALPHA of depth 4 gives 3.
    int channels;
    // False for the BLACKANDWHITE types, although they too have one channel.
    bool grayScale;
    int bitsPerSample;
    Bytes pixels; // the frame's samples
    Bytes alpha;  // the frame's alpha plane (kept sources only)
};

class PamRead : public testing::TestWithParam<PamCase> {};

TEST_P(PamRead, SamplesAsStored)
{
    const PamCase& c = GetParam();
    ImageFile image;
    image.SetKeepSource(c.keepSource);
    ASSERT_TRUE(image.LoadFromMemory(c.file.data(), c.file.size())) << image.LastError();
    const ImageFrame& f = image.Frame();
    EXPECT_EQ(f.width, 2);
    EXPECT_EQ(f.height, 1);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.grayScale, c.grayScale);
    EXPECT_EQ(f.bitsPerSample, c.bitsPerSample);
    // Only as many bytes as the case lists are compared. There is a single row, so no stride has
    // to be stepped over.
    EXPECT_EQ(Bytes(f.pixels.begin(), f.pixels.begin() + static_cast<std::ptrdiff_t>(c.pixels.size())), c.pixels);
    // Compared whole: an empty list in the case demands that the frame has no alpha plane.
    EXPECT_EQ(f.alpha, c.alpha);
}

// Samples are stretched to the full range: at maxval 15 a 5 becomes 5 * 255 / 15 = 85, and at
// maxval 4095 a kept 0x0fff becomes 0xffff. Reduced to 8 bits, 0x1234 gives 0x12. Composed, a
// clear pixel turns white whatever its colour, while one with alpha 255 keeps its samples.
INSTANTIATE_TEST_SUITE_P(
    TupleTypes, PamRead,
    testing::Values(
        PamCase{"Grey", Pam(Header(1, 255, "GRAYSCALE"), {0, 200}), false, 1, true, 8, {0, 200}, {}},
        PamCase{"GreyMaxval15", Pam(Header(1, 15, "GRAYSCALE"), {15, 5}), false, 1, true, 8, {255, 85}, {}},
        PamCase{"Grey16Kept", Pam(Header(1, 65535, "GRAYSCALE"), {0x12, 0x34, 0xff, 0xfe}), true, 1, true, 16,
                {0x12, 0x34, 0xff, 0xfe}, {}},
        PamCase{"Grey16Reduced", Pam(Header(1, 65535, "GRAYSCALE"), {0x12, 0x34, 0xff, 0xfe}), false, 1, true, 8,
                {0x12, 0xff}, {}},
        PamCase{"BlackAndWhite", Pam(Header(1, 1, "BLACKANDWHITE"), {0, 1}), false, 1, false, 8, {0, 255}, {}},
        PamCase{"Rgb", Pam(Header(3, 255, "RGB"), {1, 2, 3, 250, 251, 252}), false, 3, false, 8,
                {1, 2, 3, 250, 251, 252}, {}},
        PamCase{"RgbByDepth", Pam(Header(3, 255, ""), {1, 2, 3, 250, 251, 252}), false, 3, false, 8,
                {1, 2, 3, 250, 251, 252}, {}},
        PamCase{"RgbAlphaComposed", Pam(Header(4, 255, "RGB_ALPHA"), {0, 0, 0, 0, 10, 20, 30, 255}), false, 3,
                false, 8, {255, 255, 255, 10, 20, 30}, {}},
        PamCase{"RgbAlphaKept", Pam(Header(4, 255, "RGB_ALPHA"), {0, 0, 0, 0, 10, 20, 30, 255}), true, 3, false,
                8, {0, 0, 0, 10, 20, 30}, {0, 255}},
        PamCase{"GreyAlpha16Kept", Pam(Header(2, 4095, "GRAYSCALE_ALPHA"), {0x0f, 0xff, 0, 0, 0, 0, 0x0f, 0xff}),
                true, 1, true, 16, {0xff, 0xff, 0, 0}, {0, 0, 0xff, 0xff}},
        PamCase{"GreyAlphaByDepth", Pam(Header(2, 255, ""), {100, 255, 0, 0}), false, 1, true, 8, {100, 255}, {}},
        PamCase{"BlackAndWhiteAlpha", Pam(Header(2, 1, "BLACKANDWHITE_ALPHA"), {0, 1, 0, 0}), true, 1, false, 8,
                {0, 0}, {255, 0}},
        PamCase{"CommentsAndSpaces",
                Pam("P7\n# made by hand\nWIDTH 2\n  HEIGHT   1  \nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n",
                    {7, 8}),
                false, 1, true, 8, {7, 8}, {}}),
    [](const testing::TestParamInfo<PamCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    Bytes file;
};

class PamRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PamRefused, WithAReason)
{
    ImageFile image;
    const Bytes& file = GetParam().file;
    EXPECT_FALSE(image.LoadFromMemory(file.data(), file.size()));
    // Only the presence of a reason is checked, so messages can be reworded freely.
    EXPECT_FALSE(image.LastError().empty());
}

// The samples mostly fit the declared size, so that the header alone is at fault: RGB with depth 2
// has its full 4 bytes, and WIDTH is repeated with the same value, so the repetition itself must
// be refused. Truncated is the opposite, a good header with 5 of 6 bytes. The sizes in
// HugeDeclared do not fit a 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Headers, PamRefused,
    testing::Values(RefusedCase{"Truncated", Pam(Header(3, 255, "RGB"), {1, 2, 3, 4, 5})},
                    RefusedCase{"DepthAgainstType", Pam(Header(2, 255, "RGB"), {1, 2, 3, 4})},
                    RefusedCase{"UnknownType", Pam(Header(4, 255, "CMYK"), Bytes(8, 0))},
                    RefusedCase{"MaxvalZero", Pam(Header(1, 0, "GRAYSCALE"), {0, 0})},
                    RefusedCase{"MaxvalTooLarge", Pam(Header(1, 65536, "GRAYSCALE"), Bytes(4, 0))},
                    RefusedCase{"BlackAndWhiteMaxval", Pam(Header(1, 255, "BLACKANDWHITE"), {0, 1})},
                    RefusedCase{"NoEnd", Pam("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", {0, 0})},
                    RefusedCase{"NoWidth", Pam("P7\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {0, 0})},
                    RefusedCase{"WidthTwice", Pam("P7\nWIDTH 2\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {0, 0})},
                    RefusedCase{"HugeDeclared",
                                Pam("P7\nWIDTH 9999999999\nHEIGHT 9999999999\nDEPTH 4\nMAXVAL 65535\nENDHDR\n",
                                    {0, 0})}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace pagrim
