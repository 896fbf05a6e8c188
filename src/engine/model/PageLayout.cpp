/*
 * Works out, in page units, how large a page is and where its image sits, as plain arithmetic with
 * no state kept between calls. With page size index 0, ImagePageBox builds the box around the
 * image; ResolvePageBox converts a named size. The placement functions take that box, and
 * PlaceTurnedImage and PlaceImage both leave the fitting case to FitImageToPage. Box and placement
 * must be computed from the same settings and stated resolution, or the image no longer lines up
 * with the margins.
 */
#include "model/PageLayout.h"

#include <cmath>
#include <utility>

namespace pagrim {

namespace {
constexpr double kInchPerMm = 0.03937007874015748;
constexpr double kPointsPerInch = 72;
} // namespace

double MmToUnits(double mm, double dpi)
{
    // At 72 units per inch, 210 mm becomes 210 * 72 / 25.4, about 595.3 units.
    return mm * dpi * kInchPerMm;
}

bool UsesImageResolution(const ConvertSettings& settings)
{
    return settings.pageSizeIndex == 0 &&
           settings.imagePageSize == static_cast<int>(ImagePageSize::Resolution);
}

double PageUnitsPerInch(const ConvertSettings& settings)
{
    return UsesImageResolution(settings) ? kPointsPerInch : settings.dpi;
}

PageBox ResolvePageBox(const ConvertSettings& settings, double widthMm, double heightMm)
{
    PageBox box{MmToUnits(widthMm, settings.dpi), MmToUnits(heightMm, settings.dpi)};
    if (settings.landscape != 0)
        std::swap(box.width, box.height);
    return box;
}

PageBox ImagePageBox(const ConvertSettings& settings, double imageWidth, double imageHeight,
                     const Resolution& stated)
{
    if (UsesImageResolution(settings)) {
        const Resolution r = UsableResolution(stated, settings.dpi);
        // 3000 pixels at a stated 300 per inch become 3000 * 72 / 300 = 720 points, before the
        // margins.
        return PageBox{
            imageWidth * kPointsPerInch / r.x +
                MmToUnits(settings.marginRightMm + settings.marginLeftMm, kPointsPerInch),
            imageHeight * kPointsPerInch / r.y +
                MmToUnits(settings.marginBottomMm + settings.marginTopMm, kPointsPerInch)};
    }
    return PageBox{
        imageWidth + MmToUnits(settings.marginRightMm + settings.marginLeftMm, settings.dpi),
        imageHeight + MmToUnits(settings.marginBottomMm + settings.marginTopMm, settings.dpi)};
}

ImagePlacement PlaceImage(const ConvertSettings& settings, double imageWidth, double imageHeight,
                          const PageBox& page, const Resolution& stated)
{
    const double left = MmToUnits(settings.marginLeftMm, PageUnitsPerInch(settings));
    const double bottom = MmToUnits(settings.marginBottomMm, PageUnitsPerInch(settings));
    if (UsesImageResolution(settings)) {
        const Resolution r = UsableResolution(stated, settings.dpi);
        // For 200 by 100 pixels per inch the scale is 72 / 200 = 0.36 and the aspect 2, so a pixel
        // is 0.36 wide and 0.72 high.
        return ImagePlacement{left, bottom, kPointsPerInch / r.x, r.x / r.y};
    }
    // The box was built around the image at one unit per pixel, so the scale mode is not
    // consulted.
    if (settings.pageSizeIndex == 0)
        return ImagePlacement{left, bottom, 1.0};
    switch (static_cast<ScaleMode>(settings.scaleMode)) {
    case ScaleMode::FitToPage:
        return FitImageToPage(settings, imageWidth, imageHeight, page);
    case ScaleMode::ByFactor:
        return ImagePlacement{left, bottom, settings.scaleValue};
    case ScaleMode::Unscaled:
    default:
        return ImagePlacement{left, bottom, 1.0};
    }
}

ImagePlacement PlaceTurnedImage(const ConvertSettings& settings, double imageWidth,
                                double imageHeight, const PageBox& page, double degrees,
                                const Resolution& stated)
{
    const bool fitted = settings.pageSizeIndex != 0 &&
                        settings.scaleMode == static_cast<int>(ScaleMode::FitToPage);
    // Only a fitted scale depends on the box the image needs; every other placement ignores the
    // turn.
    if (!fitted || degrees == 0 || !std::isfinite(degrees))
        return PlaceImage(settings, imageWidth, imageHeight, page, stated);
    const double a = degrees * 3.14159265358979323846 / 180;
    const double c = std::abs(std::cos(a));
    const double s = std::abs(std::sin(a));
    // The absolute values make both turning directions alike: 1000 by 1000 pixels at 10 degrees
    // needs about 985 + 174, or 1158, each way.
    const double boundW = imageWidth * c + imageHeight * s;
    const double boundH = imageWidth * s + imageHeight * c;
    ImagePlacement p = FitImageToPage(settings, boundW, boundH, page);
    // The fit placed the corner of the bounding box; half the surplus, scaled, leads to the
    // image's own corner and keeps both centres together.
    p.x += (boundW - imageWidth) * p.scale / 2;
    p.y += (boundH - imageHeight) * p.scale / 2;
    return p;
}

ImagePlacement FitImageToPage(const ConvertSettings& settings, double imageWidth,
                              double imageHeight, const PageBox& page)
{
    const double availW =
        page.width - MmToUnits(settings.marginRightMm + settings.marginLeftMm, settings.dpi);
    const double availH =
        page.height - MmToUnits(settings.marginTopMm + settings.marginBottomMm, settings.dpi);
    const double ratio = imageWidth / imageHeight;
    ImagePlacement p;
    // A 1000 by 1000 image in a 500 by 700 space has ratio 1, above 500 / 700, so width limits it:
    // scale 0.5, with (700 - 500) / 2 = 100 units left below.
    if (availW / availH > ratio) {
        p.scale = availH / imageHeight;
        p.x = (availW - ratio * availH) * 0.5;
        p.y = 0;
    } else {
        p.scale = availW / ratio / imageHeight;
        p.x = 0;
        p.y = (availH - availW / ratio) * 0.5;
    }
    // Until here the offsets count from the corner of the margin box, not of the page.
    p.x += MmToUnits(settings.marginLeftMm, settings.dpi);
    p.y += MmToUnits(settings.marginBottomMm, settings.dpi);
    return p;
}

} // namespace pagrim
