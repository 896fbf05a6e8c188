// Times the stages of turning one HEIC photo into the quality-99 JPEG that goes into the PDF, each
// on its own:
//
//   pagrim-bench-heif-stages [--reps N] PHOTO.heic
//
// decode: libheif and libde265 to YCbCr 4:2:0 planes (as phones code their photos: no colour
// conversion then); decode + RGB: the same and libheif's conversion to interleaved RGB (what the
// HEIF decoder asks for); the conversion is the difference. encode: TurboJPEG at quality 99 from
// RGB, 4:4:4 and 4:2:0, and from the decoded YCbCr planes (4:2:0, no colour conversion at all: a
// path the program does not take today). Times are the process's CPU time and the elapsed time, median of N repetitions.

#include <libheif/heif.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One function for both clocks, CPU and elapsed; only the difference of two readings of the same
// clock has a meaning here.
double Ms(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Takes a copy, as it sorts. An even count gives the mean of the middle two: 3, 5, 8, 20 give 6.5.
// It needs at least one value, and main keeps reps at 1 or more.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The process clock adds up all threads, so cpu can exceed wall when a library works on several
// threads.
struct Timing {
    double cpu = 0;
    double wall = 0;
};

// Both clocks are read around the same run, but each median is taken by itself, so the two may
// come from different repetitions.
Timing Time(int reps, const std::function<void()>& step)
{
    std::vector<double> cpu, wall;
    for (int i = 0; i < reps; ++i) {
        const double c0 = Ms(CLOCK_PROCESS_CPUTIME_ID), w0 = Ms(CLOCK_MONOTONIC);
        step();
        cpu.push_back(Ms(CLOCK_PROCESS_CPUTIME_ID) - c0);
        wall.push_back(Ms(CLOCK_MONOTONIC) - w0);
    }
    return {Median(cpu), Median(wall)};
}

// Turns libheif's returned error into an exception, which main catches for its message and exit
// status 1.
void Check(const heif_error& e)
{
    if (e.code != heif_error_Ok)
        throw std::runtime_error(e.message ? e.message : "libheif error");
}

// The caller owns the returned image and has to release it.
heif_image* Decode(heif_image_handle* handle, heif_colorspace space, heif_chroma chroma)
{
    heif_decoding_options* options = heif_decoding_options_alloc();
    // Pictures coded with more than 8 bits come out as 8-bit samples, which the JPEG encodes below
    // take.
    options->convert_hdr_to_8bit = 1;
    heif_image* image = nullptr;
    const heif_error e = heif_decode_image(handle, &image, space, chroma, options);
    // Freed before the check, since Check may throw.
    heif_decoding_options_free(options);
    Check(e);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    int reps = 5;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else
            path = argv[i];
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: pagrim-bench-heif-stages [--reps N] PHOTO.heic\n");
        return 2;
    }
    try {
        heif_context* ctx = heif_context_alloc();
        Check(heif_context_read_from_file(ctx, path.c_str(), nullptr));
        heif_image_handle* handle = nullptr;
        Check(heif_context_get_primary_image_handle(ctx, &handle));
        const int w = heif_image_handle_get_width(handle);
        const int h = heif_image_handle_get_height(handle);

        // Each repetition releases its image within the timed step, so the cost of freeing is part
        // of both decode figures.
        const Timing decode = Time(reps, [&] { heif_image_release(Decode(handle, heif_colorspace_YCbCr, heif_chroma_420)); });
        const Timing decodeRgb = Time(reps, [&] { heif_image_release(Decode(handle, heif_colorspace_RGB, heif_chroma_interleaved_RGB)); });

        heif_image* rgb = Decode(handle, heif_colorspace_RGB, heif_chroma_interleaved_RGB);
        int stride = 0;
        // pixels points into rgb, so rgb has to live until the last encode. stride is libheif's
        // row length in bytes, which may exceed 3 * w.
        const std::uint8_t* pixels = heif_image_get_plane_readonly(rgb, heif_channel_interleaved, &stride);
        heif_image* yuv = Decode(handle, heif_colorspace_YCbCr, heif_chroma_420);
        // The plane encode below rests on the format the decoder really returned, not on the one
        // asked for.
        const bool is420 = heif_image_get_chroma_format(yuv) == heif_chroma_420;

        tjhandle tj = tjInitCompress();
        // Starts as null, so TurboJPEG allocates the buffer at the first encode; later encodes
        // reuse it or let it grow, and one tjFree ends it.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        auto encodeRgb = [&](int sampling) {
            if (tjCompress2(tj, pixels, w, stride, h, TJPF_RGB, &jpeg, &size, sampling, 99, 0) != 0)
                throw std::runtime_error(tjGetErrorStr2(tj));
        };
        const Timing enc444 = Time(reps, [&] { encodeRgb(TJSAMP_444); });
        // Copied at once, because the next encode overwrites size.
        const unsigned long size444 = size;
        const Timing enc420 = Time(reps, [&] { encodeRgb(TJSAMP_420); });
        const unsigned long size420 = size;
        Timing encYuv;
        unsigned long sizeYuv = 0;
        if (is420) {
            const unsigned char* planes[3];
            int strides[3];
            const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
            for (int k = 0; k < 3; ++k)
                planes[k] = heif_image_get_plane_readonly(yuv, channels[k], &strides[k]);
            encYuv = Time(reps, [&] {
                if (tjCompressFromYUVPlanes(tj, planes, w, strides, h, TJSAMP_420, &jpeg, &size, 99, 0) != 0)
                    throw std::runtime_error(tjGetErrorStr2(tj));
            });
            sizeYuv = size;
        }
        tjFree(jpeg);
        tjDestroy(tj);
        heif_image_release(rgb);
        heif_image_release(yuv);
        heif_image_handle_release(handle);
        heif_context_free(ctx);

        std::printf("%s: %d x %d, %s, median of %d\n\n", path.c_str(), w, h, is420 ? "4:2:0" : "not 4:2:0", reps);
        std::printf("| stage | CPU ms | elapsed ms | JPEG bytes |\n|---|---:|---:|---:|\n");
        std::printf("| decode (libde265, YCbCr planes) | %.0f | %.0f | |\n", decode.cpu, decode.wall);
        std::printf("| decode + libheif's RGB conversion | %.0f | %.0f | |\n", decodeRgb.cpu, decodeRgb.wall);
        // A difference of two medians, not a median of differences, so noise can even push it
        // below zero.
        std::printf("| RGB conversion alone (difference) | %.0f | %.0f | |\n", decodeRgb.cpu - decode.cpu,
                    decodeRgb.wall - decode.wall);
        std::printf("| encode q99 4:4:4 from RGB | %.0f | %.0f | %lu |\n", enc444.cpu, enc444.wall, size444);
        std::printf("| encode q99 4:2:0 from RGB | %.0f | %.0f | %lu |\n", enc420.cpu, enc420.wall, size420);
        // Without 4:2:0 planes encYuv was never measured and holds zeros, so the row is left out.
        if (is420)
            std::printf("| encode q99 4:2:0 from the YCbCr planes | %.0f | %.0f | %lu |\n", encYuv.cpu, encYuv.wall, sizeYuv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pagrim-bench-heif-stages: %s\n", e.what());
        return 1;
    }
    return 0;
}
