// Writes the benchmark's input files: photo-like JPEGs and PNGs and multi-page greyscale scans
// as TIFF. Every picture comes from a fixed seed through our own generator (no std::
// distributions, whose output differs between standard libraries), so the same options give the
// same pixels on every machine, and the same files for the same libturbojpeg, libpng, zlib and
// libtiff.
//
//   pagrim-bench-corpus --out DIR [--jpegs N] [--pngs N] [--tiffs N] [--tiff-pages N]
//                       [--jpeg-size WxH] [--png-size WxH] [--quality Q] [--seed S]
//                       [--tiff-compression deflate|lzw] [--memory-jpeg WxH] [--g4-pages N]
//                       [--g4-strip-pages N]
//
// Files: DIR/jpeg/photo-NNN.jpg, DIR/png/photo-NNN.png, DIR/tiff/scan-NNN.tif, with
// --memory-jpeg, DIR/memory/photo-WxH.jpg, with --g4-pages, DIR/g4/scan-g4.tif (the scan
// pages thresholded to black and white, Group 4, one strip a page, as office scanners write)
// and, with --g4-strip-pages, DIR/g4strips/scan-g4-strips.tif (the same pages in strips of 211
// rows, as Pillow writes them: as many rows as fit in 64 KB unpacked).

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// splitmix64: small, fast and the same everywhere.
class Rng {
public:
    // Any seed will do, 0 included, as Next adds a constant before it mixes.
    explicit Rng(std::uint64_t seed) : m_state(seed) {}
    // The state moves on by an odd constant, so it passes through all 2^64 values before it
    // repeats; the shifts and multiplications scramble what is returned. Every picture depends on
    // the order of the draws: one draw added, dropped or moved changes what follows from it.
    std::uint64_t Next()
    {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // [0, 1)
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    // Both ends are included: Int(1, 4) is 1 plus a remainder of 0 to 3. hi has to be at least lo.
    int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }

private:
    std::uint64_t m_state;
};

// Sum of four bytes of one draw, centred: a triangular-ish noise in [-510, 510], sigma ~147.
inline int Noise4(std::uint64_t r)
{
    // Only the low 32 bits go in, so callers can use the upper ones of the same draw for something
    // else. Four bytes average 4 * 127.5 = 510, which is taken off to centre the sum.
    return static_cast<int>(r & 0xff) + static_cast<int>((r >> 8) & 0xff) + static_cast<int>((r >> 16) & 0xff)
        + static_cast<int>((r >> 24) & 0xff) - 510;
}

// Cuts at the ends instead of wrapping: 300 becomes 255, where a plain cast would give 44.
inline std::uint8_t Clamp8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Rows are packed with no padding, 8 bits a sample, three channels for RGB or one for grey.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
    // The cast comes first so that the product is worked out in size_t: 30000 x 30000 x 3 does not
    // fit in an int. y is not checked, and the pointer lasts only while pixels keeps its buffer.
    std::uint8_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * channels; }
};

