/*
 * Opens a TIFF on disk for copying and reads a page's resolution tags. The cheap checks on
 * signature and file size come before libtiff sees the file, and the handle is returned only once
 * the wanted page is current, which the resolution reader relies on.
 */
#include "image/tiff/TiffCopyFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <mutex>

namespace pagrim::image {

namespace {

// The version must be 42, in the byte order the first two bytes state, so BigTIFF (43) is turned
// away here though the decoder accepts it.
bool LooksLikeTiff(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char m[4] = {};
    const bool read = std::fread(m, 1, 4, f) == 4;
    std::fclose(f);
    return read && ((m[0] == 'I' && m[1] == 'I' && m[2] == 42 && m[3] == 0) ||
                    (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && m[3] == 42));
}

// Any error or warning libtiff raises for the file: its pixels are then left to the decoder.
int Complaint(TIFF*, void* user, const char*, const char*, va_list)
{
    *static_cast<bool*>(user) = true;
    return 1; // handled: nothing reaches stderr
}

} // namespace

TiffHandle OpenTiffForCopy(const std::string& path, int frame, const DecodeLimits& limits, bool& complained,
                           std::uint64_t& fileSize, int& frameCount)
{
    if (frame < 0 || !LooksLikeTiff(path))
        return nullptr;
    // These handlers are process-wide, so they are cleared once, even with several threads opening
    // files.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > limits.maxFileBytes)
        return nullptr;
    fileSize = static_cast<std::uint64_t>(st.st_size);
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    // Clamped first, as a larger limit would turn negative in the signed tmsize_t.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(std::min<std::uint64_t>(
        limits.maxDecodedBytes, static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max()))));
    // Complaint only ever sets the flag, so the caller must start it at false.
    TIFFOpenOptionsSetErrorHandlerExtR(options, Complaint, &complained);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Complaint, &complained);
    // The "m" keeps libtiff from memory-mapping the file.
    TiffHandle tif(TIFFOpenExt(path.c_str(), "rm", options));
    TIFFOpenOptionsFree(options);
    if (!tif)
        return nullptr;
    // Counting walks the whole directory chain, so later frames skip it and leave `frameCount`
    // untouched.
    if (frame == 0) {
        const tdir_t pages = TIFFNumberOfDirectories(tif.get());
        if (pages == 0 || pages > limits.maxFrames)
            return nullptr;
        frameCount = static_cast<int>(pages);
    }
    if (!TIFFSetDirectory(tif.get(), static_cast<tdir_t>(frame)))
        return nullptr;
    return tif;
}

Resolution TiffStatedResolution(TIFF* tif)
{
    float xRes = 0;
    float yRes = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xRes) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yRes))
        return {};
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_INCH)
        return ResolutionPerInch(xRes, yRes);
    if (unit == RESUNIT_CENTIMETER)
        return ResolutionPerCm(xRes, yRes);
    return {};
}

} // namespace pagrim::image
