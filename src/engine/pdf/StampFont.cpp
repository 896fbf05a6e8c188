#include "pdf/StampFont.h"

#include "pdf/WinAnsi.h"

#include <fontconfig/fontconfig.h>
#include <podofo/podofo.h>

#include <cstring>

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

// Looked up once: fontconfig's answer does not change while the program runs.
const std::string& ArialFontFile()
{
    static const std::string file = MatchArialFontFile(nullptr);
    return file;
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

PdfFont* GetStampFont(PdfDocument& document)
{
    const std::string& file = ArialFontFile();
    if (file.empty())
        return nullptr;
    PdfFont* font = nullptr;
    try {
        font = document.CreateFont(kFontName, false, false, false,
                                   PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                   PdfFontCache::eFontCreationFlags_None, false, file.c_str());
    } catch (const PdfError&) {
        // A font file FreeType cannot read counts as no font: the stamps are left out.
        return nullptr;
    }
    if (!font)
        return nullptr;
    // PoDoFo names the font after the file's PostScript name (LiberationSans). Readers pick
    // the non-embedded font by this name, so it must read Arial. The first request patches the
    // fresh objects before the streamed document can have written them.
    PdfDictionary& dict = font->GetObject()->GetDictionary();
    const PdfObject* baseFont = dict.GetKey(PdfName("BaseFont"));
    if (!baseFont || !baseFont->IsName() || baseFont->GetName() != PdfName(kFontName)) {
        dict.AddKey(PdfName("BaseFont"), PdfName(kFontName));
        if (PdfObject* descriptor = font->GetObject()->GetIndirectKey(PdfName("FontDescriptor")))
            descriptor->GetDictionary().AddKey(PdfName("FontName"), PdfName(kFontName));
    }
    return font;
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
