#pragma once

// What the lossless mode hands the PDF writer for one frame: a byte range of a file that is the
// image stream's data as it stands, and the facts its image dictionary needs. The writer embeds
// the bytes unchanged; it neither decodes nor re-encodes.

#include "model/Resolution.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pagrim {

struct ImageStream {
    enum class Filter { Dct, Flate, CcittG4, Jpx };
    Filter filter = Filter::Flate;
    // The data: `length` bytes from `offset` of `path`. A copied JPEG or a TIFF's Group 4 strip
    // is the source file itself (which the run must never delete); anything encoded is a
    // temporary file.
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    int width = 0;             // pixels, as stored
    int height = 0;
    int components = 1;        // 1 grey (or palette indices), 3 RGB, 4 CMYK
    int bitsPerComponent = 8;  // 1, 2, 4, 8 or 16 (Jpx: what the codestream holds, for the record)
    // RGB triples of a palette image (/Indexed over /DeviceRGB); empty otherwise.
    std::vector<std::uint8_t> palette;
    bool pngPredictors = false; // Flate: each row starts with its PNG filter type byte
    bool blackIs1 = false;      // CCITT: 1 bits are black (the default, 0 bits black, otherwise)
    bool invertCmyk = false;    // DCT CMYK/YCCK with an Adobe marker: stored inverted
    bool rgbNoTransform = false; // DCT with 3 components that are RGB, not YCbCr
    // The colour profile the samples are in (an ICC profile of `components` channels, checked
    // by the encoder), shown through it (/ICCBased); empty: the device space.
    std::vector<std::uint8_t> iccProfile;
    // Transparency kept as a soft mask: `maskLength` bytes from `maskOffset` of `path`, a Flate
    // stream of one grey sample (`maskBits` bits) a pixel, rows as the image's; no mask when
    // `maskLength` is 0.
    std::uint64_t maskOffset = 0;
    std::uint64_t maskLength = 0;
    int maskBits = 8;
    // EXIF orientation 1..8: how the page's placement matrix turns (and mirrors) the stored
    // pixels to show them upright; the page box follows the upright size. A copied JPEG's own,
    // with any quarter turns that made the page upright (TurnOrientation) added.
    int orientation = 1;
    // What a copied file states for this image, as stored (before the orientation turns it).
    Resolution resolution{};

    bool HasMask() const { return maskLength > 0; }

    // The PDF version the image dictionary needs: 1.4 for a soft mask, 1.5 for JPEG 2000 data
    // or 16-bit samples; 1.3 otherwise. As tenths: 13, 14, 15.
    int PdfVersionNeeded() const
    {
        if (filter == Filter::Jpx || bitsPerComponent == 16 || (HasMask() && maskBits == 16))
            return 15;
        return HasMask() ? 14 : 13;
    }

    int UprightWidth() const { return orientation >= 5 ? height : width; }
    int UprightHeight() const { return orientation >= 5 ? width : height; }
};

// The orientation that shows an image stored with `orientation` turned further by
// `quarterTurns` clockwise quarter turns.
inline int TurnOrientation(int orientation, int quarterTurns)
{
    // Each step is one more clockwise quarter turn of what the page shows.
    constexpr int kNext[9] = {6, 6, 7, 8, 5, 2, 3, 4, 1};
    int o = orientation >= 1 && orientation <= 8 ? orientation : 1;
    for (int i = ((quarterTurns % 4) + 4) % 4; i > 0; --i)
        o = kNext[o];
    return o;
}

} // namespace pagrim