// A photograph's ingredients: a smooth sky-to-ground field of low-frequency waves, objects with
// hard edges and their own shading, some of them textured (foliage, fabric), thin lines
// (branches, wires), and sensor noise over all.
Image MakePhoto(int width, int height, std::uint64_t seed)
{
    Rng rng(seed);
    Image img{width, height, 3, {}};
    img.pixels.resize(static_cast<std::size_t>(width) * height * 3);

    constexpr int kWaves = 5;
    // Each wave is a column cosine times a row cosine, so width + height cosines are enough for
    // one wave over the whole field.
    std::vector<float> col[kWaves], row[kWaves];
    float amp[kWaves][3];
    for (int k = 0; k < kWaves; ++k) {
        // Between 0.3 and 3.5 periods across the picture, whatever its size.
        const double fx = rng.Range(0.3, 3.5) * 2 * M_PI / width;
        const double fy = rng.Range(0.3, 3.5) * 2 * M_PI / height;
        // Declared in one statement, the two draws still run left to right; as two arguments of
        // one call their order would be open.
        const double px = rng.Range(0, 2 * M_PI), py = rng.Range(0, 2 * M_PI);
        col[k].resize(width);
        row[k].resize(height);
        for (int x = 0; x < width; ++x)
            col[k][x] = static_cast<float>(std::cos(fx * x + px));
        for (int y = 0; y < height; ++y)
            row[k][y] = static_cast<float>(std::cos(fy * y + py));
        const double a = rng.Range(12, 40);
        for (int c = 0; c < 3; ++c)
            amp[k][c] = static_cast<float>(a * rng.Range(0.6, 1.4));
    }
    float top[3], bottom[3];
    for (int c = 0; c < 3; ++c) {
        top[c] = static_cast<float>(rng.Range(110, 210));
        bottom[c] = static_cast<float>(rng.Range(50, 150));
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = img.Row(y);
        const float t = static_cast<float>(y) / height;
        float base[3], a[kWaves][3];
        for (int c = 0; c < 3; ++c) {
            base[c] = top[c] + (bottom[c] - top[c]) * t;
            // The row's part of each wave is multiplied out once here, which leaves one product
            // per wave and channel for each pixel.
            for (int k = 0; k < kWaves; ++k)
                a[k][c] = amp[k][c] * row[k][y];
        }
        for (int x = 0; x < width; ++x, p += 3)
            for (int c = 0; c < 3; ++c) {
                float v = base[c];
                for (int k = 0; k < kWaves; ++k)
                    v += a[k][c] * col[k][x];
                // The sum can leave the range: a base of 210 and five waves of 40 * 1.4 = 56 would
                // give 490.
                p[c] = Clamp8(static_cast<int>(v));
            }
    }

    // Objects: ellipses and rectangles, shaded by a linear ramp, a third of them textured.
    const int objects = 70;
    // The geometric mean of the sides, 3464 for 4000 x 3000, so objects and lines keep their share
    // of the picture at any shape.
    const double scale = std::sqrt(static_cast<double>(width) * height);
    for (int i = 0; i < objects; ++i) {
        const bool ellipse = rng.Uniform() < 0.55;
        // Half the width and half the height, each 52 to 554 pixels at a scale of 3464.
        const double rx = rng.Range(0.015, 0.16) * scale, ry = rng.Range(0.015, 0.16) * scale;
        const double cx = rng.Range(-0.05, 1.05) * width, cy = rng.Range(0.1, 1.05) * height;
        int colour[3];
        for (int c = 0; c < 3; ++c)
            colour[c] = rng.Int(20, 235);
        // Divided by the half-size, so the shading changes by at most 60 levels from the centre to
        // the edge along each axis, for small and large objects alike.
        const double gx = rng.Range(-60, 60) / rx, gy = rng.Range(-60, 60) / ry;
        const int texture = rng.Uniform() < 0.35 ? rng.Int(10, 28) : 0;
        // Clipped to the picture, as centres may lie outside it; an object wholly outside gets an
        // empty range and draws nothing.
        const int x0 = std::max(0, static_cast<int>(cx - rx)), x1 = std::min(width - 1, static_cast<int>(cx + rx));
        const int y0 = std::max(0, static_cast<int>(cy - ry)), y1 = std::min(height - 1, static_cast<int>(cy + ry));
        // The texture has its own generator, seeded by one draw, also for plain objects. However
        // many pixels it uses, the objects that follow stay the same.
        Rng tex(rng.Next());
        for (int y = y0; y <= y1; ++y) {
            std::uint8_t* p = img.Row(y) + static_cast<std::size_t>(x0) * 3;
            const double dy = (y - cy) / ry;
            // Texture: noise held over runs of a few pixels, so it has grain rather than only
            // pixel-level hiss.
            int held = 0, run = 0;
            for (int x = x0; x <= x1; ++x, p += 3) {
                const double dx = (x - cx) / rx;
                if (ellipse && dx * dx + dy * dy > 1)
                    continue;
                // run is tested and then counted down, so after a drawn run of 2 the value serves
                // this pixel and two more, and in general 1 to 4 pixels.
                if (texture && run-- <= 0) {
                    const std::uint64_t r = tex.Next();
                    // Noise4 has a sigma near 147, so texture is about the sigma of the grain in
                    // levels. The run length comes from bits 40 and 41, which Noise4 does not use.
                    held = Noise4(r) * texture / 147;
                    run = static_cast<int>((r >> 40) & 3);
                }
                const double shade = gx * (x - cx) + gy * (y - cy);
                for (int c = 0; c < 3; ++c)
                    p[c] = Clamp8(colour[c] + static_cast<int>(shade) + held);
            }
        }
    }

    // Thin dark or bright lines.
    for (int i = 0; i < 40; ++i) {
        double x = rng.Range(0, width), y = rng.Range(0, height);
        const double angle = rng.Range(0, 2 * M_PI);
        const double length = rng.Range(0.05, 0.5) * scale;
        const int thick = rng.Int(1, 4);
        const int v = rng.Uniform() < 0.5 ? rng.Int(5, 50) : rng.Int(200, 250);
        const double sx = std::cos(angle), sy = std::sin(angle);
        // A step of 0.7 is below one pixel, so neighbouring stamps touch and the line has no gaps
        // at any angle.
        for (double s = 0; s < length; s += 0.7, x += 0.7 * sx, y += 0.7 * sy) {
            for (int oy = 0; oy < thick; ++oy)
                for (int ox = 0; ox < thick; ++ox) {
                    const int px = static_cast<int>(x) + ox, py = static_cast<int>(y) + oy;
                    if (px < 0 || py < 0 || px >= width || py >= height)
                        continue;
                    std::uint8_t* p = img.Row(py) + static_cast<std::size_t>(px) * 3;
                    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
                }
        }
    }

    // Sensor noise: luminance sigma ~3.3, a little colour noise.
    Rng noise(rng.Next());
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
        const std::uint64_t r = noise.Next();
        // Dividing by 45 gives values from -11 to 11. Red, green and blue share l, which is the
        // luminance part.
        const int l = Noise4(r) / 45;
        // Bits 32 and 33 give -1 to 2, added to red and taken from blue.
        const int cn = static_cast<int>((r >> 32) & 3) - 1;
        std::uint8_t* p = img.pixels.data() + 3 * i;
        p[0] = Clamp8(p[0] + l + cn);
        p[1] = Clamp8(p[1] + l);
        p[2] = Clamp8(p[2] + l - cn);
    }
    return img;
}

