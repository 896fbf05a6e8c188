// Compact pages: each kind of page (a document scan, a grey scan, a photograph, a black and
// white page) is written as its kind asks, much smaller than the default mode's page, and looks
// like its source in poppler, MuPDF and Ghostscript alike. Frames that cannot be split are
// written as the default mode writes them and named in the closing message.

#include "convert/ConversionRun.h"
#include "support/FakeFrontEnd.h"
#include "support/PdfInspect.h"
#include "support/SyntheticImages.h"
#include "support/TestSupport.h"
#include "support/TextPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace pagrim {
namespace {

using test::Bytes;

struct Rgb {
    int width = 0;
    int height = 0;
    Bytes pixels; // 3 bytes a pixel
};

// A small deterministic noise source (the same pages on every run).
class Noise {
public:
    int Next(int amplitude)
    {
        m_state = m_state * 1103515245u + 12345u;
        return static_cast<int>((m_state >> 16) % (2 * amplitude + 1)) - amplitude;
    }

private:
    std::uint32_t m_state = 7;
};

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

Rgb ReadPpm(const std::string& path)
{
    test::PpmImage ppm = test::ReadPpm(path);
    return Rgb{ppm.width, ppm.height, std::move(ppm.rgb)};
}

enum class Reader { Poppler, MuPdf, Ghostscript };

// The least PSNR of a page seen at a quarter of its resolution. poppler smooths the edges of a
// 1-bit image it draws at one device pixel an image pixel: a Group 4 page kept exactly scores
// 29 dB there, so its bar is that.
double LookBar(Reader reader) { return reader == Reader::Poppler ? 28.5 : 30.0; }

// Page 1 at one device pixel a page unit (a run at 72 dpi makes one unit an image pixel).
Rgb Render(const std::string& pdf, Reader reader, const test::TempDir& dir)
{
    const std::string ppm = dir.file("render.ppm");
    std::string command;
    switch (reader) {
    case Reader::Poppler:
        command = "pdftoppm -r 72 -singlefile " + test::Quote(pdf) + " " + test::Quote(dir.file("render"));
        break;
    case Reader::MuPdf:
        command = "mutool draw -q -r 72 -c rgb -o " + test::Quote(ppm) + " " + test::Quote(pdf) + " 1";
        break;
    case Reader::Ghostscript:
        command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dInterpolateControl=0 -o " +
                  test::Quote(ppm) + " " + test::Quote(pdf);
        break;
    }
    const test::CommandResult r = test::RunCommand(command + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return ReadPpm(ppm);
}

// PSNR over RGB after a box filter of `box` x `box` pixels on both (the page seen at a quarter
// of its resolution, where a reader's placement of an edge by half a pixel no longer counts).
double Psnr(const Rgb& a, const Rgb& b, int box = 4)
{
    if (a.width != b.width || a.height != b.height || a.pixels.empty())
        return 0;
    double sum = 0;
    std::size_t n = 0;
    for (int y = 0; y + box <= a.height; y += box)
        for (int x = 0; x + box <= a.width; x += box)
            for (int c = 0; c < 3; ++c) {
                int sa = 0, sb = 0;
                for (int dy = 0; dy < box; ++dy)
                    for (int dx = 0; dx < box; ++dx) {
                        const std::size_t i = (std::size_t(y + dy) * a.width + x + dx) * 3 + c;
                        sa += a.pixels[i];
                        sb += b.pixels[i];
                    }
                const double d = double(sa - sb) / (box * box);
                sum += d * d;
                ++n;
            }
    const double mse = sum / double(n);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A scan of an A6 page at 300 dpi: lines of text on tinted, noisy paper, the first line (a
// heading) in red, the text's edges softened as a scanner's optics do.
Rgb DocumentScan(const test::TempDir& dir)
{
    std::vector<std::string> lines = {"Quarterly report on compact scans", ""};
    for (int i = 0; i < 14; ++i)
        lines.push_back("The quick brown fox jumps over the lazy dog " + std::to_string(i));
    const std::string pdf = dir.file("text.pdf");
    test::WriteTextPdf(pdf, lines, 298, 420, 10);
    test::RunCommand("pdftoppm -r 300 -aa yes -singlefile " + test::Quote(pdf) + " " +
                     test::Quote(dir.file("text")));
    Rgb page = ReadPpm(dir.file("text.ppm"));
    Noise noise;
    const int headingEnd = 300 * 25 / 72; // below the first line
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            std::uint8_t* p = &page.pixels[(std::size_t(y) * page.width + x) * 3];
            const int ink = 255 - p[0]; // 0 paper .. 255 full ink
            const int paper[3] = {246, 238, 214};
            const int inkColour[3] = {y < headingEnd ? 190 : 25, y < headingEnd ? 30 : 25, y < headingEnd ? 30 : 30};
            const int n = noise.Next(5);
            for (int c = 0; c < 3; ++c)
                p[c] = Clamp((paper[c] * (255 - ink) + inkColour[c] * ink) / 255 + n);
        }
    return page;
}

// A photograph: shading from dark to light under fine texture, no paper anywhere.
Rgb Photograph(int width, int height)
{
    Rgb out{width, height, {}};
    Noise noise;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const int t = int(30 * std::sin(x * 0.21) * std::cos(y * 0.17)) + noise.Next(3);
            out.pixels.insert(out.pixels.end(), {Clamp(int(20 + 215 * u) + t), Clamp(int(230 - 200 * v) + t),
                                                 Clamp(int(40 + 180 * u * v) + t)});
        }
    return out;
}

// 300 dpi as PNG's pHYs states it: 11811 pixels a metre each way.
const Bytes k300Dpi = {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1};

std::string WritePng(const test::TempDir& dir, const std::string& name, const Rgb& page)
{
    const Bytes png = test::MakePng(page.width, page.height, 8, 2, page.pixels, {}, {}, k300Dpi);
    const std::string path = dir.file(name);
    test::WriteFile(path, std::string(png.begin(), png.end()));
    return path;
}

std::string WriteJpeg(const test::TempDir& dir, const std::string& name, const Rgb& page)
{
    const std::string path = dir.file(name);
    const Bytes jpeg = test::MakeJpeg(page.width, page.height, 3, page.pixels);
    test::WriteFile(path, std::string(jpeg.begin(), jpeg.end()));
    return path;
}

Rgb GreyAsRgb(const Rgb& page)
{
    Rgb out = page;
    for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
        const std::uint8_t g = Clamp((77 * page.pixels[i] + 150 * page.pixels[i + 1] + 29 * page.pixels[i + 2] + 128) >> 8);
        out.pixels[i] = out.pixels[i + 1] = out.pixels[i + 2] = g;
    }
    return out;
}

std::string WriteGreyPng(const test::TempDir& dir, const std::string& name, const Rgb& greyPage)
{
    Bytes rows;
    for (std::size_t i = 0; i < greyPage.pixels.size(); i += 3)
        rows.push_back(greyPage.pixels[i]);
    const Bytes png = test::MakePng(greyPage.width, greyPage.height, 8, 0, rows, {}, {}, k300Dpi);
    const std::string path = dir.file(name);
    test::WriteFile(path, std::string(png.begin(), png.end()));
    return path;
}

struct RunResult {
    std::string pdf;
    RunSummary summary;
    std::vector<std::string> events;
};

RunResult Convert(const std::vector<std::string>& rows, ImageEncoding encoding, const test::TempDir& dir,
                  const std::string& name, void (*adjust)(ConvertSettings&) = nullptr)
{
    ConvertSettings settings;
    ConvertRunState state;
    test::FakeFrontEnd front;
    front.rows = rows;
    front.defaultAnswer = false; // never open the result
    RunOptions options;
    options.tempParent = dir.path();
    settings.outputPath = dir.file(name);
    settings.imageEncoding = static_cast<int>(encoding);
    if (adjust)
        adjust(settings);
    RunResult out;
    out.summary = ConvertMerged(settings, state, front, options);
    out.pdf = settings.outputPath;
    out.events = front.events;
    return out;
}

std::uintmax_t FileSize(const std::string& path) { return test::ReadFile(path).size(); }

class CompactPageTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

// A colour document scan: a background JPEG at a third of the resolution, a full-resolution
// Group 4 mask, the text's colours seen through it; far smaller than the default page, and
// the same picture in the three readers.
TEST_F(CompactPageTest, DocumentScanBecomesLayers)
{
    const Rgb scan = DocumentScan(dir);
    ASSERT_GT(scan.width, 1000);
    const std::string source = WritePng(dir, "scan.png", scan);
    const RunResult compact = Convert({source}, ImageEncoding::Compact, dir, "compact.pdf");
    const RunResult plain = Convert({source}, ImageEncoding::Jpeg99, dir, "default.pdf");
    ASSERT_EQ(compact.summary.pages, 1);
    EXPECT_TRUE(test::QpdfCheck(compact.pdf));

    const auto images = test::Images(compact.pdf);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_NEAR(images[0].width, scan.width / 3, 1);
    EXPECT_EQ(images[2].type, "mask");
    EXPECT_EQ(images[2].encoding, "ccitt");
    EXPECT_EQ(images[2].width, scan.width);
    EXPECT_EQ(images[2].height, scan.height);
    // The page keeps the frame's size, not its background's.
    const auto boxes = test::MediaBoxes(compact.pdf);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].x1 - boxes[0].x0, scan.width, 0.01);

    EXPECT_LT(FileSize(compact.pdf) * 10, FileSize(plain.pdf))
        << FileSize(compact.pdf) << " against " << FileSize(plain.pdf);
    for (const Reader reader : {Reader::Poppler, Reader::MuPdf, Reader::Ghostscript}) {
        const Rgb page = Render(compact.pdf, reader, dir);
        EXPECT_GE(Psnr(scan, page), LookBar(reader)) << "reader " << int(reader);
        EXPECT_GE(Psnr(Render(plain.pdf, reader, dir), page), LookBar(reader)) << "reader " << int(reader);
    }
}

