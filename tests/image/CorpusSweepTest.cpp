// Every file of the shared test corpus, as its manifest describes it: the files expected to
// decode load with the listed number of frames and every frame saves as a JPEG; the others are
// refused (or, where the manifest tolerates a lenient reader, at least handled sanely).

#include "image/ImageFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pagrim {
namespace {

struct CorpusEntry {
    std::string path;        // relative to the corpus folder
    int frames = 0;          // leading number of the `frames` column, 0 for "n/a"
    std::string special;
    bool decodes = false;
    bool lenient = false;    // a sane decode of a must-reject file is tolerated
};

std::vector<CorpusEntry> ReadManifest()
{
    std::vector<CorpusEntry> entries;
    for (const auto& cols : test::CorpusManifestRows()) {
        if (cols.size() < 8)
            continue;
        CorpusEntry e;
        e.path = cols[0];
        e.frames = std::isdigit(static_cast<unsigned char>(cols[5].c_str()[0])) ? std::stoi(cols[5]) : 0;
        e.special = cols[6];
        e.decodes = cols[7] == "decodes";
        e.lenient = e.special.find("some lenient reference decoders accept it") != std::string::npos;
        entries.push_back(e);
    }
    return entries;
}

void PrintTo(const CorpusEntry& e, std::ostream* os) { *os << e.path; }

std::string TestName(const testing::TestParamInfo<CorpusEntry>& info)
{
    std::string name;
    for (char c : info.param.path)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Width, height and component count of a JPEG file, through TurboJPEG's header reader.
bool JpegHeader(const std::string& path, int& width, int& height, int& components)
{
    const std::string bytes = test::ReadFile(path);
    tjhandle h = tjInitDecompress();
    int subsamp = 0, colorspace = 0;
    const bool ok = tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), &width, &height, &subsamp, &colorspace) == 0;
    tjDestroy(h);
    components = colorspace == TJCS_GRAY ? 1 : 3;
    return ok;
}

class CorpusSweep : public testing::TestWithParam<CorpusEntry> {};

TEST_P(CorpusSweep, LoadsAsTheManifestSays)
{
    const CorpusEntry& e = GetParam();
    const std::string path = std::string(PAGRIM_CORPUS_DIR) + "/" + e.path;
    ImageFile image;
    const bool loaded = image.Load(path);
    if (!e.decodes) {
        if (!e.lenient) {
            EXPECT_FALSE(loaded) << "frames " << image.GetNumFrames() << ", " << image.Width() << "x"
                                 << image.Height();
        }
        return;
    }
    ASSERT_TRUE(loaded) << image.LastError();
    EXPECT_EQ(image.GetNumFrames(), e.frames) << e.special;

    test::TempDir dir;
    for (int f = 0; f < image.GetNumFrames(); ++f) {
        ImageFile other;
        ImageFile& frame = f == 0 ? image : other;
        if (f > 0) {
            other.SetFrame(f);
            ASSERT_TRUE(other.Load(path)) << "frame " << f << ": " << other.LastError();
        }
        ASSERT_GT(frame.Width(), 0);
        ASSERT_GT(frame.Height(), 0);
        const bool grey = frame.IsGrayScale();
        if (!grey)
            frame.IncreaseBpp24();
        const std::string out = dir.file("frame" + std::to_string(f) + ".jpg");
        ASSERT_TRUE(frame.SaveJpeg(out, 99)) << "frame " << f << ": " << frame.LastError();
        int w = 0, h = 0, components = 0;
        ASSERT_TRUE(JpegHeader(out, w, h, components));
        EXPECT_EQ(w, frame.Width());
        EXPECT_EQ(h, frame.Height());
        EXPECT_EQ(components, grey ? 1 : 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Manifest, CorpusSweep, testing::ValuesIn(ReadManifest()), TestName);

} // namespace
} // namespace pagrim