// A page of printed text as a 300 dpi office scanner returns it: off-white paper with a faint
// shading, body text in lines of glyph-like strokes, a heading, on some pages a grey picture,
// softened edges and a little noise.
Image MakeScanPage(int width, int height, std::uint64_t seed)
{
    Rng rng(seed);
    Image img{width, height, 1, {}};
    img.pixels.resize(static_cast<std::size_t>(width) * height);
    // Up to 6 levels either way across each side, so the paper runs between 235 and 255 after
    // clamping.
    const double shadeX = rng.Range(-6, 6) / width, shadeY = rng.Range(-6, 6) / height;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = img.Row(y);
        for (int x = 0; x < width; ++x)
            p[x] = Clamp8(static_cast<int>(247 + shadeX * x + shadeY * y));
    }
    // x1 and y1 are excluded. After clipping x1 can be below x0; the max keeps that from becoming
    // a huge size.
    auto fill = [&](int x0, int y0, int x1, int y1, int v) {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min(x1, width), y1 = std::min(y1, height);
        for (int y = y0; y < y1; ++y)
            std::memset(img.Row(y) + x0, v, static_cast<std::size_t>(std::max(0, x1 - x0)));
    };
    // Works in coordinates scaled to the ellipse, where 1 is the outer edge. With rx = 8 and thick
    // = 3 the inner edge is at 5/8, so pixels with d from 0.39 to 1 are set. rx has to be larger
    // than thick, as it is for the glyphs below.
    auto ring = [&](int cx, int cy, int rx, int ry, int thick, int v) {
        for (int y = cy - ry; y <= cy + ry; ++y) {
            if (y < 0 || y >= height)
                continue;
            for (int x = cx - rx; x <= cx + rx; ++x) {
                if (x < 0 || x >= width)
                    continue;
                const double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
                const double d = dx * dx + dy * dy;
                const double inner = double(rx - thick) / rx;
                if (d <= 1 && d >= inner * inner)
                    img.Row(y)[x] = static_cast<std::uint8_t>(v);
            }
        }
    };

    const int margin = 236; // 20 mm
    int y = margin;
    const bool picture = rng.Uniform() < 0.4;
    int pictureTop = -1;
    if (picture)
        pictureTop = rng.Int(height / 4, height / 2);
    bool heading = true;
    // A body line needs 32 rows above its baseline, so a line begun at the last y allowed still
    // ends above the bottom margin.
    while (y < height - margin - 60) {
        if (picture && y >= pictureTop) {
            // A grey photograph: smooth shading with grain.
            const int pw = width - 2 * margin, ph = 900;
            const double a = rng.Range(0.002, 0.006), b = rng.Range(0.002, 0.006);
            Rng grain(rng.Next());
            // Cut off at the bottom margin when the page has no room for all 900 rows; y still
            // moves on by the full height, which ends the page.
            for (int py = 0; py < ph && y + py < height - margin; ++py) {
                std::uint8_t* p = img.Row(y + py) + margin;
                for (int px = 0; px < pw; ++px)
                    p[px] = Clamp8(static_cast<int>(128 + 70 * std::sin(a * px) * std::cos(b * py + 1.3))
                                   + Noise4(grain.Next()) / 20);
            }
            y += ph + 80;
            // y stays below height in this loop, so the branch is not taken again.
            pictureTop = height; // once
            continue;
        }
        const int xHeight = heading ? 40 : 22, ascender = heading ? 60 : 32;
        const int lineHeight = heading ? 110 : 52;
        const int stroke = heading ? 6 : 3;
        const int baseline = y + ascender;
        int x = margin;
        // About one line in eight ends 200 to 1400 pixels early, as the last line of a paragraph
        // does.
        const int right = width - margin - (rng.Uniform() < 0.12 ? rng.Int(200, 1400) : 0);
        while (true) {
            const int letters = rng.Int(1, 10);
            const int charW = heading ? 34 : 18;
            // Tests the nominal width, while single letters vary by up to 4 pixels, so a word of
            // ten can pass right by up to 40, well within the margin of 236.
            if (x + letters * charW > right)
                break;
            for (int l = 0; l < letters; ++l) {
                const int w = charW + rng.Int(-4, 4);
                const int kind = rng.Int(0, 5);
                const bool tall = rng.Uniform() < 0.3;
                const int top = baseline - (tall ? ascender : xHeight);
                switch (kind) {
                case 0: // stem
                    fill(x + w / 3, top, x + w / 3 + stroke, baseline, 25);
                    break;
                case 1: // bowl
                    ring(x + w / 2, baseline - xHeight / 2, w / 2 - 1, xHeight / 2, stroke, 25);
                    break;
                case 2: // stem and bowl
                    fill(x + 1, top, x + 1 + stroke, baseline, 25);
                    ring(x + w / 2, baseline - xHeight / 2, w / 2 - 1, xHeight / 2, stroke, 25);
                    break;
                case 3: // two stems and a bar
                    fill(x + 1, top, x + 1 + stroke, baseline, 25);
                    fill(x + w - 3 - stroke, baseline - xHeight, x + w - 3, baseline, 25);
                    fill(x + 1, baseline - xHeight, x + w - 3, baseline - xHeight + stroke, 25);
                    break;
                case 4: // crossing bars
                    fill(x + 1, baseline - xHeight / 2, x + w - 2, baseline - xHeight / 2 + stroke, 25);
                    fill(x + w / 2, top, x + w / 2 + stroke, baseline, 25);
                    break;
                default: // arch
                    ring(x + w / 2, baseline - xHeight / 2, w / 2 - 1, xHeight / 2, stroke, 25);
                    fill(x + 1, baseline - xHeight / 2, x + 1 + stroke, baseline, 25);
                    break;
                }
                x += w;
            }
            x += heading ? 40 : 20;
        }
        y += lineHeight;
        if (heading) {
            heading = false;
            y += 40;
        } else if (rng.Uniform() < 0.12) {
            y += lineHeight; // paragraph break
        }
    }

    // Scanner optics: a 3×3 box blur, then noise of sigma ~1.2.
    std::vector<std::uint8_t> out(img.pixels.size());
    // Written to a second buffer, because the next row still needs the unblurred pixels of this
    // one.
    for (int yy = 0; yy < height; ++yy) {
        // At the borders the nearest row or column stands in for the missing one.
        const std::uint8_t* r0 = img.Row(std::max(yy - 1, 0));
        const std::uint8_t* r1 = img.Row(yy);
        const std::uint8_t* r2 = img.Row(std::min(yy + 1, height - 1));
        std::uint8_t* o = out.data() + static_cast<std::size_t>(yy) * width;
        for (int xx = 0; xx < width; ++xx) {
            const int a = std::max(xx - 1, 0), b = std::min(xx + 1, width - 1);
            // Beside a stroke, six paper pixels of 247 and three of 25 give 173; just inside its
            // edge, three and six give 99. The threshold of 128 in WriteG4Tiff falls between the
            // two.
            const int sum = r0[a] + r0[xx] + r0[b] + r1[a] + r1[xx] + r1[b] + r2[a] + r2[xx] + r2[b];
            o[xx] = static_cast<std::uint8_t>(sum / 9);
        }
    }
    Rng noise(rng.Next());
    // One draw serves eight pixels, a byte for each; the last group may be shorter.
    for (std::size_t i = 0; i < out.size(); i += 8) {
        const std::uint64_t r = noise.Next();
        for (std::size_t k = 0; k < 8 && i + k < out.size(); ++k) {
            // Of the 256 values, 160 leave the pixel alone, 40 each add or take 1, and 8 each add
            // or take 2, so the noise has a mean of zero.
            const int n = static_cast<int>((r >> (8 * k)) & 0xff);
            // Mostly 0, sometimes ±1 or ±2.
            const int d = n < 160 ? 0 : n < 200 ? 1 : n < 240 ? -1 : n < 248 ? 2 : -2;
            out[i + k] = Clamp8(out[i + k] + d);
        }
    }
    img.pixels = std::move(out);
    return img;
}

