// Times the stages of turning one JPEG into the quality-99 JPEG that goes into the PDF, each on
// its own, and the alternatives to the present path, on one core:
//
//   pagrim-bench-stages [--reps N] [--tmp DIR] PHOTO.jpg
//
// The present path (pixels): libjpeg decode to interleaved RGB into a fresh buffer filled with
// 255 first, tjCompress2 at quality 99 4:2:0, the result written to a temporary file and read back
// through an istreambuf_iterator. The alternatives: decode and encode through YCbCr planes (no
// colour conversion, no up- and downsampling; exact when the input is 4:2:0 too), requantising
// the DCT coefficients to the quality-99 tables (no IDCT or FDCT at all), and copying the input
// as it is (what img2pdf does). Times are the thread's CPU time, median of N repetitions, so
// other processes on the machine disturb them little; page faults count, as the thread pays them.
// For each encoded result the size and the PSNR against the decoded input are printed.

#include <turbojpeg.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Time the thread spends waiting, for the disk say, does not count; callers use only differences
// of two readings.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Sorts its own copy; an even count gives the mean of the two middle values, so 4, 1, 9, 2 give 3.
// It must not be empty.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    in.seekg(0, std::ios::end);
    std::vector<unsigned char> data(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

// h has to be the handle of the call that returned rc, as the error text is kept there.
void Check(int rc, tjhandle h, const char* what)
{
    if (rc != 0)
        throw std::runtime_error(std::string(what) + ": " + tjGetErrorStr2(h));
}

struct Jpeg {
    std::vector<unsigned char> bytes;
};

// --- The present path's parts -----------------------------------------------------------------

// As the program's JPEG decoder: libjpeg, RGB out, four scanlines a call, into `rgb`.
void DecodeRgbLibjpeg(const std::vector<unsigned char>& in, std::vector<unsigned char>& rgb, bool fresh)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // Set before jpeg_create_decompress, which can already report errors. With this standard
    // handler an error prints its message and ends the process instead of reaching the catch in
    // main.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, in.data(), static_cast<unsigned long>(in.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 3;
    if (fresh) {
        // The frame buffer as the program makes it: a new allocation filled with white.
        std::vector<unsigned char> buffer;
        // Writing every byte touches every page, so the page faults a new buffer causes fall
        // within the measured time.
        buffer.assign(stride * cinfo.output_height, 255);
        rgb.swap(buffer);
    } else {
        // Once rgb has the right size this does nothing, which is what keeps allocation out of the
        // reused-buffer figure.
        rgb.resize(stride * cinfo.output_height);
    }
    // jpeg_read_scanlines moves output_scanline on by the rows it really returned, which may be
    // fewer than n, so the row pointers are worked out anew each time. Ten rows are asked for as
    // 4, 4 and 2 if each request is met in full.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[4];
        const unsigned n = std::min(4u, cinfo.output_height - cinfo.output_scanline);
        for (unsigned i = 0; i < n; ++i)
            rows[i] = rgb.data() + (cinfo.output_scanline + i) * stride;
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// TurboJPEG allocates buf because it starts as null; the bytes are then copied into a vector and
// buf is freed, so a timed encode includes that allocation and copy.
Jpeg EncodeRgb(tjhandle h, const std::vector<unsigned char>& rgb, int w, int hgt, int samp, int flags)
{
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    Check(tjCompress2(h, rgb.data(), w, w * 3, hgt, TJPF_RGB, &buf, &size, samp, 99, flags), h, "tjCompress2");
    Jpeg out{std::vector<unsigned char>(buf, buf + size)};
    tjFree(buf);
    return out;
}

// --- Through YCbCr planes -----------------------------------------------------------------------

struct Planes {
    std::vector<unsigned char> data[3];
    // Points into data, so a copied Planes would still point at the planes of the first; it is
    // handed on by reference.
    unsigned char* ptr[3];
    int strides[3];
    int samp = 0;
};

// Keeps the chroma planes at the resolution the input codes them in. At 4:2:0 and a width of 4001,
// luma is padded to 4002 samples and each chroma plane is 2001 wide.
void DecodePlanes(tjhandle h, const std::vector<unsigned char>& in, int w, int hgt, int samp, Planes& p)
{
    p.samp = samp;
    for (int c = 0; c < 3; ++c) {
        p.strides[c] = tjPlaneWidth(c, w, samp);
        // A stride of 0 means rows as long as the plane is wide, the same as strides[c] above.
        // From the second decode on nothing is allocated here.
        p.data[c].resize(tjPlaneSizeYUV(c, w, 0, hgt, samp));
        p.ptr[c] = p.data[c].data();
    }
    Check(tjDecompressToYUVPlanes(h, in.data(), in.size(), p.ptr, w, p.strides, hgt, 0), h,
          "tjDecompressToYUVPlanes");
}

Jpeg EncodePlanes(tjhandle h, Planes& p, int w, int hgt)
{
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const unsigned char* planes[3] = {p.ptr[0], p.ptr[1], p.ptr[2]};
    Check(tjCompressFromYUVPlanes(h, planes, w, p.strides, hgt, p.samp, &buf, &size, 99, 0), h,
          "tjCompressFromYUVPlanes");
    Jpeg out{std::vector<unsigned char>(buf, buf + size)};
    tjFree(buf);
    return out;
}

// --- In the DCT domain ------------------------------------------------------------------------

// Entropy-decodes the input (steps 0), requantises every coefficient from the input's tables to
// the quality-99 ones (1), entropy-encodes the result (2): as many steps as `steps` says.
Jpeg Requantise(const std::vector<unsigned char>& in, int steps)
{
    jpeg_decompress_struct src;
    jpeg_error_mgr srcErr;
    src.err = jpeg_std_error(&srcErr);
    jpeg_create_decompress(&src);
    jpeg_mem_src(&src, in.data(), static_cast<unsigned long>(in.size()));
    jpeg_read_header(&src, TRUE);
    // Entropy decoding of the whole image happens here. The arrays belong to src, so everything
    // that uses coefs has to come before src is finished.
    jvirt_barray_ptr* coefs = jpeg_read_coefficients(&src);
    Jpeg out;
    // Each value of steps includes the work of the lower ones, so main gets the cost of a stage by
    // subtracting two runs.
    if (steps >= 1) {
        jpeg_compress_struct dst;
        jpeg_error_mgr dstErr;
        dst.err = jpeg_std_error(&dstErr);
        jpeg_create_compress(&dst);
        unsigned char* buf = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&dst, &buf, &size);
        // Has to come before jpeg_set_quality: it copies the input's quantisation tables into dst
        // too, and would overwrite the quality-99 ones.
        jpeg_copy_critical_parameters(&src, &dst);
        jpeg_set_quality(&dst, 99, TRUE);
        // The copied table numbers are the input's own, while jpeg_set_quality fills table 0 for
        // luma and table 1 for chroma, so the components are pointed at those two.
        for (int c = 0; c < dst.num_components; ++c)
            dst.comp_info[c].quant_tbl_no = c == 0 ? 0 : 1;
        for (int c = 0; c < src.num_components; ++c) {
            jpeg_component_info* comp = &src.comp_info[c];
            const UINT16* qs = comp->quant_table->quantval;
            const UINT16* qd = dst.quant_tbl_ptrs[dst.comp_info[c].quant_tbl_no]->quantval;
            // Goes through one row of blocks at a time. The TRUE asks for writable access: the
            // coefficients are changed in place, and jpeg_write_coefficients later reads the same
            // arrays.
            for (JDIMENSION row = 0; row < comp->height_in_blocks; ++row) {
                JBLOCKARRAY blocks = (*src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&src), coefs[c],
                                                                     row, 1, TRUE);
                for (JDIMENSION b = 0; b < comp->width_in_blocks; ++b) {
                    JCOEF* k = blocks[0][b];
                    // Coefficients and both tables are in natural order, so i means the same
                    // frequency in all three.
                    for (int i = 0; i < DCTSIZE2; ++i) {
                        int v = k[i] * qs[i];
                        const int q = qd[i];
                        // Rounds to the nearest step, halves away from zero; the sign is taken off
                        // first because integer division cuts towards zero. A coefficient of -3
                        // with a step of 5 is -15, and at q = 2 becomes -8, where -15 / 2 would
                        // give -7.
                        if (q != 1)
                            v = v >= 0 ? (v + q / 2) / q : -((-v + q / 2) / q);
                        // libjpeg's Huffman coder takes at most ten bits for an AC value of 8-bit
                        // data, hence 1023: 130 with a step of 8 is 1040 and is cut to 1023 when q
                        // is 1.
                        const int lim = i == 0 ? 2047 : 1023;
                        k[i] = static_cast<JCOEF>(std::clamp(v, -lim, lim));
                    }
                }
            }
        }
        if (steps >= 2) {
            jpeg_write_coefficients(&dst, coefs);
            // Flushes the last bytes and settles buf and size, so neither can be read before it.
            jpeg_finish_compress(&dst);
            out.bytes.assign(buf, buf + size);
        }
        jpeg_destroy_compress(&dst);
        // jpeg_mem_dest allocates with malloc and leaves the buffer to the caller;
        // jpeg_destroy_compress does not free it. With steps at 1 it exists too, though nothing
        // was written.
        std::free(buf);
    }
    jpeg_finish_decompress(&src);
    jpeg_destroy_decompress(&src);
    return out;
}

