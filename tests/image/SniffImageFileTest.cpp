// Whether a file is an image is told by its first bytes, as Load tells its format: the test the
// folder listing of the front ends makes.

#include "image/ImageFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace pagrim {
namespace {

// A 1 × 1 colour-mapped TGA whose map of `entries` 24-bit colours comes before the pixel.
std::string ColourMappedTga(int entries)
{
    std::string t(18, '\0');
    t[1] = 1;                                   // a colour map
    t[2] = 1;                                   // colour-mapped, uncompressed
    t[5] = static_cast<char>(entries & 0xff);   // map length
    t[6] = static_cast<char>(entries >> 8);
    t[7] = 24;                                  // map entry bits
    t[12] = 1;                                  // width
    t[14] = 1;                                  // height
    t[16] = 8;                                  // bits per pixel
    t.append(static_cast<std::size_t>(entries) * 3, '\x40');
    t.push_back('\0');
    return t;
}

TEST(SniffImageFile, TellsImagesFromOtherFilesByTheirContent)
{
    test::TempDir dir;
    test::WriteTestJpeg(dir.file("photo.txt"), 8, 8);
    test::WriteTestPng(dir.file("noext"), 8, 8);
    test::WriteFile(dir.file("notes.jpg"), "shopping list");
    test::WriteFile(dir.file("empty.png"), "");
    std::filesystem::create_directory(dir.file("folder.jpg"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0600), 0); // nobody writes: must not wait
    // A map that runs past the first look: the second finds the whole header.
    test::WriteFile(dir.file("mapped.tga"), ColourMappedTga(2000));

    const std::pair<const char*, ImageSniff> cases[] = {
        {"photo.txt", ImageSniff::Image},     {"noext", ImageSniff::Image},
        {"mapped.tga", ImageSniff::Image},    {"notes.jpg", ImageSniff::NotImage},
        {"empty.png", ImageSniff::NotImage},  {"folder.jpg", ImageSniff::NotImage},
        {"pipe.png", ImageSniff::NotImage},   {"missing.jpg", ImageSniff::NotImage},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(SniffImageFile(dir.file(name)), expected) << name;
    EXPECT_TRUE(LooksLikeImage(dir.file("noext")));

    ImageFile loaded; // what the sniff took, Load takes
    EXPECT_TRUE(loaded.Load(dir.file("mapped.tga"))) << loaded.LastError();

    if (::geteuid() != 0) { // root reads every file
        ::chmod(dir.file("noext").c_str(), 0);
        EXPECT_EQ(SniffImageFile(dir.file("noext")), ImageSniff::Unreadable);
    }
}

} // namespace
} // namespace pagrim
