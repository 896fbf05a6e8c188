#include "pdf/TextLayer.h"

#include "pdf/TextEncoding.h"

#include <podofo/podofo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

namespace pagrim {

using namespace PoDoFo;

namespace {

// The blank glyph's advance, in thousandths of the font size.
constexpr int kGlyphWidth = 500;
// How far the font reaches above and below its baseline, in thousandths: readers take a
// character's box from these, so a line of text fills the height of the line in the image.
constexpr int kAscent = 800;
constexpr int kDescent = -200;
constexpr const char* kFontResource = "FOcr";
constexpr const char* kFontName = "GlyphLessFont";

// ---- The font program ----------------------------------------------------------------------

void Put16(std::string& out, int v)
{
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, static_cast<int>(v >> 16));
    Put16(out, static_cast<int>(v & 0xFFFF));
}

std::uint32_t Checksum(const std::string& data)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
        sum += word;
    }
    return sum;
}

std::string HeadTable()
{
    std::string t;
    Put32(t, 0x00010000);  // version
    Put32(t, 0x00010000);  // fontRevision
    Put32(t, 0);           // checkSumAdjustment, filled in when the file is complete
    Put32(t, 0x5F0F3CF5);  // magicNumber
    Put16(t, 0x000B);      // flags: baseline and left sidebearing at 0, integer scaling
    Put16(t, 1000);        // unitsPerEm
    Put32(t, 0); Put32(t, 0); // created
    Put32(t, 0); Put32(t, 0); // modified
    Put16(t, 0); Put16(t, kDescent); Put16(t, kGlyphWidth); Put16(t, kAscent); // bounding box
    Put16(t, 0);           // macStyle
    Put16(t, 8);           // lowestRecPPEM
    Put16(t, 2);           // fontDirectionHint
    Put16(t, 0);           // indexToLocFormat: short offsets
    Put16(t, 0);           // glyphDataFormat
    return t;
}

std::string HheaTable()
{
    std::string t;
    Put32(t, 0x00010000);
    Put16(t, kAscent);
    Put16(t, kDescent);
    Put16(t, 0);            // lineGap
    Put16(t, kGlyphWidth);  // advanceWidthMax
    Put16(t, 0); Put16(t, 0); Put16(t, 0); // minLeftSideBearing, minRightSideBearing, xMaxExtent
    Put16(t, 1); Put16(t, 0); Put16(t, 0); // caret slope rise, run, offset
    for (int i = 0; i < 4; ++i)
        Put16(t, 0);
    Put16(t, 0);            // metricDataFormat
    Put16(t, 2);            // numberOfHMetrics
    return t;
}

std::string MaxpTable()
{
    std::string t;
    Put32(t, 0x00010000);
    Put16(t, 2);  // numGlyphs
    Put16(t, 1);  // maxPoints
    Put16(t, 1);  // maxContours
    Put16(t, 0); Put16(t, 0); // composite points, contours
    Put16(t, 2);  // maxZones
    for (int i = 0; i < 8; ++i) // twilight points .. component depth
        Put16(t, 0);
    return t;
}

std::string Os2Table()
{
    std::string t;
    Put16(t, 0);            // version 0
    Put16(t, kGlyphWidth);  // xAvgCharWidth
    Put16(t, 400);          // usWeightClass
    Put16(t, 5);            // usWidthClass
    Put16(t, 0);            // fsType: installable embedding
    for (int i = 0; i < 10; ++i) // sub- and superscript, strikeout
        Put16(t, 0);
    Put16(t, 0);            // sFamilyClass
    t.append(10, '\0');     // panose
    for (int i = 0; i < 4; ++i)
        Put32(t, 0);        // ulUnicodeRange
    t += "PGRM";            // achVendID
    Put16(t, 0x0040);       // fsSelection: regular
    Put16(t, 0x0020);       // usFirstCharIndex
    Put16(t, 0xFFFF);       // usLastCharIndex
    Put16(t, kAscent);
    Put16(t, kDescent);
    Put16(t, 0);            // sTypoLineGap
    Put16(t, kAscent);      // usWinAscent
    Put16(t, -kDescent);    // usWinDescent
    return t;
}