// A grey scan stays grey in every layer.
TEST_F(CompactPageTest, GreyScanStaysGrey)
{
    const Rgb grey = GreyAsRgb(DocumentScan(dir));
    const std::string source = WriteGreyPng(dir, "grey.png", grey);
    const RunResult compact = Convert({source}, ImageEncoding::Compact, dir, "compact.pdf");
    ASSERT_EQ(compact.summary.pages, 1);
    const auto images = test::Images(compact.pdf);
    ASSERT_GE(images.size(), 2u);
    for (const auto& image : images)
        EXPECT_TRUE(image.color == "gray" || image.color == "-") << image.color;
    for (const Reader reader : {Reader::Poppler, Reader::MuPdf, Reader::Ghostscript})
        EXPECT_GE(Psnr(grey, Render(compact.pdf, reader, dir)), LookBar(reader)) << "reader " << int(reader);
}

// Text of one ink is painted through the mask as a stencil in that colour, with no foreground
// picture.
TEST_F(CompactPageTest, OneInkIsAStencil)
{
    Rgb page = DocumentScan(dir);
    // Every stroke full black, the heading too, and only the paper noisy.
    for (std::size_t i = 0; i < page.pixels.size(); i += 3)
        if (page.pixels[i + 1] < 150)
            page.pixels[i] = page.pixels[i + 1] = page.pixels[i + 2] = 20;
    const RunResult compact =
        Convert({WritePng(dir, "black.png", page)}, ImageEncoding::Compact, dir, "compact.pdf");
    const auto images = test::Images(compact.pdf);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].type, "stencil");
    EXPECT_GE(Psnr(page, Render(compact.pdf, Reader::MuPdf, dir)), 30.0);
}

