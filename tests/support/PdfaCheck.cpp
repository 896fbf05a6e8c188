/*
 * Checks a PDF against a set of PDF/A-2 rules and returns the breaches found, each as a clause
 * number and a sentence. A Checker reads the file twice, as raw bytes for the layout rules and
 * through qpdf for the objects, then runs its stages in a fixed order. The output intent comes
 * before the pages, because it stores the colour space that the device colour test reads. For each
 * page a ContentScan walks the operators and fills a Usage with colours, fonts, codes and intents,
 * which the page checks then judge. FreeType supplies glyphs and widths for embedded TrueType
 * fonts.
 */
#include "support/PdfaCheck.h"

// qpdf 11 returns std::shared_ptr where it used its own PointerHolder; say this file expects that.
#define POINTERHOLDER_TRANSITION 4

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <cstring>
#include <functional>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace pagrim::test {

namespace {

using Handle = QPDFObjectHandle;

// Binary mode keeps each byte in place, since the layout checks index this text with the file's
// own offsets and tell CR from LF. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names come back with their leading slash. Anything else, including the null that qpdf returns
// for a missing key, gives an empty string, so callers can compare without testing for presence
// first.
std::string Name(Handle h)
{
    return h.isName() ? h.getName() : std::string();
}

// Object 12 of generation 0 gives "12 0". The text serves as a key for fonts, output profiles and
// outline items, and names the font in messages.
std::string Objgen(Handle h)
{
    return h.isIndirect() ? h.getObjGen().unparse(' ') : std::string("direct");
}

// The Unicode value of a WinAnsiEncoding code (0 where the encoding has none).
char32_t WinAnsiUnicode(unsigned code)
{
    // Covers 0x80 to 0x9F, where WinAnsi departs from Latin-1: code 0x80 is entry 0 and gives
    // U+20AC, the euro sign.
    static const char32_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (code < 0x20 || code == 0x7F)
        return 0;
    if (code >= 0x80 && code < 0xA0)
        return high[code - 0x80];
    // The remaining codes have the same value in Unicode, so 0xE9 gives U+00E9.
    return code;
}

// What the content streams do with one font.
struct FontUse {
    Handle font;
    // Embedding and glyph widths are demanded only for these codes.
    std::set<unsigned> rendered; // codes shown in a visible rendering mode
    // The .notdef and Unicode checks use this wider set, so invisible text counts there too.
    std::set<unsigned> all;      // codes shown in any mode
};

// Colour spaces and fonts the content streams and images use.
struct Usage {
    bool deviceRgb = false, deviceCmyk = false, deviceGray = false;
    std::map<std::string, FontUse> fonts; // by object
    std::vector<std::string> intents;     // rendering intents named
    std::vector<std::string> blendModes;
    // The largest depth reached within one scan. A form is scanned by its own ContentScan, which
    // counts from zero and raises this shared maximum if it goes deeper.
    int deepestQ = 0;
    std::vector<std::string> undefinedOperators;
};

// The set is built at the first call and shared by later scans. An operator not in it ends up as a
// violation of 6.2.2.
const std::set<std::string>& KnownOperators()
{
    static const std::set<std::string> ops = {
        "b", "B", "b*", "B*", "BDC", "BI", "BMC", "BT", "BX", "c", "cm", "CS", "cs", "d", "d0",
        "d1", "Do", "DP", "EI", "EMC", "ET", "EX", "f", "F", "f*", "G", "g", "gs", "h", "i", "ID",
        "j", "J", "K", "k", "l", "m", "M", "MP", "n", "q", "Q", "re", "RG", "rg", "ri", "s", "S",
        "SC", "sc", "SCN", "scn", "sh", "T*", "Tc", "Td", "TD", "Tf", "TJ", "Tj", "TL", "Tm", "Tr",
        "Ts", "Tw", "Tz", "v", "w", "W", "W*", "y", "'", "\""};
    return ops;
}

// Declared ahead with the default depth, which C++ allows to be given only once, so the definition
// below must not repeat it.
void NoteColourSpace(Handle cs, Usage& use, int depth = 0);

// Sets a flag for a device space under its full or abbreviated name. Other names, such as the
// resource name /CS0, change nothing, so callers can pass a name before knowing which kind it is.
void NoteColourSpaceName(const std::string& n, Usage& use)
{
    if (n == "/DeviceRGB" || n == "/RGB")
        use.deviceRgb = true;
    else if (n == "/DeviceCMYK" || n == "/CMYK")
        use.deviceCmyk = true;
    else if (n == "/DeviceGray" || n == "/G")
        use.deviceGray = true;
}

void NoteColourSpace(Handle cs, Usage& use, int depth)
{
    // Spaces can nest, and a damaged file can make one refer to itself; the limit ends such a
    // chain.
    if (depth > 8)
        return;
    if (cs.isName()) {
        NoteColourSpaceName(cs.getName(), use);
    } else if (cs.isArray() && cs.getArrayNItems() > 1) {
        // A device space can hide as the base of an indexed space or as the alternate of a spot
        // colour. [/Separation /Gold /DeviceCMYK f] has its alternate at index 2, so the recursion
        // sets deviceCmyk. Families not listed here, such as /ICCBased, set no flag.
        const std::string family = Name(cs.getArrayItem(0));
        if (family == "/Indexed" || family == "/I")
            NoteColourSpace(cs.getArrayItem(1), use, depth + 1);
        else if (family == "/Separation" || family == "/DeviceN")
            NoteColourSpace(cs.getArrayItem(family == "/Separation" ? 2 : 2), use, depth + 1);
    }
}

// Receives the parsed tokens of one content stream from qpdf. Operands come before their operator
// in PDF, so they are gathered until an operator arrives and then interpreted together. Font, text
// mode and nesting belong to this scan, while the findings go to the Usage shared with the scans
// of nested forms.
class ContentScan : public Handle::ParserCallbacks {
public:
    ContentScan(Usage& use, Handle resources, int depth) : m_use(use), m_res(resources), m_depth(depth) {}

