#pragma once

// Private to pdf/: included only by the .cpp files here, never by a public header.

#include "Clock.h"
#include "model/ConvertSettings.h"
#include "model/PageLayout.h"
#include "pdf/StampFields.h"

namespace PoDoFo {
class PdfPainter;
class PdfDocument;
} // namespace PoDoFo

namespace pagrim {

class StampFont;

// Draws footer, header and watermark (each when its text is not empty) on the page the
// painter is set to, after expanding their fields at `now`, in the document's stamp font.
// Skipped when no usable font is found.
void DrawPageStamps(PoDoFo::PdfPainter& painter, PoDoFo::PdfDocument& document,
                    StampFont& font, const PageBox& page, const ConvertSettings& settings,
                    const StampContext& stamp, const LocalTime& now);

enum class StampKind { Footer, Header, Watermark };

// Where a stamp's one line goes, in page units: the font size, the baseline's height and the
// span [x, x + width] the line is aligned in (0 left, 1 centre, 2 right).
struct StampPlacement {
    double size = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    int align = 0;
};

StampPlacement PlaceStamp(StampKind kind, const PageBox& page, const ConvertSettings& settings);

} // namespace pagrim
