#pragma once

// Private to pdf/: included only by the .cpp files here, never by a public header.

#include "Clock.h"
#include "convert/ConvertSettings.h"
#include "convert/PageLayout.h"

namespace PoDoFo {
class PdfPainter;
class PdfDocument;
} // namespace PoDoFo

namespace pagrim {

// Draws footer, header and watermark (each when its text is not empty) on the page the
// painter is set to. Skipped when no usable "Arial" font is found.
void DrawPageStamps(PoDoFo::PdfPainter& painter, PoDoFo::PdfDocument& document,
                    const PageBox& page, const ConvertSettings& settings,
                    const ConvertRunState& runState, const LocalTime& now);

} // namespace pagrim