// A full disk may show only when fclose writes out the buffer, so its result counts as a write
// error too.
void WriteFile(const fs::path& path, const unsigned char* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path.string());
}

// Takes packed RGB only. TurboJPEG allocates the buffer, as buf starts as null, and tjFree gives
// it back.
std::size_t WriteJpeg(const Image& img, const fs::path& path, int quality)
{
    tjhandle h = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // 4:2:0 as cameras write it.
    if (tjCompress2(h, img.pixels.data(), img.width, img.width * 3, img.height, TJPF_RGB, &buf, &size,
                    TJSAMP_420, quality, 0)
        != 0) {
        // Copied before tjDestroy, since the text belongs to the handle.
        const std::string err = tjGetErrorStr2(h);
        tjDestroy(h);
        throw std::runtime_error("JPEG: " + err);
    }
    tjDestroy(h);
    WriteFile(path, buf, size);
    tjFree(buf);
    return size;
}

std::size_t WritePng(Image& img, const fs::path& path)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps here on an error; the exception is thrown from this frame, so it does not have
    // to pass through libpng's own C code.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("PNG: cannot write " + path.string());
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
                 img.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y)
        png_write_row(png, img.Row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path.string());
    return static_cast<std::size_t>(fs::file_size(path));
}

// Makes and writes one page at a time, so memory for pixels does not grow with the number of
// pages. A failed write closes the file before it throws.
std::size_t WriteScanTiff(int width, int height, int pages, std::uint64_t seed, bool lzw, const fs::path& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        throw std::runtime_error("cannot write " + path.string());
    for (int page = 0; page < pages; ++page) {
        // Page 0 takes the seed itself, page 2 seed + 15838. WriteG4Tiff uses the same rule, so
        // equal seeds and sizes give the same pages there.
        Image img = MakeScanPage(width, height, seed + 7919ull * static_cast<std::uint64_t>(page));
        // TIFFWriteDirectory ends a page and starts an empty directory, so every tag is set again
        // for the next one.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE);
        // Comes after the compression, because libtiff knows this tag only once a codec that has
        // it is chosen.
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32u);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(page), static_cast<std::uint16_t>(pages));
        for (int y = 0; y < height; ++y)
            if (TIFFWriteScanline(tif, img.Row(y), static_cast<std::uint32_t>(y), 0) < 0) {
                TIFFClose(tif);
                throw std::runtime_error("TIFF: cannot write " + path.string());
            }
        if (!TIFFWriteDirectory(tif)) {
            TIFFClose(tif);
            throw std::runtime_error("TIFF: cannot write " + path.string());
        }
    }
    TIFFClose(tif);
    return static_cast<std::size_t>(fs::file_size(path));
}

