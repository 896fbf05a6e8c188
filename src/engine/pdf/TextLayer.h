#pragma once

// Private to pdf/: the invisible text over a scanned page, so readers can search, select and
// copy what the image shows. Included only by the .cpp files here.

#include "model/PageText.h"

#include <memory>
#include <string>

namespace PoDoFo {
class PdfDocument;
class PdfPage;
class PdfPainter;
class PdfReference;
} // namespace PoDoFo

namespace pagrim {

// The font of the text layer, made once per document: a Type0 font (Identity-H) over a
// CIDFontType2 whose embedded TrueType has a single blank glyph 500/1000 em wide. A character
// code is the character's UTF-16 unit, every code shows that glyph (/CIDToGIDMap), and the
// /ToUnicode CMap maps each code back to its character, so any text can be written and read
// back without a glyph of its own. Nothing of it is ever painted: the text is in render mode 3.
// Its streams are written as they are made, so it must be made while no other stream of the
// document is open (between pages).
class TextLayerFont {
public:
    explicit TextLayerFont(PoDoFo::PdfDocument& document);
    ~TextLayerFont();
    TextLayerFont(const TextLayerFont&) = delete;
    TextLayerFont& operator=(const TextLayerFont&) = delete;

    const PoDoFo::PdfReference& Reference() const;

private:
    std::unique_ptr<PoDoFo::PdfReference> m_font;
};

// Where the page shows the image the text was found on: the box it covers, in page units,
// upright as the text's pixel coordinates are.
struct TextLayerBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Appends the page's words to the content the painter writes: one text object in render mode 3
// after everything drawn so far, each word on its baseline, sized and horizontally scaled to
// its box, a blank between the words of a line, lines and words in reading order. The page
// takes the font as /FOcr in its resources. Nothing is added when there is no word.
void DrawTextLayer(PoDoFo::PdfPainter& painter, PoDoFo::PdfPage& page, const TextLayerFont& font,
                   const PageText& text, const TextLayerBox& box);

// The content stream operators DrawTextLayer appends (empty when there is no word); the page's
// resources name the font `fontName`.
std::string TextLayerOperators(const PageText& text, const TextLayerBox& box,
                               const std::string& fontName);

// The embedded font program: a TrueType file with .notdef and one blank glyph.
std::string BlankTrueTypeFont();

} // namespace pagrim