    void handleObject(Handle h) override
    {
        if (!h.isOperator()) {
            m_operands.push_back(h);
            return;
        }
        const std::string op = h.getOperatorValue();
        // An unknown operator is recorded even between BX and EX, and once for each time it
        // occurs.
        if (!KnownOperators().count(op))
            m_use.undefinedOperators.push_back(op);
        if (op == "BX")
            ++m_compat;
        if (op == "EX" && m_compat > 0)
            --m_compat;
        if (op == "q") {
            ++m_q;
            m_use.deepestQ = std::max(m_use.deepestQ, m_q);
        } else if (op == "Q") {
            --m_q;
        } else if (op == "rg" || op == "RG") {
            m_use.deviceRgb = true;
        } else if (op == "k" || op == "K") {
            m_use.deviceCmyk = true;
        } else if (op == "g" || op == "G") {
            m_use.deviceGray = true;
        } else if ((op == "cs" || op == "CS") && !m_operands.empty()) {
            // The operand is either a device space itself or a key in the /ColorSpace resources,
            // so both readings are tried: /DeviceRGB is settled by its name, /CS0 by the lookup.
            const std::string n = Name(m_operands.back());
            NoteColourSpaceName(n, m_use);
            Handle spaces = Resource("/ColorSpace");
            if (spaces.isDictionary() && spaces.hasKey(n))
                NoteColourSpace(spaces.getKey(n), m_use);
        } else if (op == "ri" && !m_operands.empty()) {
            m_use.intents.push_back(Name(m_operands.back()));
        } else if (op == "Tr" && !m_operands.empty() && m_operands.back().isNumber()) {
            // Kept for the strings that follow, because Show uses it to tell visible text from
            // invisible.
            m_mode = static_cast<int>(m_operands.back().getNumericValue());
        } else if (op == "Tf" && m_operands.size() >= 2) {
            Handle fonts = Resource("/Font");
            // The operands are name then size, as in "/F1 12 Tf", so the name is second from the
            // end. A name missing from the resources sets a null font, and Show then ignores the
            // text.
            const std::string n = Name(m_operands[m_operands.size() - 2]);
            m_font = fonts.isDictionary() && fonts.hasKey(n) ? fonts.getKey(n) : Handle::newNull();
        } else if (op == "Tj" || op == "'" || op == "\"") {
            // The double quote operator takes word and character spacing before its string, so the
            // last operand is the string for all three operators.
            if (!m_operands.empty())
                Show(m_operands.back());
        } else if (op == "TJ" && !m_operands.empty() && m_operands.back().isArray()) {
            // The array mixes strings with kerning numbers; Show passes over whatever is not a
            // string.
            for (Handle item : m_operands.back().aitems())
                Show(item);
        } else if (op == "Do" && !m_operands.empty()) {
            Handle xobjects = Resource("/XObject");
            const std::string n = Name(m_operands.back());
            if (xobjects.isDictionary() && xobjects.hasKey(n))
                Draw(xobjects.getKey(n));
        } else if (op == "gs" && !m_operands.empty()) {
            Handle states = Resource("/ExtGState");
            const std::string n = Name(m_operands.back());
            if (states.isDictionary() && states.hasKey(n)) {
                Handle gs = states.getKey(n);
                if (gs.isDictionary() && gs.hasKey("/BM"))
                    m_use.blendModes.push_back(Name(gs.getKey("/BM")));
                if (gs.isDictionary() && gs.hasKey("/RI"))
                    m_use.intents.push_back(Name(gs.getKey("/RI")));
            }
        }
        // Must run after each operator, known or not. Leftover operands would otherwise be taken
        // for those of the next one.
        m_operands.clear();
    }
    void handleEOF() override {}

private:
    // Gives null for a missing category, so callers need only test for a dictionary before the
    // lookup.
    Handle Resource(const char* category)
    {
        return m_res.isDictionary() && m_res.hasKey(category) ? m_res.getKey(category) : Handle::newNull();
    }

    void Show(Handle s)
    {
        if (!s.isString() || !m_font.isDictionary())
            return;
        const std::string bytes = s.getStringValue();
        // Creates the entry at first use, so a font that is selected but shows no string does not
        // reach the font checks.
        FontUse& f = m_use.fonts[Objgen(m_font)];
        f.font = m_font;
        // Strings in a Type0 font are read as two-byte codes, high byte first: bytes 01 2C give
        // code 300. Other fonts use one byte for each code. An odd last byte is completed with a
        // zero low byte, which keeps the read inside the string.
        const bool twoBytes = Name(m_font.getKey("/Subtype")) == "/Type0";
        for (std::size_t i = 0; i < bytes.size(); i += twoBytes ? 2 : 1) {
            unsigned code = static_cast<unsigned char>(bytes[i]);
            if (twoBytes)
                code = code << 8 | (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0);
            f.all.insert(code);
            // Mode 3 is invisible text and mode 7 only adds to the clipping path, so neither
            // paints a glyph.
            if (m_mode != 3 && m_mode != 7)
                f.rendered.insert(code);
        }
    }

    // Follows a Do operator into its XObject. An image adds its colour space and intent to the
    // Usage; a form is parsed as content of its own.
    void Draw(Handle x)
    {
        if (!x.isStream())
            return;
        Handle dict = x.getDict();
        const std::string subtype = Name(dict.getKey("/Subtype"));
        if (subtype == "/Image") {
            if (dict.hasKey("/ColorSpace"))
                NoteColourSpace(dict.getKey("/ColorSpace"), m_use);
            if (dict.hasKey("/Intent"))
                m_use.intents.push_back(Name(dict.getKey("/Intent")));
        } else if (subtype == "/Form" && m_depth < 8) {
            // A form without its own /Resources uses those of the stream that draws it. The depth
            // test above stops a form that draws itself, directly or through others.
            Handle resources = dict.hasKey("/Resources") ? dict.getKey("/Resources") : m_res;
            ContentScan inner(m_use, resources, m_depth + 1);
            Handle::parseContentStream(x, &inner);
        }
    }

    Usage& m_use;
    Handle m_res;
    int m_depth;
    std::vector<Handle> m_operands;
    // Null until the first Tf, so text shown before a font is chosen is not recorded.
    Handle m_font = Handle::newNull();
    int m_mode = 0;
    int m_q = 0;
    int m_compat = 0;
};

// Holds the state of one check of one file. Stages append to m_out and pass the output colour
// space on through m_outputSpace, so an object is meant for a single Run.
class Checker {
public:
    Checker(const std::string& path, char level) : m_path(path), m_level(level) {}

    std::vector<PdfaViolation> Run()
    {
        m_raw = ReadAll(m_path);
        try {
            // qpdf repairs many damaged files and would otherwise print a warning for each problem
            // it meets.
            m_qpdf.setSuppressWarnings(true);
            m_qpdf.processFile(m_path.c_str());
        } catch (const std::exception& e) {
            // Without an object graph the later stages have nothing to work on, so this is then
            // the only violation returned.
            Fail("6.1", std::string("the file cannot be parsed: ") + e.what());
            return m_out;
        }
        FileStructure();
        Objects();
        // Must stay ahead of Pages: DeviceColour reads m_outputSpace, which is empty until this
        // has run.
        OutputIntent();
        Pages();
        Metadata();
        Catalog();
        return m_out;
    }

private:
    // Returns void so that a void check can write "return Fail(...)" to record a violation and
    // leave in one statement.
    void Fail(const std::string& clause, const std::string& detail)
    {
        m_out.push_back(PdfaViolation{clause, detail});
    }

    // ---- 6.1: file structure ----------------------------------------------------------------

    void FileStructure()
    {
        static const std::regex header("^%PDF-1\\.[0-7](\\r\\n|\\r|\\n)%");
        std::smatch m;
        const std::string head = m_raw.substr(0, 32);
        if (!std::regex_search(head, m, header)) {
            Fail("6.1.2", "the header is not %PDF-1.n followed by one EOL and %");
        } else {
            // The match ends just behind the % that opens the second line. For "%PDF-1.7" with a
            // single LF that is index 10, so bytes 10 to 13 must be above 127. A byte missing from
            // a short file counts as a failure, and each of the four is reported on its own.
            const std::size_t at = m.length(0);
            for (std::size_t i = at; i < at + 4; ++i)
                if (i >= head.size() || static_cast<unsigned char>(head[i]) < 128)
                    Fail("6.1.2", "the binary comment lacks four bytes above 127");
        }
        Handle trailer = m_qpdf.getTrailer();
        Handle id = trailer.getKey("/ID");
        if (!id.isArray() || id.getArrayNItems() != 2 || !id.getArrayItem(0).isString() ||
            id.getArrayItem(0).getStringValue().empty())
            Fail("6.1.3", "the trailer has no /ID of two strings");
        if (trailer.hasKey("/Encrypt"))
            Fail("6.1.3", "the trailer has /Encrypt");
        // Searches from the end, since a file with incremental updates holds several markers and
        // only the last one closes it.
        const std::size_t eof = m_raw.rfind("%%EOF");
        if (eof == std::string::npos) {
            Fail("6.1.3", "no %%EOF marker");
        } else {
            // Skips the five characters of the marker itself. One end of line may follow, and
            // nothing more.
            const std::string rest = m_raw.substr(eof + 5);
            if (!(rest.empty() || rest == "\n" || rest == "\r\n" || rest == "\r"))
                Fail("6.1.3", "data after the last %%EOF");
        }
        const std::size_t sx = m_raw.rfind("startxref");
        if (sx != std::string::npos) {
            // Steps over the nine letters of the keyword and then over blanks and line ends,
            // leaving atoll at the first digit of the offset.
            const long long offset = std::atoll(m_raw.c_str() + sx + 9 + std::strspn(m_raw.c_str() + sx + 9, " \r\n"));
            // Only a classic table begins with the word xref. A cross-reference stream begins with
            // an object header and is passed over here.
            if (offset >= 0 && static_cast<std::size_t>(offset) + 4 < m_raw.size() &&
                m_raw.compare(static_cast<std::size_t>(offset), 4, "xref") == 0) {
                // Accepts "xref", one line end, then "0 25"; a space after the keyword or two
                // spaces between the numbers do not match.
                static const std::regex sub("^xref(\\r\\n|\\r|\\n)\\d+ \\d+");
                if (!std::regex_search(m_raw.substr(static_cast<std::size_t>(offset), 40), sub))
                    Fail("6.1.4", "xref and its first subsection header are not separated by one EOL, or the header not by one space");
            }
        }
        if (m_qpdf.getObjectCount() > 8388607)
            Fail("6.1.13", "more than 8388607 indirect objects");
    }