// A photograph is one JPEG at its own resolution, a few times smaller than the default's and
// close to it.
TEST_F(CompactPageTest, PhotographStaysWhole)
{
    const Rgb photo = Photograph(900, 700);
    const std::string source = WriteJpeg(dir, "photo.jpg", photo);
    const RunResult compact = Convert({source}, ImageEncoding::Compact, dir, "compact.pdf");
    const RunResult plain = Convert({source}, ImageEncoding::Jpeg99, dir, "default.pdf");
    const auto images = test::Images(compact.pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_EQ(images[0].width, photo.width);
    EXPECT_LT(FileSize(compact.pdf) * 3, FileSize(plain.pdf));
    EXPECT_GE(Psnr(photo, Render(compact.pdf, Reader::Poppler, dir), 1), 35.0);
}

// A page that is black on white already becomes one Group 4 image, as in the lossless mode.
TEST_F(CompactPageTest, BlackOnWhitePageIsGroup4)
{
    Rgb page = GreyAsRgb(DocumentScan(dir));
    for (std::uint8_t& v : page.pixels)
        v = v < 128 ? 0 : 255;
    const std::string source = WriteGreyPng(dir, "bilevel.png", page);
    const RunResult compact = Convert({source}, ImageEncoding::Compact, dir, "compact.pdf");
    const auto images = test::Images(compact.pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "ccitt");
    EXPECT_EQ(images[0].bpc, 1);
    // MuPDF shows a 1-bit image at one device pixel an image pixel exactly; poppler smooths its
    // edges.
    EXPECT_GE(Psnr(page, Render(compact.pdf, Reader::MuPdf, dir), 1), 99.0);
    EXPECT_GE(Psnr(page, Render(compact.pdf, Reader::Poppler, dir)), LookBar(Reader::Poppler));
}

// Frames that cannot be split (too small, one colour) are written as quality 99 JPEGs and named
// with the reason in the closing message; the run succeeds.
TEST_F(CompactPageTest, FramesThatCannotBeSplitFallBack)
{
    const std::string tiny = dir.file("tiny.jpg");
    test::WriteTestJpeg(tiny, 40, 30);
    const std::string flat = WriteJpeg(dir, "flat.jpg", Rgb{300, 200, Bytes(300 * 200 * 3, 200)});
    const RunResult run = Convert({tiny, flat}, ImageEncoding::Compact, dir, "out.pdf");
    EXPECT_EQ(run.summary.pages, 2);
    EXPECT_EQ(run.summary.failed, 0);
    const auto images = test::Images(run.pdf);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_EQ(images[1].encoding, "jpeg");
    std::string message;
    for (const std::string& e : run.events)
        if (e.rfind("message ", 0) == 0)
            message = e;
    EXPECT_NE(message.find(kMessageNotCompact), std::string::npos) << message;
    EXPECT_NE(message.find("tiny.jpg: too small to split"), std::string::npos) << message;
    EXPECT_NE(message.find("flat.jpg: one colour"), std::string::npos) << message;
}

// The layers share the page's matrix and the rest of the page: a turned frame, stamps and
// encryption.
TEST_F(CompactPageTest, LayersTurnAndTakeStampsAndEncryption)
{
    const Rgb scan = DocumentScan(dir);
    // Stored turned a quarter to the left, with the orientation that shows it upright.
    Rgb turned{scan.height, scan.width, Bytes(scan.pixels.size())};
    for (int y = 0; y < scan.height; ++y)
        for (int x = 0; x < scan.width; ++x)
            for (int c = 0; c < 3; ++c)
                turned.pixels[(std::size_t(scan.width - 1 - x) * turned.width + y) * 3 + c] =
                    scan.pixels[(std::size_t(y) * scan.width + x) * 3 + c];
    const std::string source = dir.file("turned.jpg");
    const Bytes jpeg = test::MakeJpeg(turned.width, turned.height, 3, turned.pixels, 6);
    test::WriteFile(source, std::string(jpeg.begin(), jpeg.end()));
    const RunResult run = Convert({source}, ImageEncoding::Compact, dir, "out.pdf", [](ConvertSettings& s) {
        s.footerText = "Page ~page NO~";
        s.encrypt = 1;
        s.encryptLevel = 3;
        s.userPassword = "open";
        s.ownerPassword = "owner";
    });
    ASSERT_EQ(run.summary.pages, 1);
    EXPECT_EQ(test::RunCommand("qpdf --check --password=open " + test::Quote(run.pdf)).exitCode, 0);
    const std::string decrypted = dir.file("plain.pdf");
    ASSERT_EQ(test::RunCommand("qpdf --password=open --decrypt " + test::Quote(run.pdf) + " " +
                               test::Quote(decrypted)).exitCode, 0);
    const auto box = test::MediaBoxes(decrypted);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_NEAR(box[0].x1 - box[0].x0, scan.width, 0.01); // upright
    EXPECT_NE(test::PdfText(decrypted).find("Page 1"), std::string::npos);
    // poppler draws an image turned by its matrix through a resampling path of its own; MuPDF
    // shows it as it is.
    const Rgb page = Render(decrypted, Reader::MuPdf, dir);
    // The footer is on the page too: compare above it.
    Rgb top = page, source0 = scan;
    const int rows = scan.height * 9 / 10;
    top.height = source0.height = rows;
    top.pixels.resize(std::size_t(rows) * top.width * 3);
    source0.pixels.resize(top.pixels.size());
    EXPECT_GE(Psnr(source0, top), 30.0);
}

// Every file of the shared corpus that decodes makes pages in compact mode, whatever its format
// and kind: split, kept whole or written as the default mode writes it; none is lost.
TEST_F(CompactPageTest, EveryCorpusFileConverts)
{
    const std::vector<std::string> rows = test::DecodableCorpusFiles();
    ASSERT_GT(rows.size(), 100u);
    const RunResult run = Convert(rows, ImageEncoding::Compact, dir, "corpus.pdf");
    EXPECT_EQ(run.summary.failed, 0);
    EXPECT_EQ(run.summary.convertFailed, 0);
    EXPECT_GE(run.summary.pages, static_cast<int>(rows.size()));
    std::string report;
    EXPECT_TRUE(test::QpdfCheck(run.pdf, &report)) << report;
    const test::CommandResult rendered =
        test::RunCommand("pdftoppm -r 10 " + test::Quote(run.pdf) + " " + test::Quote(dir.file("p")) + " 2>&1");
    EXPECT_EQ(rendered.exitCode, 0) << rendered.out;
    EXPECT_EQ(rendered.out, "");
}

} // namespace
} // namespace pagrim
