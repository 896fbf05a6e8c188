#include "pdf/StampFont.h"

#include "pdf/FontSubset.h"
#include "pdf/WinAnsi.h"

#include <fontconfig/fontconfig.h>
#include <podofo/podofo.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace pagrim {

using namespace PoDoFo;

namespace {

constexpr const char* kFontName = "Arial";

bool IsArialLike(FcPattern* match)
{
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
        const char* name = reinterpret_cast<const char*>(family);
        if (std::strcmp(name, "Liberation Sans") == 0 || std::strcmp(name, "Arial") == 0)
            return true;
    }
    return false;
}

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Six capitals naming a subset (PDF's "ABCDEF+Name"), taken from the program's bytes so the
// same subset has the same name in every file.
std::string SubsetTag(const std::string& program)
{
    std::uint32_t h = 2166136261u; // FNV-1a
    for (char c : program) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += static_cast<char>('A' + h % 26);
        h /= 26;
    }
    return tag;
}

// The CMap taking each code shown back to its character.
std::string ToUnicodeCMap(const bool (&used)[256])
{
    std::string entries;
    int count = 0;
    std::string block;
    auto flush = [&] {
        if (count == 0)
            return;
        block += std::to_string(count) + " beginbfchar\n" + entries + "endbfchar\n";
        entries.clear();
        count = 0;
    };
    for (int b = 0; b < 256; ++b) {
        const char32_t c = WinAnsiToUnicode(static_cast<unsigned char>(b));
        if (!used[b] || c == 0)
            continue;
        char line[32];
        std::snprintf(line, sizeof line, "<%02X> <%04X>\n", b, static_cast<unsigned>(c));
        entries += line;
        // A CMap section holds at most 100 entries.
        if (++count == 100)
            flush();
    }
    flush();
    return "/CIDInit /ProcSet findresource begin\n"
           "12 dict begin\n"
           "begincmap\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
           "/CMapName /Adobe-Identity-UCS def\n"
           "/CMapType 2 def\n"
           "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n" +
           block +
           "endcmap\n"
           "CMapName currentdict /CMap defineresource pop\n"
           "end\n"
           "end\n";
}

double NumberOf(const PdfObject& value)
{
    if (value.IsReal())
        return value.GetReal();
    if (value.IsNumber())
        return static_cast<double>(value.GetNumber());
    return 0;
}

} // namespace

std::string MatchArialFontFile(FcConfig* config)
{
    if (!config && !FcInit())
        return {};
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFontName));
    if (!pattern)
        return {};
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return {};
    std::string file;
    FcChar8* path = nullptr;
    if (IsArialLike(match) && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        file = reinterpret_cast<const char*>(path);
    FcPatternDestroy(match);
    return file;
}

const std::string& StampFontFile()
{
    // Through fontconfig only, so the font can be configured like any other (and a setup
    // without it is told so by kStampFontMissing).
    static const std::string file = MatchArialFontFile(nullptr);
    return file;
}

StampFont::StampFont(bool archival) : m_archival(archival) {}

PdfFont* StampFont::Get(PdfDocument& document)
{
    if (m_font)
        return m_font;
    const std::string& file = StampFontFile();
    if (file.empty())
        return nullptr;
    try {
        // Made unembedded: the program goes in at Finish, cut to what the pages showed.
        m_font = document.CreateFont(kFontName, false, false, false,
                                     PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                     PdfFontCache::eFontCreationFlags_None, false, file.c_str());
    } catch (const PdfError&) {
        // A font file FreeType cannot read counts as no font: the stamps are left out.
        m_font = nullptr;
    }
    return m_font;
}

std::string StampFont::Show(const std::string& winAnsi)
{
    std::string shown = winAnsi;
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (m_archival && WinAnsiToUnicode(byte) < 0x20)
            c = ' ';
        m_used[static_cast<unsigned char>(c)] = true;
    }
    return shown;
}