    // Each object: its "N G obj" line, and for streams the keywords around the data, the
    // Length, the keys and filters.
    void Objects()
    {
        for (const auto& [og, entry] : m_qpdf.getXRefTable()) {
            // Type 1 entries lie in the file at a byte offset. Free entries and objects held in
            // object streams have no header line of their own to look at.
            if (entry.getType() != 1)
                continue;
            const auto offset = static_cast<std::size_t>(entry.getOffset());
            static const std::regex objLine("^\\d+ \\d+ obj");
            // The bounds test comes first because substr throws when its start lies beyond the
            // end. The object is then left out of the remaining stream checks.
            if (offset >= m_raw.size() || !std::regex_search(m_raw.substr(offset, 32), objLine)) {
                Fail("6.1.9", "object " + og.unparse(' ') + " does not start as \"N G obj\" with single spaces");
                continue;
            }
            Handle h = m_qpdf.getObject(og);
            if (!h.isStream())
                continue;
            Handle dict = h.getDict();
            // These keys would place the stream's data in an external file.
            for (const char* key : {"/F", "/FFilter", "/FDecodeParms"})
                if (dict.hasKey(key))
                    Fail("6.1.7.1", "stream " + og.unparse(' ') + " has " + key);
            Handle filter = dict.getKey("/Filter");
            // /Filter may be missing, a single name or an array of names; all three become one
            // list, empty when there is no filter.
            std::vector<std::string> filters;
            if (filter.isName())
                filters.push_back(filter.getName());
            else if (filter.isArray())
                for (Handle f : filter.aitems())
                    filters.push_back(Name(f));
            for (const std::string& f : filters)
                if (f == "/LZWDecode" || f == "/Crypt")
                    Fail("6.1.7.2", "stream " + og.unparse(' ') + " uses " + f);
            // The data between the keywords, against /Length.
            const std::size_t dictEnd = m_raw.find("stream", offset);
            if (dictEnd == std::string::npos) {
                Fail("6.1.7.1", "stream " + og.unparse(' ') + " has no stream keyword");
                continue;
            }
            // Six is the length of the keyword. CRLF is tried before LF so that both bytes are
            // skipped; a CR alone is reported, as it could not be told from the first byte of
            // data.
            std::size_t data = dictEnd + 6;
            if (m_raw.compare(data, 2, "\r\n") == 0)
                data += 2;
            else if (m_raw.compare(data, 1, "\n") == 0)
                data += 1;
            else
                Fail("6.1.7.1", "stream " + og.unparse(' ') + ": the stream keyword is not followed by CRLF or LF");
            Handle length = dict.getKey("/Length");
            if (!length.isInteger()) {
                Fail("6.1.7.1", "stream " + og.unparse(' ') + " has no integer /Length");
                continue;
            }
            // With data starting at 1000 and a /Length of 50, a line end and then endstream must
            // stand at 1050. The pattern requires that line end, which /Length does not count.
            const std::size_t end = data + static_cast<std::size_t>(length.getIntValue());
            static const std::regex tail("^(\\r\\n|\\r|\\n)endstream");
            if (end > m_raw.size() || !std::regex_search(m_raw.substr(end, 16), tail))
                Fail("6.1.7.1", "stream " + og.unparse(' ') + ": /Length does not end the data at an EOL before endstream");
            Subtyped(h, og.unparse(' '));
        }
    }

    // Image and form XObjects, ICC profiles, font programs: what their dictionaries may hold.
    void Subtyped(Handle stream, const std::string& id)
    {
        Handle dict = stream.getDict();
        const std::string subtype = Name(dict.getKey("/Subtype"));
        const std::string type = Name(dict.getKey("/Type"));
        if (subtype == "/Image") {
            if (dict.hasKey("/Alternates"))
                Fail("6.2.8", "image " + id + " has /Alternates");
            if (dict.hasKey("/OPI"))
                Fail("6.2.8", "image " + id + " has /OPI");
            Handle interpolate = dict.getKey("/Interpolate");
            if (interpolate.isBool() && interpolate.getBoolValue())
                Fail("6.2.8", "image " + id + " has /Interpolate true");
            Handle bpc = dict.getKey("/BitsPerComponent");
            // A missing or non-boolean /ImageMask means an ordinary image.
            const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
            if (bpc.isInteger()) {
                const long long b = bpc.getIntValue();
                // A stencil mask may only have 1 bit; other images may have 1, 2, 4, 8 or 16. An
                // absent value is not reported.
                if (mask ? b != 1 : !(b == 1 || b == 2 || b == 4 || b == 8 || b == 16))
                    Fail("6.2.8", "image " + id + " has " + std::to_string(b) + " bits per component");
            }
            // Filters are applied in array order, so the last one names the format of the image
            // itself: [/FlateDecode /JPXDecode] is still a JPEG 2000 image.
            Handle filter = dict.getKey("/Filter");
            if (Name(filter) == "/JPXDecode" ||
                (filter.isArray() && filter.getArrayNItems() > 0 && Name(filter.getArrayItem(filter.getArrayNItems() - 1)) == "/JPXDecode"))
                Jpx(stream, id);
            if (dict.hasKey("/ColorSpace"))
                IccIn(dict.getKey("/ColorSpace"), id);
        } else if (subtype == "/Form") {
            for (const char* key : {"/OPI", "/PS", "/Ref"})
                if (dict.hasKey(key))
                    Fail(std::string(key) == "/Ref" ? "6.2.9" : "6.2.9", "form " + id + " has " + key);
            // An older way to mark PostScript: the object calls itself a form and gives its real
            // kind in /Subtype2.
            if (Name(dict.getKey("/Subtype2")) == "/PS")
                Fail("6.2.9", "form " + id + " is a PostScript XObject");
        } else if (subtype == "/PS") {
            Fail("6.2.9", "PostScript XObject " + id);
        } else if (type == "/Metadata") {
            // Checked with the catalog's packet.
        }
    }

