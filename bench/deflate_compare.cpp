// libdeflate against zlib on the data the lossless mode compresses: a PNG decoded, its rows
// filtered as the lossless encoder filters them (per row, the PNG filter with the smallest sum
// of absolute differences), then compressed whole as one zlib stream at several levels by each
// library. Thread CPU time, median of --reps runs, on the calling core; sizes in bytes.
//
//   pagrim-bench-deflate [--reps N] FILE.png...

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Counts only the CPU time of the calling thread, so waits and other processes stay out; 2 s and
// 500000000 ns give 2.5.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The pixels are 8 bits a channel, packed without padding: row y starts at y * width * channels,
// which Filter relies on.
struct Rows {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
};

bool ReadPng(const char* path, Rows& out)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to here, so a failure in the calls below ends in
    // this branch, which frees the structs and closes the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_expand(png);
    // Has to follow the transform requests: from here on the getters describe the transformed
    // rows, and the buffer is sized by them.
    png_read_update_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    out.channels = png_get_channels(png, info);
    const std::size_t rowBytes = static_cast<std::size_t>(out.width) * out.channels;
    out.pixels.resize(rowBytes * static_cast<std::size_t>(out.height));
    std::vector<png_bytep> rows(static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
        rows[static_cast<std::size_t>(y)] = out.pixels.data() + rowBytes * static_cast<std::size_t>(y);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// Returns the neighbour nearest to a + b - c; ties go to a, then b, an order the PNG format fixes.
// With a = 10, b = 20, c = 12, p is 18, the distances are 8, 2 and 6, and b wins.
int Paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Each output row is one byte longer than the pixel row, since the number of its filter goes
// first. All five filters are tried on every row.
std::vector<unsigned char> Filter(const Rows& r)
{
    const std::size_t rowBytes = static_cast<std::size_t>(r.width) * r.channels;
    const std::size_t bpp = static_cast<std::size_t>(r.channels);
    std::vector<unsigned char> out((rowBytes + 1) * static_cast<std::size_t>(r.height));
    std::vector<unsigned char> trial[5], zero(rowBytes, 0);
    for (auto& t : trial)
        t.resize(rowBytes);
    for (int y = 0; y < r.height; ++y) {
        const unsigned char* cur = r.pixels.data() + rowBytes * static_cast<std::size_t>(y);
        // The row above the first counts as zeros, so no filter needs a special case for y = 0.
        const unsigned char* up = y ? cur - rowBytes : zero.data();
        for (std::size_t x = 0; x < rowBytes; ++x) {
            const int a = x >= bpp ? cur[x - bpp] : 0, b = up[x], c = x >= bpp ? up[x - bpp] : 0;
            trial[0][x] = cur[x];
            // The differences wrap modulo 256, as a PNG decoder undoes them: 5 - 250 is stored as
            // 11.
            trial[1][x] = static_cast<unsigned char>(cur[x] - a);
            trial[2][x] = static_cast<unsigned char>(cur[x] - b);
            trial[3][x] = static_cast<unsigned char>(cur[x] - ((a + b) >> 1));
            trial[4][x] = static_cast<unsigned char>(cur[x] - Paeth(a, b, c));
        }
        int best = 0;
        long bestSum = -1;
        for (int k = 0; k < 5; ++k) {
            // The bytes are summed as signed values, so 255 costs 1, not 255, and small steps down
            // are as cheap as small steps up.
            long sum = 0;
            for (unsigned char v : trial[k])
                sum += std::abs(static_cast<signed char>(v));
            if (bestSum < 0 || sum < bestSum) {
                bestSum = sum;
                best = k;
            }
        }
        unsigned char* o = out.data() + (rowBytes + 1) * static_cast<std::size_t>(y);
        o[0] = static_cast<unsigned char>(best);
        std::memcpy(o + 1, trial[best].data(), rowBytes);
    }
    return out;
}

// Needs reps of at least 1, which main ensures; for an even count it takes the upper middle value,
// index 2 of 4.
template <typename F>
double Median(int reps, F&& f)
{
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        const double t0 = ThreadSeconds();
        f();
        t.push_back(ThreadSeconds() - t0);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int reps = 5;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--reps" && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: pagrim-bench-deflate [--reps N] FILE.png...\n");
        return 2;
    }
    std::printf("| file | library | level | ms (median of %d) | bytes |\n|---|---|---:|---:|---:|\n", reps);
    for (const char* path : files) {
        Rows rows;
        if (!ReadPng(path, rows)) {
            std::fprintf(stderr, "cannot read %s\n", path);
            return 1;
        }
        const std::vector<unsigned char> data = Filter(rows);
        const char* name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
        for (int level : {1, 6, 9}) {
            std::vector<unsigned char> z(compressBound(data.size()));
            uLongf n = 0;
            const double s = Median(reps, [&] {
                // compress2 reads n as the room in z and writes the compressed size to it, so each
                // run has to set it again.
                n = z.size();
                compress2(z.data(), &n, data.data(), data.size(), level);
            });
            std::printf("| %s | zlib | %d | %.1f | %lu |\n", name, level, s * 1e3, static_cast<unsigned long>(n));
        }
        for (int level : {1, 4, 6, 9}) {
            // One compressor serves all repetitions, so its allocation is not timed, while
            // compress2 sets up its state anew in each run.
            libdeflate_compressor* c = libdeflate_alloc_compressor(level);
            std::vector<unsigned char> z(libdeflate_zlib_compress_bound(c, data.size()));
            std::size_t n = 0;
            const double s = Median(reps, [&] { n = libdeflate_zlib_compress(c, data.data(), data.size(), z.data(), z.size()); });
            libdeflate_free_compressor(c);
            std::printf("| %s | libdeflate | %d | %.1f | %zu |\n", name, level, s * 1e3, n);
        }
    }
    return 0;
}