void StampFont::Finish(PdfDocument& document)
{
    if (!m_font)
        return;
    std::set<char32_t> codePoints;
    for (int b = 0; b < 256; ++b) {
        const char32_t c = WinAnsiToUnicode(static_cast<unsigned char>(b));
        if (m_used[b] && c >= 0x20)
            codePoints.insert(c);
    }
    const std::string& file = StampFontFile();
    std::optional<std::string> program = SubsetTrueTypeFont(file, codePoints);
    bool subset = program.has_value();
    if (!program) {
        // HarfBuzz could not cut this file: the whole font is embedded instead, which is as
        // correct, only larger.
        program = ReadWholeFile(file);
        if (!program)
            throw PdfError(ePdfError_FileNotFound, __FILE__, __LINE__, file.c_str());
    }

    PdfObject* fontObject = m_font->GetObject();
    PdfDictionary& dict = fontObject->GetDictionary();
    PdfObject* descriptor = fontObject->GetIndirectKey(PdfName("FontDescriptor"));
    std::string name = "Font";
    if (const PdfObject* base = dict.GetKey(PdfName("BaseFont")); base && base->IsName())
        name = base->GetName().GetName();
    if (subset)
        name = SubsetTag(*program) + "+" + name;

    // The streamed document writes a stream object out once its data is set and may let the
    // object go then: each reference is taken before.
    PdfObject* fontFile = document.GetObjects()->CreateObject(PdfDictionary());
    const PdfReference fontFileRef = fontFile->Reference();
    fontFile->GetDictionary().AddKey(PdfName("Length1"),
                                     static_cast<pdf_int64>(program->size()));
    fontFile->GetStream()->Set(program->data(), static_cast<pdf_long>(program->size()));

    PdfObject* toUnicode = document.GetObjects()->CreateObject(PdfDictionary());
    const PdfReference toUnicodeRef = toUnicode->Reference();
    const std::string cmap = ToUnicodeCMap(m_used);
    toUnicode->GetStream()->Set(cmap.data(), static_cast<pdf_long>(cmap.size()));

    dict.AddKey(PdfName("BaseFont"), PdfName(name));
    dict.AddKey(PdfName("ToUnicode"), toUnicodeRef);
    if (descriptor) {
        descriptor->GetDictionary().AddKey(PdfName("FontName"), PdfName(name));
        descriptor->GetDictionary().AddKey(PdfName("FontFile2"), fontFileRef);
    }
}

PdfString WinAnsiPdfString(const std::string& winAnsi)
{
    // PoDoFo converts a string to the font's encoding from Unicode, dropping what it cannot
    // map; handing it the code point of each WinAnsi byte makes that conversion the identity.
    std::string utf8;
    for (char c : winAnsi) {
        AppendUtf8(utf8, WinAnsiToUnicode(static_cast<unsigned char>(c)));
    }
    return PdfString(reinterpret_cast<const pdf_utf8*>(utf8.c_str()));
}

double MeasureWinAnsi(const PdfFont& font, const std::string& winAnsi, double size)
{
    const PdfObject* object = font.GetObject();
    const PdfDictionary& dict = object->GetDictionary();
    const PdfObject* widths = object->GetIndirectKey(PdfName("Widths"));
    const PdfObject* firstChar = dict.GetKey(PdfName("FirstChar"));
    if (!widths || !widths->IsArray() || !firstChar || !firstChar->IsNumber())
        return 0;
    const PdfArray& array = widths->GetArray();
    const pdf_int64 first = firstChar->GetNumber();
    double total = 0;
    for (char c : winAnsi) {
        const pdf_int64 index = static_cast<unsigned char>(c) - first;
        if (index >= 0 && index < static_cast<pdf_int64>(array.size()))
            total += NumberOf(array[static_cast<std::size_t>(index)]);
    }
    return total * size / 1000.0;
}

} // namespace pagrim