std::string CmapTable()
{
    // One format 4 subtable (Windows, Unicode BMP) with only the closing segment: the PDF maps
    // codes to the glyph itself.
    std::string t;
    Put16(t, 0);
    Put16(t, 1);
    Put16(t, 3); Put16(t, 1); Put32(t, 12);
    Put16(t, 4);   // format
    Put16(t, 24);  // length
    Put16(t, 0);   // language
    Put16(t, 2);   // segCountX2
    Put16(t, 2);   // searchRange
    Put16(t, 0);   // entrySelector
    Put16(t, 0);   // rangeShift
    Put16(t, 0xFFFF); // endCode
    Put16(t, 0);      // reservedPad
    Put16(t, 0xFFFF); // startCode
    Put16(t, 1);      // idDelta
    Put16(t, 0);      // idRangeOffset
    return t;
}

std::string PostTable()
{
    std::string t;
    Put32(t, 0x00030000); // no glyph names
    Put32(t, 0);          // italicAngle
    Put16(t, -100);       // underlinePosition
    Put16(t, 50);         // underlineThickness
    Put32(t, 1);          // isFixedPitch
    for (int i = 0; i < 4; ++i)
        Put32(t, 0);
    return t;
}

std::string NameTable()
{
    std::string t;
    Put16(t, 0); // format
    Put16(t, 0); // no records
    Put16(t, 6); // string storage offset
    return t;
}

} // namespace

std::string BlankTrueTypeFont()
{
    // Glyph 0 (.notdef) is empty; glyph 1 is one point on the origin, an outline that paints
    // nothing, so no reader finds the glyph table empty.
    std::string glyf;
    Put16(glyf, 1);                   // numberOfContours
    for (int i = 0; i < 4; ++i)
        Put16(glyf, 0);               // bounding box
    Put16(glyf, 0);                   // endPtsOfContours[0]
    Put16(glyf, 0);                   // instructionLength
    glyf += static_cast<char>(0x31);  // on curve, x and y the same as before
    glyf.append(1, '\0');             // to an even length
    std::string loca;
    Put16(loca, 0);
    Put16(loca, 0);
    Put16(loca, static_cast<int>(glyf.size() / 2));
    std::string hmtx;
    for (int i = 0; i < 2; ++i) {
        Put16(hmtx, kGlyphWidth);
        Put16(hmtx, 0);
    }
    // By tag, as the table directory must be sorted.
    const std::pair<const char*, std::string> tables[] = {
        {"OS/2", Os2Table()}, {"cmap", CmapTable()}, {"glyf", glyf},        {"head", HeadTable()},
        {"hhea", HheaTable()}, {"hmtx", hmtx},        {"loca", loca},        {"maxp", MaxpTable()},
        {"name", NameTable()}, {"post", PostTable()},
    };
    const int count = static_cast<int>(std::size(tables));
    std::string font;
    Put32(font, 0x00010000);
    Put16(font, count);
    Put16(font, 128); // searchRange: 16 × the largest power of two <= count (8)
    Put16(font, 3);   // entrySelector
    Put16(font, count * 16 - 128);
    std::uint32_t offset = 12 + 16 * count;
    std::string body;
    std::size_t headAt = 0;
    for (const auto& [tag, data] : tables) {
        font += tag;
        Put32(font, Checksum(data));
        Put32(font, offset);
        Put32(font, static_cast<std::uint32_t>(data.size()));
        if (std::string(tag) == "head")
            headAt = 12 + 16 * count + body.size();
        std::string padded = data;
        padded.append((4 - padded.size() % 4) % 4, '\0');
        body += padded;
        offset += static_cast<std::uint32_t>(padded.size());
    }
    font += body;
    const std::uint32_t adjust = 0xB1B0AFBAu - Checksum(font);
    for (int k = 0; k < 4; ++k)
        font[headAt + 8 + k] = static_cast<char>((adjust >> (24 - 8 * k)) & 0xFF);
    return font;
}

