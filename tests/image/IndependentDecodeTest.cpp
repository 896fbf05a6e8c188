// The newest decoders against a reader that is not ours: PAM files against netpbm's own tools,
// AVIF stills against libavif's avifdec. The frame (8 bits, as the default mode makes pages of
// it) must hold the pixels they give.

#include "image/ImageFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace pagrim {
namespace {

// Each test decodes one input twice, with an external command that writes a PPM and with
// ImageFile, then limits the largest and the mean difference of their samples. ExpectSameAsReader
// is the shared path: it runs the command, reads the PPM, loads the input and hands both pictures
// to Compare. The PAM suite generates its input, the AVIF suite takes stored stills, and each
// passes its own command and tolerance. A Difference starts at 256, more than two 8-bit samples
// can differ, so pictures of unequal size fail both limits.
struct Difference {
    int largest = 256;
    double mean = 256;
};

// The frame's samples against the other reader's, as RGB.
Difference Compare(const ImageFrame& frame, const test::PpmImage& other)
{
    Difference d;
    if (frame.width != other.width || frame.height != other.height)
        return d;
    d.largest = 0;
    double sum = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Frame rows are found through the stride, while the PPM's rows are packed. A
                // one-channel frame gives its single sample for red, green and blue alike: a grey
                // 90 is held against 90, 90, 90.
                const int ours = frame.pixels[std::size_t(y) * frame.stride + std::size_t(x) * frame.channels +
                                              (frame.channels == 1 ? 0 : c)];
                const int theirs = other.rgb[(std::size_t(y) * other.width + x) * 3 + c];
                d.largest = std::max(d.largest, std::abs(ours - theirs));
                sum += std::abs(ours - theirs);
            }
    d.mean = sum / (3.0 * frame.width * frame.height);
    return d;
}

// `command` turns the file at $IN into an 8-bit PPM at $OUT.
void ExpectSameAsReader(const std::string& input, const std::string& command, int tolerance)
{
    test::TempDir dir;
    const std::string out = dir.file("theirs.ppm");
    // The assignments end in a semicolon so that the shell has set them before it expands $IN,
    // $OUT and $DIR in the command.
    const test::CommandResult r = test::RunCommand("IN=" + test::Quote(input) + " OUT=" + test::Quote(out) +
                                                   " DIR=" + test::Quote(dir.path()) + "; " + command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const test::PpmImage theirs = test::ReadPpm(out);
    // A pipeline's exit status is that of its last command, so an earlier stage can fail and still
    // leave 0; the picture is checked as well.
    ASSERT_GT(theirs.width, 0) << input;
    ImageFile image;
    ASSERT_TRUE(image.Load(input)) << image.LastError();
    const Difference d = Compare(image.Frame(), theirs);
    EXPECT_LE(d.largest, tolerance) << input;
    // The mean catches what the tolerance lets through: a whole picture one level too bright has a
    // largest difference of 1, but also a mean of 1.
    EXPECT_LE(d.mean, 0.5) << input;
}

struct PamCase {
    const char* name;
    int depth;
    int maxval;
    const char* type;
};

class PamAgainstNetpbm : public testing::TestWithParam<PamCase> {};

TEST_P(PamAgainstNetpbm, SamePixels)
{
    const PamCase& c = GetParam();
    constexpr int kW = 37, kH = 23;
    const int bytes = c.maxval > 255 ? 2 : 1;
    std::string pam = "P7\nWIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH) + "\nDEPTH " +
                      std::to_string(c.depth) + "\nMAXVAL " + std::to_string(c.maxval) + "\nTUPLTYPE " +
                      c.type + "\nENDHDR\n";
    for (int i = 0; i < kW * kH * c.depth; ++i) {
        // The modulus keeps samples within 0 to maxval. With maxval 255, i = 5 gives (39595 +
        // 104729) % 256 = 196.
        const unsigned v = static_cast<unsigned>((i * 7919u + i / 5 * 104729u) % (c.maxval + 1u));
        // PAM samples take two bytes, high byte first, once maxval passes 255.
        if (bytes == 2)
            pam.push_back(static_cast<char>(v >> 8));
        pam.push_back(static_cast<char>(v & 0xFF));
    }
    test::TempDir dir;
    const std::string input = dir.file("in.pam");
    test::WriteFile(input, pam);
    // Scaling to 255 may round either way, hence a tolerance of 1: 50 of 100 is 127.5.
    ExpectSameAsReader(input, "pamtopnm \"$IN\" | pamdepth 255 | ppmtoppm > \"$OUT\"", 1);
}

INSTANTIATE_TEST_SUITE_P(Types, PamAgainstNetpbm,
                         testing::Values(PamCase{"Grey8", 1, 255, "GRAYSCALE"}, PamCase{"Grey16", 1, 65535, "GRAYSCALE"},
                                         PamCase{"Rgb8", 3, 255, "RGB"}, PamCase{"Rgb16", 3, 65535, "RGB"},
                                         PamCase{"Rgb100", 3, 100, "RGB"},
                                         PamCase{"BlackAndWhite", 1, 1, "BLACKANDWHITE"}),
                         [](const auto& info) { return std::string(info.param.name); });

class AvifAgainstAvifdec : public testing::TestWithParam<const char*> {};

// avifdec converts YUV to RGB its own way (libyuv where it can): a step or two apart at most.
TEST_P(AvifAgainstAvifdec, SamePixels)
{
    const std::string input = std::string(PAGRIM_SOURCE_DIR) + "/tests/image/data/heif/" + GetParam();
    ExpectSameAsReader(input, "avifdec -d 8 \"$IN\" \"$DIR/theirs.png\" >/dev/null && pngtopnm \"$DIR/theirs.png\" | ppmtoppm > \"$OUT\"", 3);
}

INSTANTIATE_TEST_SUITE_P(Stills, AvifAgainstAvifdec, testing::Values("grad-10bit.avif", "grey.avif", "grey-12bit.avif"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "grey-12bit.avif" becomes "grey_12bit_avif".
                             std::string name;
                             for (const char* p = info.param; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
} // namespace pagrim