// `rowsPerStrip` 0: one strip a page.
std::size_t WriteG4Tiff(int width, int height, int pages, std::uint64_t seed, int rowsPerStrip, const fs::path& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        throw std::runtime_error("cannot write " + path.string());
    // Rounded up to whole bytes: 2480 pixels need 310, 2481 need 311.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<std::uint8_t> strip(rowBytes * static_cast<std::size_t>(height));
    for (int page = 0; page < pages; ++page) {
        Image img = MakeScanPage(width, height, seed + 7919ull * static_cast<std::uint64_t>(page));
        // The loop below only sets bits, so black from the page before would stay without this.
        std::fill(strip.begin(), strip.end(), 0);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = img.Row(y);
            std::uint8_t* bits = strip.data() + rowBytes * static_cast<std::size_t>(y);
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            for (int x = 0; x < width; ++x)
                if (row[x] < 128)
                    bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8)); // 1 = black
        }
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // 3508 rows in strips of 211 make 17 strips, the last with 132 rows; a strip of 211 rows
        // of 310 bytes is 65410 bytes.
        const int rows = rowsPerStrip > 0 ? std::min(rowsPerStrip, height) : height;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(page), static_cast<std::uint16_t>(pages));
        bool written = true;
        for (int y = 0, s = 0; y < height && written; y += rows, ++s) {
            const std::size_t bytes = rowBytes * static_cast<std::size_t>(std::min(rows, height - y));
            written = TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(s), strip.data() + rowBytes * y,
                                            static_cast<tmsize_t>(bytes)) >= 0;
        }
        if (!written || !TIFFWriteDirectory(tif)) {
            TIFFClose(tif);
            throw std::runtime_error("TIFF: cannot write " + path.string());
        }
    }
    TIFFClose(tif);
    return static_cast<std::size_t>(fs::file_size(path));
}