namespace {

// ---- The font objects ----------------------------------------------------------------------

std::string ToUnicodeCMap()
{
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n"
        "12 dict begin\n"
        "begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n"
        "/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // Each code is its own UTF-16 unit; the surrogates (D800 to DFFF) are never written.
    std::vector<int> rows;
    for (int high = 0; high < 256; ++high)
        if (high < 0xD8 || high > 0xDF)
            rows.push_back(high);
    static const char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < rows.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, rows.size() - i);
        cmap += std::to_string(n) + " beginbfrange\n";
        for (std::size_t k = i; k < i + n; ++k) {
            const std::string h{hex[rows[k] >> 4], hex[rows[k] & 15]};
            cmap += "<" + h + "00> <" + h + "FF> <" + h + "00>\n";
        }
        cmap += "endbfrange\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// The reference of a new stream object holding `data`. The streamed document writes the object
// out, every key with it, as soon as its data is set, and may let it go then: only the
// reference stays usable.
PdfReference StreamObject(PdfDocument& document, const std::string& data,
                          const PdfDictionary& keys = PdfDictionary())
{
    PdfObject* object = document.GetObjects()->CreateObject(keys);
    const PdfReference reference = object->Reference();
    object->GetStream()->Set(data.data(), static_cast<pdf_long>(data.size()));
    return reference;
}

// ---- Numbers -------------------------------------------------------------------------------

// A PDF number with up to `decimals` decimals, trailing zeros dropped, whatever the locale.
std::string Number(double v, int decimals = 3)
{
    if (!std::isfinite(v))
        v = 0;
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    std::string s(buffer, result.ptr);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

// The word as 2-byte codes in hex: its UTF-16 units; characters beyond the BMP become U+FFFD.
std::string HexCodes(const std::string& utf8, std::size_t& units)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "<";
    units = 0;
    for (char32_t c : DecodeUtf8(utf8)) {
        if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(c >> shift) & 15];
        ++units;
    }
    return out + ">";
}

} // namespace

