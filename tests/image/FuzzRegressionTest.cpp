// Inputs found by the fuzz targets, kept in tests/image/data: any that crashed or stalled a
// target, and a few that reach rarely taken paths (a tiny RLE file spanning a wide image, data
// cut short, runs past the image, ICC profiles with an intent no profile has). Each must load
// sanely or be refused; a frame that loads must decode and save.

#include "image/ImageFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace pagrim {
namespace {

std::string DataDir() { return std::string(PAGRIM_SOURCE_DIR) + "/tests/image/data"; }

std::vector<std::string> DataFiles()
{
    if (!std::filesystem::is_directory(DataDir()))
        return {};
    std::vector<std::string> names = test::ListDir(DataDir());
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n.empty() || n[0] == '.'; }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
}

class FuzzRegression : public testing::TestWithParam<std::string> {};

TEST_P(FuzzRegression, LoadsOrIsRefused)
{
    const std::string path = DataDir() + "/" + GetParam();
    ImageFile image;
    if (!image.Load(path)) {
        EXPECT_FALSE(image.LastError().empty());
        return;
    }
    test::TempDir dir;
    for (int f = 0; f < image.GetNumFrames(); ++f) {
        ImageFile other;
        ImageFile& frame = f == 0 ? image : other;
        if (f > 0) {
            other.SetFrame(f);
            if (!other.Load(path))
                continue;
        }
        // Its pixels too: a JPEG held as coefficients is decoded (through its ICC profile) only
        // when they are asked for.
        EXPECT_FALSE(frame.Frame().pixels.empty());
        if (!frame.IsGrayScale())
            frame.IncreaseBpp24();
        EXPECT_TRUE(frame.SaveJpeg(dir.file("out.jpg"), 99)) << frame.LastError();
    }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);
INSTANTIATE_TEST_SUITE_P(Data, FuzzRegression, testing::ValuesIn(DataFiles()), [](const auto& info) {
    std::string name;
    for (char c : info.param)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

} // namespace
} // namespace pagrim
