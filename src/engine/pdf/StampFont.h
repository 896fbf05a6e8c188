#pragma once

// Private to pdf/: the font of the page text stamps.

#include <string>

namespace PoDoFo {
class PdfDocument;
class PdfFont;
class PdfString;
} // namespace PoDoFo

typedef struct _FcConfig FcConfig;

namespace pagrim {

// The file fontconfig chooses for the family "Arial" in `config` (null: the current
// configuration), accepted only when it is Liberation Sans or Arial, which share Arial's
// metrics. Empty otherwise.
std::string MatchArialFontFile(FcConfig* config);

// The file of the stamp font: MatchArialFontFile's answer, looked up once. Empty when there is
// none.
const std::string& StampFontFile();

// The document's stamp font: Liberation Sans (Arial's metrics), a simple TrueType font in
// WinAnsiEncoding, embedded as a subset of the characters the stamps show, with a /ToUnicode
// CMap. The font dictionary is made on first use (PoDoFo's font cache makes it one object per
// document, owned by the document); the font program, the CMap and the subset's name are added
// by Finish, when every page is written and the characters are known.
class StampFont {
public:
    // `archival`: no character code may show .notdef (PDF/A), so codes the font has no
    // glyph for (the C0 controls a line break leaves in the text) are drawn as blanks.
    explicit StampFont(bool archival);

    // Null when no acceptable font file exists.
    PoDoFo::PdfFont* Get(PoDoFo::PdfDocument& document);

    // The WinAnsi bytes drawn for `winAnsi` (see `archival`), remembered for the subset.
    std::string Show(const std::string& winAnsi);

    // Embeds the subset. Called once, after the last page and before the document closes; does
    // nothing when no stamp was drawn.
    void Finish(PoDoFo::PdfDocument& document);

private:
    bool m_archival;
    PoDoFo::PdfFont* m_font = nullptr;
    bool m_used[256] = {};
};

// A string that the font's encoding turns back into exactly `winAnsi`'s bytes.
PoDoFo::PdfString WinAnsiPdfString(const std::string& winAnsi);

// Width in page units of `winAnsi` at `size`, from the widths the font writes into /Widths
// (glyph space, thousandths of the size). PoDoFo's own StringWidth reads bytes 0x80-0x9F as
// Unicode code points and so measures them wrongly.
double MeasureWinAnsi(const PoDoFo::PdfFont& font, const std::string& winAnsi, double size);

} // namespace pagrim