TextLayerFont::TextLayerFont(PdfDocument& document)
{
    const std::string program = BlankTrueTypeFont();
    PdfDictionary programKeys;
    programKeys.AddKey(PdfName("Length1"), PdfObject(static_cast<pdf_int64>(program.size())));
    const PdfReference fontFile = StreamObject(document, program, programKeys);

    std::string cidToGid;
    cidToGid.reserve(2 * 65536);
    for (int cid = 0; cid < 65536; ++cid) {
        cidToGid += '\0';
        cidToGid += '\1';
    }
    const PdfReference gidMap = StreamObject(document, cidToGid);
    const PdfReference toUnicode = StreamObject(document, ToUnicodeCMap());

    PdfDictionary descriptorKeys;
    descriptorKeys.AddKey(PdfName::KeyType, PdfName("FontDescriptor"));
    descriptorKeys.AddKey(PdfName("FontName"), PdfName(kFontName));
    descriptorKeys.AddKey(PdfName("Flags"), PdfObject(static_cast<pdf_int64>(5))); // fixed pitch, symbolic
    PdfArray bbox;
    for (int v : {0, kDescent, kGlyphWidth, kAscent})
        bbox.push_back(static_cast<pdf_int64>(v));
    descriptorKeys.AddKey(PdfName("FontBBox"), bbox);
    descriptorKeys.AddKey(PdfName("ItalicAngle"), PdfObject(static_cast<pdf_int64>(0)));
    descriptorKeys.AddKey(PdfName("Ascent"), PdfObject(static_cast<pdf_int64>(kAscent)));
    descriptorKeys.AddKey(PdfName("Descent"), PdfObject(static_cast<pdf_int64>(kDescent)));
    descriptorKeys.AddKey(PdfName("CapHeight"), PdfObject(static_cast<pdf_int64>(kAscent)));
    descriptorKeys.AddKey(PdfName("StemV"), PdfObject(static_cast<pdf_int64>(80)));
    descriptorKeys.AddKey(PdfName("FontFile2"), fontFile);
    const PdfReference descriptor = document.GetObjects()->CreateObject(descriptorKeys)->Reference();

    PdfDictionary systemInfo;
    systemInfo.AddKey(PdfName("Registry"), PdfString("Adobe"));
    systemInfo.AddKey(PdfName("Ordering"), PdfString("Identity"));
    systemInfo.AddKey(PdfName("Supplement"), PdfObject(static_cast<pdf_int64>(0)));
    PdfDictionary cidKeys;
    cidKeys.AddKey(PdfName::KeyType, PdfName("Font"));
    cidKeys.AddKey(PdfName::KeySubtype, PdfName("CIDFontType2"));
    cidKeys.AddKey(PdfName("BaseFont"), PdfName(kFontName));
    cidKeys.AddKey(PdfName("CIDSystemInfo"), systemInfo);
    cidKeys.AddKey(PdfName("FontDescriptor"), descriptor);
    cidKeys.AddKey(PdfName("DW"), PdfObject(static_cast<pdf_int64>(kGlyphWidth)));
    cidKeys.AddKey(PdfName("CIDToGIDMap"), gidMap);
    const PdfReference cidFont = document.GetObjects()->CreateObject(cidKeys)->Reference();

    PdfDictionary fontKeys;
    fontKeys.AddKey(PdfName::KeyType, PdfName("Font"));
    fontKeys.AddKey(PdfName::KeySubtype, PdfName("Type0"));
    fontKeys.AddKey(PdfName("BaseFont"), PdfName(kFontName));
    fontKeys.AddKey(PdfName("Encoding"), PdfName("Identity-H"));
    PdfArray descendants;
    descendants.push_back(cidFont);
    fontKeys.AddKey(PdfName("DescendantFonts"), descendants);
    fontKeys.AddKey(PdfName("ToUnicode"), toUnicode);
    m_font = std::make_unique<PdfReference>(document.GetObjects()->CreateObject(fontKeys)->Reference());
}

TextLayerFont::~TextLayerFont() = default;

const PdfReference& TextLayerFont::Reference() const
{
    return *m_font;
}

namespace {

// A line's baseline in the frame's pixels: a point on it and the unit direction of its text.
struct Baseline {
    double x = 0;
    double y = 0;
    double ux = 1;
    double uy = 0;

    // How far along the line (pixels) the point (px, py) lies.
    double Along(double px, double py) const { return (px - x) * ux + (py - y) * uy; }
};

Baseline LineBaseline(const TextLine& line)
{
    Baseline b{line.baseX1, line.baseY1, 1, 0};
    const double dx = line.baseX2 - line.baseX1;
    const double dy = line.baseY2 - line.baseY1;
    const double length = std::hypot(dx, dy);
    if (length > 0 && std::isfinite(length)) {
        b.ux = dx / length;
        b.uy = dy / length;
    } else {
        b = Baseline{static_cast<double>(line.left), static_cast<double>(line.bottom), 1, 0};
    }
    return b;
}

// Where the word starts and ends along the baseline (pixels from its point): its own baseline
// projected onto the line's, else the reach of its box.
std::pair<double, double> WordSpan(const RecognisedWord& word, const Baseline& b)
{
    if (word.baseX1 != word.baseX2 || word.baseY1 != word.baseY2)
        return {b.Along(word.baseX1, word.baseY1), b.Along(word.baseX2, word.baseY2)};
    double low = 0, high = 0;
    bool first = true;
    for (const double px : {word.left, word.right})
        for (const double py : {word.top, word.bottom}) {
            const double t = b.Along(px, py);
            low = first ? t : std::min(low, t);
            high = first ? t : std::max(high, t);
            first = false;
        }
    return {low, high};
}

// The line's letters' height in pixels, across its baseline: Tesseract's, or the reach of its
// box across the baseline when it gave none.
double LineHeight(const TextLine& line, const Baseline& b)
{
    if (line.height > 0 && std::isfinite(line.height))
        return line.height;
    return std::abs(b.uy) * (line.right - line.left) + std::abs(b.ux) * (line.bottom - line.top);
}

} // namespace

