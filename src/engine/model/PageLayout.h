#pragma once

#include "model/ConvertSettings.h"
#include "model/Resolution.h"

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
    // Height of a pixel over its width on the page, for non-square pixels: the image then
    // covers pixelWidth * scale by pixelHeight * scale * pixelAspect.
    double pixelAspect = 1;
};

double MmToUnits(double mm, double dpi);

// Page units per inch: 72 (points) when the page is the image's physical size, else `dpi`.
// Millimetre lengths (margins, the watermark size) are converted with it.
double PageUnitsPerInch(const ConvertSettings& settings);

// Whether pages take the image's physical size from its stated resolution.
bool UsesImageResolution(const ConvertSettings& settings);

// Box of a named page size, given in millimetres, with the orientation applied.
PageBox ResolvePageBox(const ConvertSettings& settings, double widthMm, double heightMm);

// Box for "Use image size": the image's pixels plus the four margins. With the image's
// resolution chosen instead: its physical size in points (pixels × 72 / the resolution stated
// in `stated`, or `dpi` where it states none usable) plus the margins in points.
PageBox ImagePageBox(const ConvertSettings& settings, double imageWidth, double imageHeight,
                     const Resolution& stated = {});

ImagePlacement PlaceImage(const ConvertSettings& settings, double imageWidth, double imageHeight,
                          const PageBox& page, const Resolution& stated = {});

// Placement of an image that the page shows turned clockwise by `degrees` about the middle of
// its box (a straightened scan): the box of PlaceImage, except that an image fitted to a named
// page is fitted by the bounding box of the turned image, its own box in the middle of that.
// The page box is never changed by the turn.
ImagePlacement PlaceTurnedImage(const ConvertSettings& settings, double imageWidth,
                                double imageHeight, const PageBox& page, double degrees,
                                const Resolution& stated = {});

// Largest placement that keeps the proportions inside the margin box, centred on the free axis.
ImagePlacement FitImageToPage(const ConvertSettings& settings, double imageWidth,
                              double imageHeight, const PageBox& page);

} // namespace pagrim
