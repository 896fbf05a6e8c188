#pragma once

#include "convert/ConvertSettings.h"

namespace pagrim {

// All lengths below are page units (PDF user space, origin bottom-left) unless named *Mm.

struct PageBox {
    double width = 0;
    double height = 0;
};

struct ImagePlacement {
    double x = 0;     // bottom-left corner of the image
    double y = 0;
    double scale = 1; // both axes; the image covers pixelWidth * scale by pixelHeight * scale
};

double MmToUnits(double mm, double dpi);

// Box of a named page size, given in millimetres, with the orientation applied.
PageBox ResolvePageBox(const ConvertSettings& settings, double widthMm, double heightMm);

// Box for "Use image size": the image's pixels plus the four margins.
PageBox ImagePageBox(const ConvertSettings& settings, double imageWidth, double imageHeight);

ImagePlacement PlaceImage(const ConvertSettings& settings, double imageWidth, double imageHeight,
                          const PageBox& page);

// Largest placement that keeps the proportions inside the margin box, centred on the free axis.
ImagePlacement FitImageToPage(const ConvertSettings& settings, double imageWidth,
                              double imageHeight, const PageBox& page);

} // namespace pagrim
