#pragma once

// Pages of known text for the text recognition tests: a PDF written here with lines of
// Helvetica at known places, rendered to pixels by poppler, and the words poppler reads back
// from any PDF with their boxes.

#include <cstdint>
#include <string>
#include <vector>

namespace pagrim::test {

// A one-page PDF of `widthPt` × `heightPt` points with `lines` in Helvetica of `sizePt`, the
// first baseline 1.5 × sizePt below the top, 0.75 inch from the left, lines 1.4 × sizePt apart.
void WriteTextPdf(const std::string& path, const std::vector<std::string>& lines,
                  double widthPt = 360, double heightPt = 144, double sizePt = 14);

// pdftoppm's grey rendering of page 1 at `dpi`: 8-bit samples, rows top to bottom.
struct GreyPage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};
GreyPage RenderGrey(const std::string& pdf, int dpi, const std::string& password = "");

// The same page as a PNG file (pdftoppm -png -gray), which states its resolution.
void RenderPng(const std::string& pdf, int dpi, const std::string& pngPath);

// `page` turned so that a JPEG stored this way with EXIF orientation `orientation` shows `page`
// upright (1: as it is; 6: the stored image shows the page turned a quarter to the left; 8: to
// the right; 3: half round).
GreyPage StoreForOrientation(const GreyPage& page, int orientation);

struct WordBox {
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0; // points, origin top-left (pdftotext -bbox)
};
std::vector<WordBox> Words(const std::string& pdf, const std::string& password = "");

// pdftotext's text of the whole file, its layout as poppler reads it.
std::string PdfText(const std::string& pdf, const std::string& password = "");

double Iou(const WordBox& a, const WordBox& b);

} // namespace pagrim::test
