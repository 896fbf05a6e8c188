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

// The document's stamp font: "Arial", not embedded, WinAnsiEncoding, its /BaseFont and
// /FontName written as Arial. PoDoFo's font cache makes it one object per document; it is owned
// by the document. Null when no acceptable font file exists.
PoDoFo::PdfFont* GetStampFont(PoDoFo::PdfDocument& document);

// A string that the font's encoding turns back into exactly `winAnsi`'s bytes.
PoDoFo::PdfString WinAnsiPdfString(const std::string& winAnsi);

// Width in page units of `winAnsi` at `size`, from the widths the font writes into /Widths
// (glyph space, thousandths of the size). PoDoFo's own StringWidth reads bytes 0x80-0x9F as
// Unicode code points and so measures them wrongly.
double MeasureWinAnsi(const PoDoFo::PdfFont& font, const std::string& winAnsi, double size);

} // namespace pagrim