// w and h may be overwritten even when the answer is false; main then ends in Usage, so the values
// are not used.
bool ParseSize(const char* text, int& w, int& h)
{
    return std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 30000 && h <= 30000;
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: pagrim-bench-corpus --out DIR [--jpegs N] [--pngs N] [--tiffs N] [--tiff-pages N]\n"
                 "       [--jpeg-size WxH] [--png-size WxH] [--quality Q] [--seed S]\n"
                 "       [--tiff-compression deflate|lzw] [--memory-jpeg WxH] [--g4-pages N]\n"
                 "       [--g4-strip-pages N]\n");
    std::exit(2);
}

// i counts from 0 and the names from 1: "photo", 0, "jpg" give photo-001.jpg.
std::string Numbered(const char* stem, int i, const char* ext)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-%03d.%s", stem, i + 1, ext);
    return buf;
}

} // namespace

int main(int argc, char** argv)
{
    fs::path out;
    int jpegs = 20, pngs = 20, tiffs = 1, tiffPages = 10, quality = 90, g4Pages = 0, g4StripPages = 0;
    int jpegW = 4000, jpegH = 3000, pngW = 2000, pngH = 1500, memW = 0, memH = 0;
    std::uint64_t seed = 20240607;
    bool lzw = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&] {
            if (!v)
                Usage();
            ++i;
            return std::atoi(v);
        };
        if (a == "--out" && v)
            out = argv[++i];
        else if (a == "--jpegs")
            jpegs = number();
        else if (a == "--pngs")
            pngs = number();
        else if (a == "--tiffs")
            tiffs = number();
        else if (a == "--tiff-pages")
            tiffPages = number();
        else if (a == "--g4-pages")
            g4Pages = number();
        else if (a == "--g4-strip-pages")
            g4StripPages = number();
        else if (a == "--quality")
            quality = number();
        else if (a == "--seed" && v)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--jpeg-size" && v && ParseSize(v, jpegW, jpegH))
            ++i;
        else if (a == "--png-size" && v && ParseSize(v, pngW, pngH))
            ++i;
        else if (a == "--memory-jpeg" && v && ParseSize(v, memW, memH))
            ++i;
        else if (a == "--tiff-compression" && v && (std::strcmp(v, "lzw") == 0 || std::strcmp(v, "deflate") == 0))
            lzw = std::strcmp(argv[++i], "lzw") == 0;
        else
            Usage();
    }
    // The page counts for Group 4 need no test here: 0 or less writes no such file.
    if (out.empty() || jpegs < 0 || pngs < 0 || tiffs < 0 || tiffPages < 1 || quality < 1 || quality > 100)
        Usage();
    try {
        std::size_t total = 0;
        if (jpegs > 0)
            fs::create_directories(out / "jpeg");
        // Each kind of file has its own seed offset, so changing the number of JPEGs leaves the
        // PNGs and scans as they were.
        for (int i = 0; i < jpegs; ++i)
            total += WriteJpeg(MakePhoto(jpegW, jpegH, seed + 1000 + i), out / "jpeg" / Numbered("photo", i, "jpg"),
                               quality);
        if (pngs > 0)
            fs::create_directories(out / "png");
        for (int i = 0; i < pngs; ++i) {
            // A named variable, as WritePng takes a reference that is not const, which a temporary
            // cannot bind to.
            Image img = MakePhoto(pngW, pngH, seed + 2000 + i);
            total += WritePng(img, out / "png" / Numbered("photo", i, "png"));
        }
        if (tiffs > 0)
            fs::create_directories(out / "tiff");
        // 2480 x 3508 pixels are A4 at 300 dpi.
        for (int i = 0; i < tiffs; ++i)
            total += WriteScanTiff(2480, 3508, tiffPages, seed + 3000 + 100 * i, lzw,
                                   out / "tiff" / Numbered("scan", i, "tif"));
        if (g4Pages > 0) {
            fs::create_directories(out / "g4");
            total += WriteG4Tiff(2480, 3508, g4Pages, seed + 5000, 0, out / "g4" / "scan-g4.tif");
        }
        if (g4StripPages > 0) {
            fs::create_directories(out / "g4strips");
            // The same seed as for the one-strip file, so page for page the two differ only in how
            // the rows are cut into strips.
            total += WriteG4Tiff(2480, 3508, g4StripPages, seed + 5000, 211,
                                 out / "g4strips" / "scan-g4-strips.tif");
        }
        // memW stays 0 unless --memory-jpeg was given, as ParseSize accepts no size below 1.
        if (memW > 0) {
            fs::create_directories(out / "memory");
            total += WriteJpeg(MakePhoto(memW, memH, seed + 4000),
                               out / "memory" / ("photo-" + std::to_string(memW) + "x" + std::to_string(memH) + ".jpg"),
                               quality);
        }
        std::printf("%zu bytes written under %s\n", total, out.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pagrim-bench-corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