    // 6.2.8.3: JPEG 2000 data. Only the JP2 wrapper says channels and colour; a bare
    // codestream takes both from the image dictionary.
    void Jpx(Handle stream, const std::string& id)
    {
        const std::string d = stream.getRawStreamData()->getSize() ? std::string(reinterpret_cast<const char*>(stream.getRawStreamData()->getBuffer()), stream.getRawStreamData()->getSize()) : std::string();
        // Reads four bytes, high byte first, as JP2 stores its numbers. Past the end it gives 0,
        // so callers need no bounds test of their own.
        auto u32 = [&](std::size_t at) -> std::uint32_t {
            if (at + 4 > d.size())
                return 0;
            return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8 |
                   static_cast<unsigned char>(d[at + 3]);
        };
        // A JP2 file opens with a 12-byte signature box whose type stands at byte 4. Data without
        // it is taken for a bare codestream and left alone.
        if (d.size() < 12 || d.compare(4, 4, "jP  ") != 0)
            return;
        // -1 means that no box has given the value yet; the tests after the walk then pass over
        // it.
        int channels = -1, bpc = -1, colr = 0, approxOne = 0;
        // Top-level boxes, then those inside jp2h.
        std::function<void(std::size_t, std::size_t)> walk = [&](std::size_t at, std::size_t end) {
            // A box starts with a 4-byte length and a 4-byte type, so fewer than eight bytes left
            // cannot hold another one.
            while (at + 8 <= end) {
                std::uint64_t len = u32(at);
                const std::string type = d.substr(at + 4, 4);
                std::size_t head = 8;
                // Length 1 says that the real length is a 64-bit number behind the type, which
                // makes the header 16 bytes. Length 0 says that the box runs to the end of its
                // container.
                if (len == 1) {
                    len = static_cast<std::uint64_t>(u32(at + 8)) << 32 | u32(at + 12);
                    head = 16;
                } else if (len == 0) {
                    len = end - at;
                }
                // A length shorter than its own header would stop the loop from moving past the
                // box, and one beyond the container would read foreign bytes. Either ends the walk
                // at this level.
                if (len < head || at + len > end)
                    return;
                if (type == "jp2h") {
                    walk(at + head, at + len);
                } else if (type == "ihdr" && len >= head + 14) {
                    // Height and width take the first eight bytes of the payload, the channel
                    // count the next two and the depth the one after: bytes 00 03 at offset 8 give
                    // 3 channels.
                    channels = static_cast<unsigned char>(d[at + head + 8]) << 8 | static_cast<unsigned char>(d[at + head + 9]);
                    bpc = static_cast<unsigned char>(d[at + head + 10]);
                } else if (type == "colr" && len >= head + 3) {
                    ++colr;
                    // The payload starts with one byte each for method, precedence and
                    // approximation. An enumerated colour space number follows at offset 3 when
                    // the method is 1.
                    const int meth = static_cast<unsigned char>(d[at + head]);
                    const int approx = static_cast<unsigned char>(d[at + head + 2]);
                    if (approx == 1)
                        ++approxOne;
                    if (meth < 1 || meth > 3)
                        Fail("6.2.8.3", "JPEG 2000 " + id + ": colr METH " + std::to_string(meth));
                    if (meth == 1 && len >= head + 7 && u32(at + head + 3) == 19)
                        Fail("6.2.8.3", "JPEG 2000 " + id + " uses CIEJab");
                } else if (type == "bpcc") {
                    // Holds one depth byte for each channel, and each is compared with the first.
                    for (std::size_t i = at + head + 1; i < at + len; ++i)
                        if (d[i] != d[at + head])
                            Fail("6.2.8.3", "JPEG 2000 " + id + ": channels of different depths");
                    // Replaces the 0xFF with which the header says that depths are listed
                    // separately. If the list reads 07 07 07, bpc becomes 7 and the final 0xFF
                    // test stays quiet.
                    if (at + head < at + len)
                        bpc = static_cast<unsigned char>(d[at + head]);
                }
                at += static_cast<std::size_t>(len);
            }
        };
        walk(0, d.size());
        if (channels != -1 && channels != 1 && channels != 3 && channels != 4)
            Fail("6.2.8.3", "JPEG 2000 " + id + " has " + std::to_string(channels) + " channels");
        // With several colour specifications, exactly one must be marked as the accurate one. A
        // single specification may carry whatever approximation value it likes.
        if (colr > 1 && approxOne != 1)
            Fail("6.2.8.3", "JPEG 2000 " + id + " has several colour specifications, not exactly one with APPROX 1");
        // The low seven bits hold the depth minus one and the top bit marks signed samples: both
        // 0x07 and 0x87 mean 8 bits.
        if (bpc != -1 && bpc != 0xFF && ((bpc & 0x7F) + 1 < 1 || (bpc & 0x7F) + 1 > 38))
            Fail("6.2.8.3", "JPEG 2000 " + id + ": bit depth out of range");
        if (bpc == 0xFF)
            Fail("6.2.8.3", "JPEG 2000 " + id + ": channels of different depths");
    }

    // 6.2.4.2: every ICC profile an ICCBased space names.
    void IccIn(Handle cs, const std::string& id, int depth = 0)
    {
        // Ends self-referring spaces and makes sure that index 1 exists for the code below. A
        // space given as a plain name carries no profile and also leaves here.
        if (depth > 8 || !cs.isArray() || cs.getArrayNItems() < 2)
            return;
        const std::string family = Name(cs.getArrayItem(0));
        if (family == "/ICCBased") {
            Handle profile = cs.getArrayItem(1);
            if (!profile.isStream())
                return Fail("6.2.4.2", id + ": /ICCBased without a profile stream");
            // Undoes general-purpose filters such as Flate, since the header is read from the
            // profile's plain bytes.
            const auto data = profile.getStreamData(qpdf_dl_generalized);
            const std::string p(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            // An ICC header takes 128 bytes and carries the signature "acsp" at 36. The size test
            // comes first and also covers the reads at 8 and 16 below.
            if (p.size() < 128 || p.compare(36, 4, "acsp") != 0)
                return Fail("6.2.4.2", id + ": the ICC profile has no valid header");
            if (static_cast<unsigned char>(p[8]) > 4)
                Fail("6.2.4.2", id + ": ICC profile version " + std::to_string(static_cast<unsigned char>(p[8])) + " is newer than ISO 15076-1");
            const std::string space = p.substr(16, 4);
            // Signatures are four characters, padded with a space as in "RGB ". An unlisted space
            // gives 0, which switches off the comparison, though /N must still be an integer.
            const int channels = space == "GRAY" ? 1 : space == "RGB " || space == "Lab " ? 3 : space == "CMYK" ? 4 : 0;
            Handle n = profile.getDict().getKey("/N");
            if (!n.isInteger() || (channels != 0 && n.getIntValue() != channels))
                Fail("6.2.4.2", id + ": /N does not match the ICC profile's colour space");
        } else if (family == "/Indexed") {
            IccIn(cs.getArrayItem(1), id, depth + 1);
        }
    }

    // ---- Pages: boxes, resources, content ---------------------------------------------------

    void Pages()
    {
        int number = 0;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(m_qpdf).getAllPages()) {
            ++number;
            const std::string id = "page " + std::to_string(number);
            for (const char* box : {"/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"}) {
                // getAttribute also finds values inherited from the page tree. A box that is
                // absent or not a rectangle is passed over.
                Handle b = page.getAttribute(box, false);
                if (!b.isRectangle())
                    continue;
                const auto r = b.getArrayAsRectangle();
                // The absolute difference gives the size whichever corner is listed first. An A4
                // box of 595 by 842 is well inside the limits.
                const double w = std::fabs(r.urx - r.llx), h = std::fabs(r.ury - r.lly);
                if (w < 3 || h < 3 || w > 14400 || h > 14400)
                    Fail("6.1.13", id + ": " + box + " is outside 3 to 14400 units");
            }
            Handle dict = page.getObjectHandle();
            if (dict.hasKey("/AA"))
                Fail("6.5.2", id + " has /AA");
            if (dict.hasKey("/PresSteps"))
                Fail("6.10", id + " has /PresSteps");
            Handle resources = page.getAttribute("/Resources", false);
            Usage use;
            // A parse error ends only the scan. What was collected up to that point stays in the
            // Usage and still goes through the checks below.
            try {
                ContentScan scan(use, resources, 0);
                page.parseContents(&scan);
            } catch (const std::exception& e) {
                Fail("6.2.2", id + ": the content cannot be read: " + e.what());
            }
            for (const std::string& op : use.undefinedOperators)
                Fail("6.2.2", id + ": undefined operator " + op);
            if (use.deepestQ > 28)
                Fail("6.1.13", id + ": q nested more than 28 deep");
            // Intents come from ri operators, graphics states and images alike; the scan put them
            // into one list.
            for (const std::string& intent : use.intents)
                if (intent != "/RelativeColorimetric" && intent != "/AbsoluteColorimetric" &&
                    intent != "/Perceptual" && intent != "/Saturation")
                    Fail("6.2.6", id + ": rendering intent " + intent);
            static const std::set<std::string> modes = {"/Normal", "/Compatible", "/Multiply", "/Screen", "/Overlay", "/Darken", "/Lighten", "/ColorDodge", "/ColorBurn", "/HardLight", "/SoftLight", "/Difference", "/Exclusion", "/Hue", "/Saturation", "/Color", "/Luminosity"};
            for (const std::string& bm : use.blendModes)
                if (!modes.count(bm))
                    Fail("6.2.10", id + ": blend mode " + bm);
            ExtGStates(resources, id);
            DeviceColour(use, resources, id);
            Fonts(use, id);
            Annotations(dict, id);
        }
    }