std::string TextLayerOperators(const PageText& text, const TextLayerBox& box,
                               const std::string& fontName)
{
    if (text.width <= 0 || text.height <= 0)
        return {};
    // Page units per pixel on each axis.
    const double sx = box.width / text.width;
    const double sy = box.height / text.height;
    const double glyph = kGlyphWidth / 1000.0;
    const double fill = (kAscent - kDescent) / 1000.0;
    const auto pageX = [&](double px) { return box.x + px * sx; };
    const auto pageY = [&](double py) { return box.y + (text.height - py) * sy; };

    std::string ops;
    for (const TextLine& line : text.lines) {
        if (line.words.empty())
            continue;
        // Each word sits on the line's baseline, turned with it: readers then take the words of
        // a sloping or vertical line as one line, in order.
        const Baseline b = LineBaseline(line);
        // The baseline's direction on the page, and page units per pixel along and across it.
        const double dx = b.ux * sx;
        const double dy = -b.uy * sy;
        const double along = std::hypot(dx, dy);
        const double across = std::hypot(b.uy * sx, b.ux * sy);
        if (!(along > 0) || !(across > 0))
            continue;
        const double cosA = dx / along;
        const double sinA = dy / along;
        // One size for the line: its letters reach from the font's descent to its ascent.
        const double size = std::max(0.01, LineHeight(line, b) * across / fill);
        ops += "/" + fontName + " " + Number(size) + " Tf\n";
        for (std::size_t i = 0; i < line.words.size(); ++i) {
            const RecognisedWord& word = line.words[i];
            std::size_t units = 0;
            const std::string codes = HexCodes(word.text, units);
            if (units == 0)
                continue;
            const auto [start, end] = WordSpan(word, b);
            const double width = std::max(0.0, end - start) * along;
            const double scale = std::max(0.01, 100 * width / (units * glyph * size));
            ops += Number(cosA, 5) + " " + Number(sinA, 5) + " " + Number(-sinA, 5) + " " +
                   Number(cosA, 5) + " " + Number(pageX(b.x + start * b.ux)) + " " +
                   Number(pageY(b.y + start * b.uy)) + " Tm\n";
            ops += Number(scale) + " Tz " + codes + " Tj\n";
            if (i + 1 < line.words.size()) {
                // The blank fills the gap to the next word, so readers see one word break.
                const double next = WordSpan(line.words[i + 1], b).first;
                const double gap = std::max(0.0, next - end) * along;
                ops += Number(std::max(0.01, 100 * gap / (glyph * size))) + " Tz <0020> Tj\n";
            }
        }
    }
    if (ops.empty())
        return {};
    return "q\nBT\n3 Tr\n" + ops + "ET\nQ\n";
}

void DrawTextLayer(PdfPainter& painter, PdfPage& page, const TextLayerFont& font,
                   const PageText& text, const TextLayerBox& box)
{
    const std::string ops = TextLayerOperators(text, box, kFontResource);
    if (ops.empty())
        return;
    page.AddResource(PdfName(kFontResource), font.Reference(), PdfName("Font"));
    painter.GetCanvas()->Append(ops);
}

} // namespace pagrim
