#pragma once

#include "model/ImageStream.h"
#include "model/PageText.h"
#include "model/Resolution.h"

#include <memory>
#include <string>

namespace pagrim {

// What one page shows: the image stream an encoder described, what its file states, and the
// words recognised on it.
struct PageImage {
    ImageStream stream;
    // The encoder's own file, to remove once the page is written; empty when the stream is the
    // source file itself, which is never removed.
    std::string path;
    Resolution resolution{}; // what the image file stated, for pages of the image's physical size
    // The page shows the (upright) image turned clockwise by this angle about the middle of its
    // box, so that its lines run straight; the page box stays as it would be without it.
    double skewDegrees = 0;
    // Words recognised on the image, written as invisible text over it; null: none.
    std::shared_ptr<const PageText> text = nullptr;
};

} // namespace pagrim