// --- Measuring --------------------------------------------------------------------------------

double Psnr(tjhandle h, const Jpeg& j, const std::vector<unsigned char>& reference, int w, int hgt)
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * hgt * 3);
    Check(tjDecompress2(h, j.bytes.data(), j.bytes.size(), rgb.data(), w, w * 3, hgt, TJPF_RGB, 0), h,
          "tjDecompress2");
    double se = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const double d = double(rgb[i]) - double(reference[i]);
        se += d * d;
    }
    const double mse = se / rgb.size();
    // Identical pixels would divide by zero, so they are shown as 99 dB. A mean squared error of 1
    // gives 48.1 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Row {
    std::string name;
    double ms;
    std::string note;
};

double Time(int reps, const std::function<void()>& f)
{
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        const double a = ThreadCpuMs();
        f();
        t.push_back(ThreadCpuMs() - a);
    }
    return Median(t);
}

} // namespace

int main(int argc, char** argv)
{
    int reps = 5;
    std::string tmp = "/tmp";
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--tmp" && i + 1 < argc)
            tmp = argv[++i];
        else if (path.empty() && a[0] != '-')
            path = a;
        else {
            std::fprintf(stderr, "usage: pagrim-bench-stages [--reps N] [--tmp DIR] PHOTO.jpg\n");
            return 2;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: pagrim-bench-stages [--reps N] [--tmp DIR] PHOTO.jpg\n");
        return 2;
    }
    try {
        const std::vector<unsigned char> in = ReadFile(path);
        tjhandle dec = tjInitDecompress();
        tjhandle enc = tjInitCompress();
        int w = 0, hgt = 0, samp = 0, cs = 0;
        Check(tjDecompressHeader3(dec, in.data(), in.size(), &w, &hgt, &samp, &cs), dec, "header");
        const double mp = w * double(hgt) / 1e6;

        std::vector<unsigned char> rgb;
        DecodeRgbLibjpeg(in, rgb, false);
        // Copied before the timed runs, which write to rgb again. It is the input's own decode, so
        // the PSNR shows only what encoding again loses.
        const std::vector<unsigned char> reference = rgb;
        Planes planes;
        DecodePlanes(dec, in, w, hgt, samp, planes);
        Jpeg pixel420 = EncodeRgb(enc, rgb, w, hgt, TJSAMP_420, 0);
        Jpeg pixel444 = EncodeRgb(enc, rgb, w, hgt, TJSAMP_444, 0);
        Jpeg pixelFast = EncodeRgb(enc, rgb, w, hgt, TJSAMP_420, TJFLAG_FASTDCT);
        Jpeg viaPlanes = EncodePlanes(enc, planes, w, hgt);
        Jpeg requant = Requantise(in, 2);

        std::vector<Row> rows;
        auto add = [&](const char* name, double ms, std::string note = {}) { rows.push_back({name, ms, note}); };
        add("fresh frame buffer: allocate and fill with 255",
            Time(reps, [&] {
                std::vector<unsigned char> b;
                b.assign(static_cast<std::size_t>(w) * hgt * 3, 255);
                // Tells the compiler that the buffer may be read, so it cannot drop the fill as
                // dead work.
                asm volatile("" : : "r"(b.data()) : "memory");
            }));
        add("decode to RGB (libjpeg, reused buffer)", Time(reps, [&] { DecodeRgbLibjpeg(in, rgb, false); }));
        add("decode to RGB (libjpeg, fresh buffer as now)", Time(reps, [&] { DecodeRgbLibjpeg(in, rgb, true); }));
        add("decode to YCbCr planes", Time(reps, [&] { DecodePlanes(dec, in, w, hgt, samp, planes); }));
        const double coefDecode = Time(reps, [&] { Requantise(in, 0); });
        const double coefRequant = Time(reps, [&] { Requantise(in, 1); });
        add("entropy decode only (coefficients)", coefDecode);
        char note[160];
        // note is one buffer for all rows: add takes it as a std::string, so it can be overwritten
        // for the next.
        std::snprintf(note, sizeof note, "%.2f MB, PSNR %.1f dB", pixel420.bytes.size() / 1e6,
                      Psnr(dec, pixel420, reference, w, hgt));
        add("encode RGB q99 4:2:0 (as now)", Time(reps, [&] { EncodeRgb(enc, rgb, w, hgt, TJSAMP_420, 0); }), note);
        std::snprintf(note, sizeof note, "%.2f MB, PSNR %.1f dB", pixel444.bytes.size() / 1e6,
                      Psnr(dec, pixel444, reference, w, hgt));
        add("encode RGB q99 4:4:4", Time(reps, [&] { EncodeRgb(enc, rgb, w, hgt, TJSAMP_444, 0); }), note);
        std::snprintf(note, sizeof note, "%.2f MB, PSNR %.1f dB", pixelFast.bytes.size() / 1e6,
                      Psnr(dec, pixelFast, reference, w, hgt));
        add("encode RGB q99 4:2:0 fast DCT",
            Time(reps, [&] { EncodeRgb(enc, rgb, w, hgt, TJSAMP_420, TJFLAG_FASTDCT); }), note);
        std::snprintf(note, sizeof note, "%.2f MB, PSNR %.1f dB", viaPlanes.bytes.size() / 1e6,
                      Psnr(dec, viaPlanes, reference, w, hgt));
        add("encode YCbCr planes q99", Time(reps, [&] { EncodePlanes(enc, planes, w, hgt); }), note);
        std::snprintf(note, sizeof note, "%.2f MB, PSNR %.1f dB", requant.bytes.size() / 1e6,
                      Psnr(dec, requant, reference, w, hgt));
        const double coefAll = Time(reps, [&] { Requantise(in, 2); });
        add("requantise coefficients to q99 (decode+encode)", coefAll, note);
        // If the runs with steps 0, 1 and 2 take 20, 35 and 60 ms, the loop gets 15 and the
        // encoding 25. Setting up dst falls into the first difference.
        add("  of which the requantising loop", coefRequant - coefDecode);
        add("  of which the entropy encoding", coefAll - coefRequant);
        const std::string tempPath = tmp + "/pagrim-bench-stages.jpg";
        add("temporary file: write, read back by istreambuf_iterator",
            Time(reps, [&] {
                {
                    std::FILE* f = std::fopen(tempPath.c_str(), "wb");
                    std::fwrite(pixel420.bytes.data(), 1, pixel420.bytes.size(), f);
                    std::fclose(f);
                }
                std::ifstream r(tempPath, std::ios::binary);
                // The iterator cannot tell the length in advance, so the vector grows by
                // reallocating as the bytes come in one by one.
                std::vector<char> back((std::istreambuf_iterator<char>(r)), {});
                asm volatile("" : : "r"(back.data()) : "memory");
            }));
        std::remove(tempPath.c_str());
        std::snprintf(note, sizeof note, "%.2f MB", in.size() / 1e6);
        add("copy the input as it is", Time(reps, [&] {
                std::vector<unsigned char> copy(in);
                asm volatile("" : : "r"(copy.data()) : "memory");
            }), note);

        std::printf("%s: %dx%d (%.1f MP), %s, %.2f MB; CPU ms per frame, median of %d\n\n", path.c_str(), w, hgt, mp,
                    samp == TJSAMP_420 ? "4:2:0" : samp == TJSAMP_444 ? "4:4:4" : samp == TJSAMP_422 ? "4:2:2" : "other",
                    in.size() / 1e6, reps);
        std::printf("| stage | ms | MP/s | result |\n|---|---:|---:|---|\n");
        for (const Row& r : rows)
            std::printf("| %s | %.1f | %.0f | %s |\n", r.name.c_str(), r.ms, r.ms > 0 ? mp * 1e3 / r.ms : 0.0,
                        r.note.c_str());
        // Takes the first row whose name begins with prefix, and 0.0 if there is none, so renaming
        // a stage above means changing its prefix below. "requantise" finds the total, as the
        // partial rows begin with spaces.
        auto ms = [&](const char* prefix) {
            for (const Row& r : rows)
                if (r.name.rfind(prefix, 0) == 0)
                    return r.ms;
            return 0.0;
        };
        const double now = ms("decode to RGB (libjpeg, fresh") + ms("encode RGB q99 4:2:0 (as now)")
            + ms("temporary file");
        const double viaYuv = ms("decode to YCbCr") + ms("encode YCbCr");
        const double dct = ms("requantise");
        std::printf("\n| path per frame | ms | × present |\n|---|---:|---:|\n");
        std::printf("| present: fresh buffer, decode RGB, encode RGB 4:2:0, temp file | %.1f | 1.00 |\n", now);
        std::printf("| reused buffer, no temp file | %.1f | %.2f |\n",
                    ms("decode to RGB (libjpeg, reused") + ms("encode RGB q99 4:2:0 (as now)"),
                    (ms("decode to RGB (libjpeg, reused") + ms("encode RGB q99 4:2:0 (as now)")) / now);
        std::printf("| through YCbCr planes | %.1f | %.2f |\n", viaYuv, viaYuv / now);
        std::printf("| requantise in the DCT domain | %.1f | %.2f |\n", dct, dct / now);
        tjDestroy(dec);
        tjDestroy(enc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pagrim-bench-stages: %s\n", e.what());
        return 1;
    }
    return 0;
}
