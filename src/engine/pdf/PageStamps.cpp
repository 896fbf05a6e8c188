#include "pdf/PageStamps.h"

#include "pdf/StampFields.h"
#include "pdf/StampFont.h"
#include "pdf/WinAnsi.h"

#include <podofo/podofo.h>

#include <cmath>

namespace pagrim {

using namespace PoDoFo;

namespace {

constexpr double kEdge = 5.0;          // distance of every stamp from the page edges
constexpr double kLineSizeFactor = 0.02; // header and footer size, per unit of page height
constexpr double kSmallestSize = 10.0;
constexpr int kTabWidth = 4;           // blanks per tab, as PoDoFo's painter expands them

int AlignCode(int code)
{
    return code == 1 || code == 2 ? code : 0;
}

// Tabs become blanks before measuring, so the width measured is the width drawn.
std::string ExpandTabs(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\t')
            out.append(kTabWidth, ' ');
        else
            out += c;
    }
    return out;
}

void DrawStamp(PdfPainter& painter, PdfDocument& document, StampFont& stampFont,
               const std::string& text,
               StampKind kind, const PageBox& page, const ConvertSettings& settings,
               const StampContext& stamp, const LocalTime& now)
{
    if (text.empty())
        return;
    PdfFont* font = stampFont.Get(document);
    if (!font)
        return;
    const StampPlacement at = PlaceStamp(kind, page, settings);
    // The font takes its size in single precision; the line is measured at that size.
    const float size = static_cast<float>(at.size);
    font->SetFontSize(size);
    painter.SetFont(font);
    painter.SetColor(0.0, 0.0, 0.0);

    std::string expanded = text;
    ExpandStampFields(expanded, stamp, now);
    const std::string bytes = stampFont.Show(ExpandTabs(ToWinAnsi(expanded)));
    // A span of no width draws nothing, as a page 10 units wide or narrower has always shown.
    if (!(at.width > 0))
        return;
    double x = at.x;
    if (at.align != 0) {
        const double lineWidth = MeasureWinAnsi(*font, bytes, size);
        x += at.align == 1 ? (at.width - lineWidth) / 2 : at.width - lineWidth;
    }
    painter.DrawText(x, at.y, WinAnsiPdfString(bytes));
}

} // namespace

StampPlacement PlaceStamp(StampKind kind, const PageBox& page, const ConvertSettings& settings)
{
    const double w = page.width;
    const double h = page.height;
    StampPlacement at;
    at.size = kind == StampKind::Watermark
        ? MmToUnits(settings.watermarkSizeMm, PageUnitsPerInch(settings))
        : h * kLineSizeFactor;
    // Not-a-number falls to the smallest size too; so does infinity, which no font size can be.
    if (!(at.size >= kSmallestSize) || !std::isfinite(at.size))
        at.size = kSmallestSize;
    at.x = kEdge;
    at.width = w - 2 * kEdge;
    const double top = h - kEdge - at.size;
    switch (kind) {
    case StampKind::Footer:
        at.y = kEdge;
        at.align = AlignCode(settings.footerAlign);
        break;
    case StampKind::Header:
        at.y = top;
        at.align = AlignCode(settings.headerAlign);
        break;
    case StampKind::Watermark: {
        // 3 x 3 grid read row by row from the top; values outside 0-8 fall into the nearest row.
        const int p = settings.watermarkPosition;
        if (p < 3) {
            at.y = top;
            at.align = AlignCode(p);
        } else if (p <= 5) {
            at.y = h * 0.5 - kEdge - at.size;
            at.align = AlignCode(p - 3);
        } else {
            at.y = kEdge;
            at.align = AlignCode(p - 6);
        }
        break;
    }
    }
    return at;
}

void DrawPageStamps(PdfPainter& painter, PdfDocument& document, StampFont& font,
                    const PageBox& page,
                    const ConvertSettings& settings, const StampContext& stamp,
                    const LocalTime& now)
{
    DrawStamp(painter, document, font, settings.footerText, StampKind::Footer, page, settings, stamp,
              now);
    DrawStamp(painter, document, font, settings.headerText, StampKind::Header, page, settings, stamp,
              now);
    DrawStamp(painter, document, font, settings.watermarkText, StampKind::Watermark, page, settings,
              stamp, now);
}

} // namespace pagrim