    void ExtGStates(Handle resources, const std::string& id)
    {
        if (!resources.isDictionary() || !resources.getKey("/ExtGState").isDictionary())
            return;
        // Goes through every graphics state in the resources, whether or not the content selects
        // it, unlike the blend modes, which are gathered as they are used.
        for (auto& [name, gs] : resources.getKey("/ExtGState").ditems()) {
            if (!gs.isDictionary())
                continue;
            if (gs.hasKey("/TR"))
                Fail("6.2.5", id + ": ExtGState " + name + " has /TR");
            if (gs.hasKey("/TR2") && Name(gs.getKey("/TR2")) != "/Default")
                Fail("6.2.5", id + ": ExtGState " + name + " has /TR2 other than /Default");
            if (gs.hasKey("/HTP"))
                Fail("6.2.5", id + ": ExtGState " + name + " has /HTP");
            // Only a halftone written as a plain dictionary is examined.
            Handle ht = gs.getKey("/HT");
            if (ht.isDictionary()) {
                Handle type = ht.getKey("/HalftoneType");
                if (!type.isInteger() || (type.getIntValue() != 1 && type.getIntValue() != 5))
                    Fail("6.2.5", id + ": halftone type other than 1 or 5");
                if (ht.hasKey("/HalftoneName"))
                    Fail("6.2.5", id + ": halftone with /HalftoneName");
            }
        }
    }

    // Device colour has no defined appearance unless an output profile of the same kind or a
    // Default space in the page's resources gives it one. With an RGB output profile, a page using
    // rg passes, while one using k needs /DefaultCMYK.
    void DeviceColour(const Usage& use, Handle resources, const std::string& id)
    {
        Handle spaces = resources.isDictionary() ? resources.getKey("/ColorSpace") : Handle::newNull();
        auto hasDefault = [&](const char* key) { return spaces.isDictionary() && spaces.hasKey(key); };
        if (use.deviceRgb && m_outputSpace != "RGB " && !hasDefault("/DefaultRGB"))
            Fail("6.2.4.3", id + ": DeviceRGB without an RGB output intent or DefaultRGB");
        if (use.deviceCmyk && m_outputSpace != "CMYK" && !hasDefault("/DefaultCMYK"))
            Fail("6.2.4.3", id + ": DeviceCMYK without a CMYK output intent or DefaultCMYK");
        // Gray is content with an output intent of any colour space, so only an empty
        // m_outputSpace counts against it.
        if (use.deviceGray && m_outputSpace.empty() && !hasDefault("/DefaultGray"))
            Fail("6.2.4.3", id + ": DeviceGray without an output intent or DefaultGray");
    }

    // The font program of a simple or CID font (FontFile, FontFile2 or FontFile3), or null.
    static Handle FontProgram(Handle font, Handle* descriptorOut = nullptr)
    {
        Handle descendant = font;
        // A Type0 font has no descriptor of its own; the font program hangs on its first
        // descendant CIDFont.
        if (Name(font.getKey("/Subtype")) == "/Type0") {
            Handle d = font.getKey("/DescendantFonts");
            descendant = d.isArray() && d.getArrayNItems() > 0 ? d.getArrayItem(0) : Handle::newNull();
        }
        Handle descriptor = descendant.isDictionary() ? descendant.getKey("/FontDescriptor") : Handle::newNull();
        // Set before the early returns, so the caller receives a null descriptor rather than an
        // old value when there is none.
        if (descriptorOut)
            *descriptorOut = descriptor;
        if (!descriptor.isDictionary())
            return Handle::newNull();
        for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"})
            if (descriptor.getKey(key).isStream())
                return descriptor.getKey(key);
        return Handle::newNull();
    }

    void Fonts(const Usage& use, const std::string& id)
    {
        for (const auto& [objgen, f] : use.fonts) {
            Handle font = f.font;
            const std::string subtype = Name(font.getKey("/Subtype"));
            const std::string fid = id + ": font " + objgen + " " + Name(font.getKey("/BaseFont"));
            // Glyphs of a Type 3 font are content streams, so there is no font program to look
            // for.
            if (subtype == "/Type3")
                continue;
            Handle descriptor = Handle::newNull();
            Handle program = FontProgram(font, &descriptor);
            // A font used only for invisible text, such as a recognised-text layer over a scan,
            // may stay without a program.
            if (program.isNull() && !f.rendered.empty())
                Fail("6.2.11.4.1", fid + " is not embedded");
            if (subtype == "/Type0")
                CidFont(font, f, fid);
            else if (subtype == "/TrueType" && program.isStream())
                TrueTypeFont(font, descriptor, program, f, fid);
            if (m_level == 'U')
                UnicodeMap(font, f, fid);
        }
    }

    void CidFont(Handle font, const FontUse& f, const std::string& fid)
    {
        Handle d = font.getKey("/DescendantFonts");
        Handle cid = d.isArray() && d.getArrayNItems() > 0 ? d.getArrayItem(0) : Handle::newNull();
        if (!cid.isDictionary())
            return Fail("6.2.11.2", fid + " has no descendant CIDFont");
        Handle map = cid.getKey("/CIDToGIDMap");
        const bool embedded = !FontProgram(font).isNull();
        // An embedded TrueType-based CIDFont needs a map from CIDs to glyphs, either as a stream
        // or as the name /Identity.
        if (Name(cid.getKey("/Subtype")) == "/CIDFontType2" && embedded && !(map.isStream() || Name(map) == "/Identity"))
            Fail("6.2.11.3.2", fid + ": CIDFontType2 without /CIDToGIDMap");
        const std::string encoding = Name(font.getKey("/Encoding"));
        if (encoding != "/Identity-H" && encoding != "/Identity-V" && !font.getKey("/Encoding").isStream())
            Fail("6.2.11.3.3", fid + ": CMap " + encoding + " is neither Identity nor embedded");
        // .notdef: a code that maps to glyph 0. Only Identity CMaps are read here (their codes are
        // the CIDs); an embedded CMap's codes are not followed.
        if (encoding != "/Identity-H" && encoding != "/Identity-V")
            return;
        if (map.isStream()) {
            const auto data = map.getStreamData(qpdf_dl_generalized);
            const unsigned char* b = data->getBuffer();
            for (unsigned code : f.all) {
                // The map holds two bytes for each CID, high byte first, so CID 5 is found at
                // bytes 10 and 11.
                const std::size_t at = 2 * static_cast<std::size_t>(code);
                if (at + 1 >= data->getSize())
                    continue; // beyond the map: not followed here
                const unsigned gid = b[at] << 8 | b[at + 1];
                if (gid == 0)
                    Fail("6.2.11.8", fid + ": code " + std::to_string(code) + " shows .notdef");
            }
        } else if (Name(map) == "/Identity" && f.all.count(0)) {
            // Under the identity map the CID is the glyph number, so only code 0 can reach
            // .notdef.
            Fail("6.2.11.8", fid + ": CID 0 (.notdef) is shown");
        }
    }

