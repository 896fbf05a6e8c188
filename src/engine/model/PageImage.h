#pragma once

#include "model/ImageStream.h"
#include "model/PageText.h"
#include "model/Resolution.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pagrim {

// One more image drawn over a page's first, stretched over the same area whatever its own size
// in pixels (a compact scan: the text's colours over a low-resolution background). Its data is
// in the same file as the page's first stream, at offsets of its own.
struct ImageLayer {
    enum class Paint {
        Image,   // `stream` drawn as an image, through `shape` when there is one
        Stencil, // `stream` is 1-bit: `colour` is painted where its samples are 0
    };
    Paint paint = Paint::Image;
    ImageStream stream;
    std::array<std::uint8_t, 3> colour{}; // Stencil: RGB
    // Image: a 1-bit stencil of its own size through which the image is painted (where its
    // samples are 0); none when `shape.length` is 0.
    ImageStream shape;

    bool HasShape() const { return shape.length > 0; }
};

// What one page shows: the image stream an encoder described, what its file states, and the
// words recognised on it.
struct PageImage {
    // The image, or the bottom one of a stack of layers.
    ImageStream stream;
    // Drawn over `stream` in order, over the same area and under the same orientation; empty
    // for a page of one image.
    std::vector<ImageLayer> layers;
    // The frame's size in pixels as stored, when the layers are not at its own resolution (the
    // page's size follows the frame, not its downsampled background); 0: `stream`'s size.
    int frameWidth = 0;
    int frameHeight = 0;
    // The encoder's own file, to remove once the page is written; empty when the stream is the
    // source file itself, which is never removed.
    std::string path;
    Resolution resolution{}; // what the image file stated, for pages of the image's physical size
    // The page shows the (upright) image turned clockwise by this angle about the middle of its
    // box, so that its lines run straight; the page box stays as it would be without it.
    double skewDegrees = 0;
    // Words recognised on the image, written as invisible text over it; null: none.
    std::shared_ptr<const PageText> text = nullptr;

    int FrameWidth() const { return frameWidth > 0 ? frameWidth : stream.width; }
    int FrameHeight() const { return frameHeight > 0 ? frameHeight : stream.height; }
    // The frame as the page shows it (see ImageStream::orientation).
    int UprightWidth() const { return stream.orientation >= 5 ? FrameHeight() : FrameWidth(); }
    int UprightHeight() const { return stream.orientation >= 5 ? FrameWidth() : FrameHeight(); }
    // The PDF version every stream of the page needs, as tenths (see ImageStream).
    int PdfVersionNeeded() const
    {
        int version = stream.PdfVersionNeeded();
        for (const ImageLayer& layer : layers)
            version = std::max(version, layer.stream.PdfVersionNeeded());
        return version;
    }
};

} // namespace pagrim