    void TrueTypeFont(Handle font, Handle descriptor, Handle program, const FontUse& f, const std::string& fid)
    {
        // The bit with value 4 marks a symbolic font. Without /Flags the font is treated as
        // non-symbolic.
        const long long flags = descriptor.getKey("/Flags").isInteger() ? descriptor.getKey("/Flags").getIntValue() : 0;
        const bool symbolic = (flags & 4) != 0;
        Handle encoding = font.getKey("/Encoding");
        std::string encodingName = Name(encoding);
        // A dictionary encoding names its starting point in /BaseEncoding; when that is missing
        // the name is empty and a non-symbolic font fails the next test.
        if (encoding.isDictionary())
            encodingName = Name(encoding.getKey("/BaseEncoding"));
        if (!symbolic && encodingName != "/WinAnsiEncoding" && encodingName != "/MacRomanEncoding")
            Fail("6.2.11.6", fid + ": non-symbolic TrueType font without WinAnsi or MacRoman encoding");
        if (symbolic && !encoding.isNull())
            Fail("6.2.11.6", fid + ": symbolic TrueType font with /Encoding");

        // FreeType reads from this buffer for as long as the face exists and makes no copy. It is
        // declared before hold, so it is destroyed after the face is closed.
        const auto data = program.getStreamData(qpdf_dl_generalized);
        // One library instance is created on first use and serves all later fonts.
        static FT_Library library = [] {
            FT_Library l = nullptr;
            FT_Init_FreeType(&l);
            return l;
        }();
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library, data->getBuffer(), static_cast<FT_Long>(data->getSize()), 0, &face) != 0)
            return Fail("6.2.11.2", fid + ": FreeType cannot read the font program");
        std::unique_ptr<FT_FaceRec_, decltype(&FT_Done_Face)> hold(face, &FT_Done_Face);
        // The cmaps are told apart by platform and encoding number: (3,1) is Windows Unicode,
        // (1,0) Macintosh Roman and (3,0) Windows Symbol.
        bool unicode31 = false, roman10 = false, symbol30 = false;
        for (int i = 0; i < face->num_charmaps; ++i) {
            const FT_CharMap m = face->charmaps[i];
            unicode31 |= m->platform_id == 3 && m->encoding_id == 1;
            roman10 |= m->platform_id == 1 && m->encoding_id == 0;
            symbol30 |= m->platform_id == 3 && m->encoding_id == 0;
        }
        if (!symbolic && !unicode31 && !roman10)
            return Fail("6.2.11.6", fid + ": the program has no (3,1) or (1,0) cmap");
        if (symbolic && face->num_charmaps != 1 && !symbol30)
            Fail("6.2.11.6", fid + ": symbolic program without exactly one cmap or a (3,0) cmap");
        if (symbolic || !unicode31 || encodingName != "/WinAnsiEncoding")
            return; // glyph lookups through other cmaps are not checked here
        // FreeType picks a charmap by itself when it opens a face, perhaps another one, so the
        // (3,1) table is selected before codes are looked up.
        for (int i = 0; i < face->num_charmaps; ++i)
            if (face->charmaps[i]->platform_id == 3 && face->charmaps[i]->encoding_id == 1)
                FT_Set_Charmap(face, face->charmaps[i]);
        Handle widths = font.getKey("/Widths");
        const long long first = font.getKey("/FirstChar").isInteger() ? font.getKey("/FirstChar").getIntValue() : 0;
        // /Differences renames single codes by glyph name. When it is present no glyph is looked
        // up, and gid stays 0 without being reported.
        Handle differences = encoding.isDictionary() ? encoding.getKey("/Differences") : Handle::newNull();
        for (unsigned code : f.all) {
            const char32_t u = WinAnsiUnicode(code);
            // A code that WinAnsi leaves undefined has u 0 and is not looked up, which gives glyph
            // 0 just like a character missing from the cmap.
            const FT_UInt gid = u && differences.isNull() ? FT_Get_Char_Index(face, u) : 0;
            if (gid == 0 && differences.isNull()) {
                Fail("6.2.11.8", fid + ": code " + std::to_string(code) + " shows .notdef");
                continue;
            }
            if (!f.rendered.count(code) || !widths.isArray() || gid == 0)
                continue;
            // /Widths starts at /FirstChar: with 32 there, code 65 is entry 33. Codes outside the
            // array are not compared.
            const long long index = static_cast<long long>(code) - first;
            if (index < 0 || index >= widths.getArrayNItems())
                continue;
            if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE) != 0)
                continue;
            // Without scaling the advance is in font units, so it is brought to the 1000 units per
            // em of /Widths. An advance of 1139 at 2048 units per em gives 556.15, which agrees
            // with 556 within the tolerance of 1.
            const double program = face->glyph->metrics.horiAdvance * 1000.0 / face->units_per_EM;
            const double dict = widths.getArrayItem(static_cast<int>(index)).getNumericValue();
            if (std::fabs(program - dict) > 1)
                Fail("6.2.11.5", fid + ": code " + std::to_string(code) + " is " + std::to_string(dict) + " wide in /Widths, " + std::to_string(program) + " in the program");
        }
    }

    // 6.2.11.7.2: every code shown maps to Unicode, through /ToUnicode or a standard simple
    // encoding, and never to U+0000, U+FEFF or U+FFFE.
    void UnicodeMap(Handle font, const FontUse& f, const std::string& fid)
    {
        Handle toUnicode = font.getKey("/ToUnicode");
        if (!toUnicode.isStream()) {
            const std::string subtype = Name(font.getKey("/Subtype"));
            const std::string encoding = Name(font.getKey("/Encoding"));
            // Only an encoding given directly as a name qualifies. For an encoding dictionary the
            // name is empty, so such a font needs /ToUnicode.
            const bool standard = (subtype == "/TrueType" || subtype == "/Type1") &&
                                  (encoding == "/WinAnsiEncoding" || encoding == "/MacRomanEncoding" ||
                                   encoding == "/StandardEncoding");
            if (!standard)
                Fail("6.2.11.7.2", fid + " has no /ToUnicode");
            return;
        }
        const auto data = toUnicode.getStreamData(qpdf_dl_generalized);
        const std::string cmap(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        // code -> first UTF-16 unit of its text, from bfchar and bfrange (start, end, first) lines.
        std::map<unsigned, unsigned> single;
        std::vector<std::array<unsigned, 3>> ranges;
        // Eight hex digits are the most that fit a 32-bit number, so longer strings are cut before
        // conversion.
        auto hex = [](const std::string& h) { return static_cast<unsigned>(std::stoul(h.substr(0, std::min<std::size_t>(h.size(), 8)), nullptr, 16)); };
        // The back reference pairs each begin with the end of the same kind, and the lazy body
        // stops at the nearest one. [\s\S] is used because a dot would not match line ends.
        static const std::regex block("begin(bfchar|bfrange)([\\s\\S]*?)end\\1");
        static const std::regex charLine("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>");
        static const std::regex rangeLine("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>");
        for (auto b = std::sregex_iterator(cmap.begin(), cmap.end(), block); b != std::sregex_iterator(); ++b) {
            const std::string body = (*b)[2];
            if ((*b)[1] == "bfchar") {
                // Four hex digits make one UTF-16 unit. A ligature mapped to <00660069> is stored
                // as 0x0066, which is enough to see that it has a value.
                for (auto it = std::sregex_iterator(body.begin(), body.end(), charLine); it != std::sregex_iterator(); ++it)
                    single[hex((*it)[1])] = hex((*it)[2].str().substr(0, 4));
            } else {
                for (auto it = std::sregex_iterator(body.begin(), body.end(), rangeLine); it != std::sregex_iterator(); ++it)
                    ranges.push_back({hex((*it)[1]), hex((*it)[2]), hex((*it)[3].str().substr(0, 4))});
            }
        }
        for (unsigned code : f.all) {
            std::optional<unsigned> u;
            if (auto it = single.find(code); it != single.end())
                u = it->second;
            // A bfchar entry wins over the ranges, and among the ranges the first match counts.
            // With <0010> <0020> <0041>, code 0x12 becomes 0x41 + 2 = 0x43.
            for (const auto& r : ranges)
                if (!u && code >= r[0] && code <= r[1])
                    u = r[2] + (code - r[0]);
            // The optional keeps a code without a mapping apart from one that is mapped to 0; both
            // are violations, with different messages.
            if (!u)
                Fail("6.2.11.7.2", fid + ": code " + std::to_string(code) + " has no Unicode value");
            else if (*u == 0 || *u == 0xFEFF || *u == 0xFFFE)
                Fail("6.2.11.7.2", fid + ": code " + std::to_string(code) + " maps to a forbidden value");
        }
    }

    void Annotations(Handle page, const std::string& id)
    {
        Handle annots = page.getKey("/Annots");
        if (!annots.isArray())
            return;
        for (Handle a : annots.aitems()) {
            const std::string subtype = Name(a.getKey("/Subtype"));
            if (subtype == "/3D" || subtype == "/Sound" || subtype == "/Screen" || subtype == "/Movie")
                Fail("6.3.1", id + ": annotation " + subtype);
            // Popups are exempt from the flag rules but not from the subtype test above.
            if (subtype == "/Popup")
                continue;
            Handle f = a.getKey("/F");
            // Print (4) must be set, and Invisible (1), Hidden (2), NoView (32) and ToggleNoView
            // (256) must be clear. A value of 4 or 28 passes; 6 fails because it is also hidden.
            if (!f.isInteger())
                Fail("6.3.2", id + ": annotation " + subtype + " without /F");
            else if ((f.getIntValue() & 4) == 0 || (f.getIntValue() & (1 | 2 | 32 | 256)) != 0)
                Fail("6.3.2", id + ": annotation " + subtype + " not printed or hidden");
        }
    }

    // ---- 6.2.3 output intent ----------------------------------------------------------------

    void OutputIntent()
    {
        Handle intents = m_qpdf.getRoot().getKey("/OutputIntents");
        // Having no output intent is no violation in itself. m_outputSpace stays empty, and
        // DeviceColour then reports pages that use device colours without a default space.
        if (!intents.isArray())
            return;
        std::set<std::string> profiles;
        for (Handle intent : intents.aitems()) {
            if (Name(intent.getKey("/S")) != "/GTS_PDFA1")
                continue;
            Handle profile = intent.getKey("/DestOutputProfile");
            if (!profile.isStream()) {
                Fail("6.2.3", "the PDF/A output intent has no DestOutputProfile");
                continue;
            }
            // Collected by object, so two intents that share one profile stream count once.
            profiles.insert(Objgen(profile));
            const auto data = profile.getStreamData(qpdf_dl_generalized);
            const std::string p(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            if (p.size() < 128 || p.compare(36, 4, "acsp") != 0) {
                Fail("6.2.3", "the output profile has no valid ICC header");
                continue;
            }
            const std::string cls = p.substr(12, 4);
            if (cls != "prtr" && cls != "mntr")
                Fail("6.2.3", "the output profile's class is " + cls + ", not prtr or mntr");
            if (static_cast<unsigned char>(p[8]) > 4)
                Fail("6.2.3", "the output profile is newer than ISO 15076-1");
            // Set only for a profile with a valid header, padding included. If several qualify,
            // the last one stays.
            m_outputSpace = p.substr(16, 4);
            Handle n = profile.getDict().getKey("/N");
            // Here an unlisted colour space gives 0 and so fails against any real /N, whereas
            // IccIn lets it pass.
            const int channels = m_outputSpace == "GRAY" ? 1 : m_outputSpace == "RGB " ? 3 : m_outputSpace == "CMYK" ? 4 : 0;
            if (!n.isInteger() || n.getIntValue() != channels)
                Fail("6.2.4.2", "the output profile's /N does not match its colour space");
        }
        if (profiles.size() > 1)
            Fail("6.2.3", "output intents with different destination profiles");
        // Covers all output intents, also those that the loop above skipped for their /S.
        for (Handle intent : intents.aitems())
            if (intent.hasKey("/DestOutputProfileRef"))
                Fail("6.2.3", "an output intent has /DestOutputProfileRef");
    }

    // ---- 6.6 metadata -----------------------------------------------------------------------

    void Metadata()
    {
        Handle metadata = m_qpdf.getRoot().getKey("/Metadata");
        if (!metadata.isStream() || Name(metadata.getDict().getKey("/Type")) != "/Metadata" ||
            Name(metadata.getDict().getKey("/Subtype")) != "/XML")
            return Fail("6.6.2.1", "the catalog has no /Metadata stream of /Type /Metadata, /Subtype /XML");
        const auto data = metadata.getStreamData(qpdf_dl_generalized);
        const std::string x(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        static const std::regex packetHead("<\\?xpacket[^?]*\\?>");
        std::smatch m;
        // Looks at the first xpacket instruction only. A packet without one is not reported here.
        if (std::regex_search(x, m, packetHead)) {
            const std::string head = m.str(0);
            if (head.find("bytes=") != std::string::npos)
                Fail("6.6.2.1", "the xpacket header has a bytes attribute");
            if (head.find("encoding=") != std::string::npos)
                Fail("6.6.2.1", "the xpacket header has an encoding attribute");
        }
        if (!ValidUtf8(x))
            Fail("6.6.2.1", "the XMP packet is not UTF-8");
        if (x.find("rdf:RDF") == std::string::npos || x.find("</rdf:RDF>") == std::string::npos)
            Fail("6.6.2.1", "the XMP packet has no rdf:RDF element");
        // Namespaces in use: only XMP's predefined schemas and PDF/A's, unless an extension
        // schema is declared.
        static const std::set<std::string> known = {
            "adobe:ns:meta/", "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
            "http://purl.org/dc/elements/1.1/", "http://ns.adobe.com/xap/1.0/",
            "http://ns.adobe.com/pdf/1.3/", "http://ns.adobe.com/xap/1.0/mm/",
            "http://ns.adobe.com/xap/1.0/rights/", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#",
            "http://ns.adobe.com/xap/1.0/sType/ResourceRef#", "http://ns.adobe.com/xap/1.0/sType/Version#",
            "http://ns.adobe.com/xap/1.0/bj/", "http://ns.adobe.com/xap/1.0/t/pg/",
            "http://ns.adobe.com/xap/1.0/g/img/", "http://ns.adobe.com/photoshop/1.0/",
            "http://ns.adobe.com/tiff/1.0/", "http://ns.adobe.com/exif/1.0/",
            "http://ns.adobe.com/exif/1.0/aux/", "http://www.aiim.org/pdfa/ns/id/",
            "http://www.aiim.org/pdfa/ns/extension/", "http://www.aiim.org/pdfa/ns/schema#",
            "http://www.aiim.org/pdfa/ns/property#", "http://www.aiim.org/pdfa/ns/type#",
            "http://www.aiim.org/pdfa/ns/field#", "http://www.w3.org/XML/1998/namespace"};
        // Extension schemas are recognised by the usual prefix. Their presence alone does not
        // excuse an unknown namespace; the test below also wants its URI.
        const bool extension = x.find("pdfaExtension:schemas") != std::string::npos;
        static const std::regex ns("xmlns:([A-Za-z0-9_.-]+)\\s*=\\s*[\"']([^\"']*)[\"']");
        for (auto it = std::sregex_iterator(x.begin(), x.end(), ns); it != std::sregex_iterator(); ++it) {
            const std::string prefix = (*it)[1];
            const std::string uri = (*it)[2];
            // A namespace declared and never used for a property holds nothing.
            const bool used = x.find("<" + prefix + ":") != std::string::npos ||
                              std::regex_search(x, std::regex("\\s" + prefix + ":[A-Za-z]+\\s*="));
            // With an extension schema, the URI of an unknown namespace must turn up again behind
            // its xmlns declaration, where a schema description would name it. The search starts
            // after the match so that it does not find the declaration itself.
            if (used && !known.count(uri) && !(extension && x.find(uri, static_cast<std::size_t>(it->position()) + it->length()) != std::string::npos))
                Fail("6.6.2.3.1", "the XMP packet uses the schema " + uri + " without an extension schema");
        }
        const std::string part = Property(x, "pdfaid:part");
        const std::string conformance = Property(x, "pdfaid:conformance");
        // Without a part number the packet makes no PDF/A claim, so its conformance level is not
        // looked at.
        if (part.empty())
            return Fail("6.6.4", "the XMP packet has no pdfaid:part");
        if (part != "2")
            Fail("6.6.4", "pdfaid:part is " + part + ", not 2");
        // Level A includes what U demands, so a file claiming A passes a check for U; only a claim
        // of B falls short.
        if (conformance != "A" && conformance != "B" && conformance != "U")
            Fail("6.6.4", "pdfaid:conformance is \"" + conformance + "\"");
        else if (m_level == 'U' && conformance == "B")
            Fail("6.6.4", "checked for level U, the file claims B");
    }

    // A simple property as element (<p>v</p>) or attribute (p="v").
    static std::string Property(const std::string& x, const std::string& name)
    {
        std::smatch m;
        // The lazy group together with the blanks around it trims the value, so <p> 2 </p> gives
        // "2".
        const std::regex element("<" + name + ">\\s*([^<]*?)\\s*</" + name + ">");
        if (std::regex_search(x, m, element))
            return m.str(1);
        const std::regex attribute(name + "\\s*=\\s*[\"']([^\"']*)[\"']");
        if (std::regex_search(x, m, attribute))
            return m.str(1);
        // An absent property and an empty one look the same to the caller.
        return {};
    }

    static bool ValidUtf8(const std::string& s)
    {
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            // The top bits of the first byte tell how many bytes follow: 0xC3 shifted right by 5
            // is 6, so one does. A stray continuation byte such as 0x80 matches no case and gives
            // -1.
            const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
            // Refuses a sequence cut off by the end of the text, which also keeps the reads below
            // in range. A text ending in 0xC3 fails here; for a single-byte character the bound is
            // one higher, so the last one passes.
            if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0))
                return false;
            for (int k = 1; k <= n; ++k)
                if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                    return false;
            i += n + 1;
        }
        return true;
    }

    // ---- Catalog: actions, forms, names ----------------------------------------------------

    void Catalog()
    {
        Handle root = m_qpdf.getRoot();
        if (root.hasKey("/AA"))
            Fail("6.5.2", "the catalog has /AA");
        if (root.hasKey("/Requirements"))
            Fail("6.11", "the catalog has /Requirements");
        if (root.hasKey("/NeedsRendering"))
            Fail("6.4.2", "the catalog has /NeedsRendering");
        Handle form = root.getKey("/AcroForm");
        if (form.isDictionary()) {
            if (form.getKey("/NeedAppearances").isBool() && form.getKey("/NeedAppearances").getBoolValue())
                Fail("6.4.1", "NeedAppearances is true");
            if (form.hasKey("/XFA"))
                Fail("6.4.2", "the form has /XFA");
        }
        Handle perms = root.getKey("/Perms");
        // Only these two permission entries are allowed; each other key is reported by name.
        if (perms.isDictionary())
            for (const std::string& key : perms.getKeys())
                if (key != "/UR3" && key != "/DocMDP")
                    Fail("6.1.12", "permissions key " + key);
        Handle names = root.getKey("/Names");
        if (names.isDictionary()) {
            if (names.hasKey("/JavaScript"))
                Fail("6.5.1", "the name dictionary has /JavaScript");
            if (names.hasKey("/AlternatePresentations"))
                Fail("6.10", "the name dictionary has /AlternatePresentations");
            // The attachments are not opened, so their mere presence is reported.
            if (names.hasKey("/EmbeddedFiles"))
                Fail("6.8", "embedded files (not checked to be PDF/A themselves)");
        }
        // /OpenAction may also be a destination array; Action returns at once for anything but a
        // dictionary.
        Action(root.getKey("/OpenAction"), "the open action");
        // Outline items: their actions.
        Handle outlines = root.getKey("/Outlines");
        // Remembers the items visited. A damaged outline whose /Next or /First leads back to an
        // earlier item would otherwise be walked without end.
        std::set<std::string> seen;
        // Siblings are followed in the loop and only children by recursion, so a long flat outline
        // does not deepen the stack. The depth limit bounds the nesting.
        std::function<void(Handle, int)> walk = [&](Handle item, int depth) {
            while (item.isDictionary() && depth < 64) {
                const std::string key = Objgen(item);
                if (!seen.insert(key).second)
                    return;
                Action(item.getKey("/A"), "outline item " + key);
                walk(item.getKey("/First"), depth + 1);
                item = item.getKey("/Next");
            }
        };
        if (outlines.isDictionary())
            walk(outlines.getKey("/First"), 0);
    }

    // Shared by the open action and the outline items; the second argument says in the message
    // where the action was found. A missing action reports nothing.
    void Action(Handle action, const std::string& where)
    {
        if (!action.isDictionary())
            return;
        static const std::set<std::string> forbidden = {"/Launch", "/Sound", "/Movie", "/ResetForm", "/ImportData", "/Hide", "/SetOCGState", "/Rendition", "/Trans", "/GoTo3DView", "/JavaScript"};
        const std::string s = Name(action.getKey("/S"));
        if (forbidden.count(s))
            Fail("6.5.1", where + ": action " + s);
        // Named actions are allowed only for the four plain page moves.
        if (s == "/Named") {
            const std::string n = Name(action.getKey("/N"));
            if (n != "/NextPage" && n != "/PrevPage" && n != "/FirstPage" && n != "/LastPage")
                Fail("6.5.1", where + ": named action " + n);
        }
    }

    std::string m_path;
    // 'U' switches on the Unicode mapping check and the refusal of a claim to level B; other
    // values leave both out.
    char m_level;
    std::string m_raw;
    QPDF m_qpdf;
    std::string m_outputSpace; // the output intent's ICC colour space ("RGB ", "CMYK", "GRAY")
    std::vector<PdfaViolation> m_out;
};

} // namespace

// Each call uses a fresh Checker, so results do not mix. An empty list means that none of the
// checks above reported anything.
std::vector<PdfaViolation> CheckPdfA2(const std::string& pdf, char level)
{
    Checker checker(pdf, level);
    return checker.Run();
}

// Writes one line for each violation, in the order found, and gives an empty string for an empty
// list.
std::string Describe(const std::vector<PdfaViolation>& violations)
{
    std::string text;
    for (const PdfaViolation& v : violations)
        text += v.clause + ": " + v.detail + "\n";
    return text;
}

} // namespace pagrim::test
