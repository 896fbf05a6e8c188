#include "pdf/ArchiveParts.h"

#include <lcms2.h>
#include <podofo/podofo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace pagrim {

using namespace PoDoFo;

namespace {

struct ProfileFree {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileFree>;

std::string SaveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size) || size == 0)
        throw std::runtime_error("Little CMS could not write a colour profile");
    std::string bytes(size, '\0');
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
        throw std::runtime_error("Little CMS could not write a colour profile");
    bytes.resize(size);
    return bytes;
}

void Describe(cmsHPROFILE profile, const wchar_t* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetWide(mlu, "en", "US", text);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

// Grid points a side of the CMYK table: 8^4 samples of 3 channels, some 20 KB in the file, within
// 47 dB of the formula (9 points: 34 KB, 50 dB; 7: 12 KB, 44 dB).
constexpr int kCmykGrid = 8;

// CMYK to sRGB the uncalibrated way, then to the profile connection space (Lab), as the 16-bit
// samples of the profile's table.
int SampleCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    const auto toLab = static_cast<cmsHTRANSFORM>(cargo);
    const double k = 1.0 - in[3] / 65535.0;
    const double rgb[3] = {(1.0 - in[0] / 65535.0) * k, (1.0 - in[1] / 65535.0) * k,
                           (1.0 - in[2] / 65535.0) * k};
    cmsCIELab lab;
    cmsDoTransform(toLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

// PoDoFo keeps the catalog to its document classes; a derived class may name the member, and
// the pointer to it reaches any document's.
struct CatalogAccess : PdfDocument {
    static PdfDictionary& Of(PdfDocument& document)
    {
        PdfObject* (PdfDocument::*get)() = &CatalogAccess::GetCatalog;
        return (document.*get)()->GetDictionary();
    }
};

} // namespace

std::string SrgbProfile()
{
    const Profile profile(cmsCreate_sRGBProfile());
    if (!profile)
        throw std::runtime_error("Little CMS could not make the sRGB profile");
    cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);
    // Version 4 keeps the tone curves parametric: some 500 bytes, where version 2's sampled
    // curves take 8 KB. PDF/A-2 takes either.
    cmsSetProfileVersion(profile.get(), 4.3);
    Describe(profile.get(), L"sRGB IEC61966-2.1");
    return SaveProfile(profile.get());
}

std::string NaiveCmykProfile()
{
    const Profile srgb(cmsCreate_sRGBProfile());
    const Profile lab(cmsCreateLab4Profile(nullptr));
    const cmsHTRANSFORM toLab = cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                                                   INTENT_RELATIVE_COLORIMETRIC, 0);
    const cmsHTRANSFORM toRgb = cmsCreateTransform(lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_RGB_DBL,
                                                   INTENT_RELATIVE_COLORIMETRIC, 0);
    const Profile profile(cmsCreateProfilePlaceholder(nullptr));
    std::string bytes;
    if (toLab && toRgb && profile) {
        cmsSetProfileVersion(profile.get(), 4.3);
        cmsSetDeviceClass(profile.get(), cmsSigInputClass);
        cmsSetColorSpace(profile.get(), cmsSigCmykData);
        cmsSetPCS(profile.get(), cmsSigLabData);
        Describe(profile.get(), L"Uncalibrated CMYK, (1 - C)(1 - K) to sRGB");
        cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
        bool ok = true;
        cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
        cmsStage* aClut = cmsStageAllocCLut16bit(nullptr, kCmykGrid, 4, 3, nullptr);
        // lutAtoBType wants curves on both sides of the table; identity ones here.
        ok = ok && a2b && aClut && cmsStageSampleCLut16bit(aClut, SampleCmyk, toLab, 0) &&
             cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr)) &&
             cmsPipelineInsertStage(a2b, cmsAT_END, aClut) &&
             cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr)) &&
             cmsWriteTag(profile.get(), cmsSigAToB0Tag, a2b);
        if (a2b)
            cmsPipelineFree(a2b);
        if (ok)
            bytes = SaveProfile(profile.get());
    }
    if (toLab)
        cmsDeleteTransform(toLab);
    if (toRgb)
        cmsDeleteTransform(toRgb);
    if (bytes.empty())
        throw std::runtime_error("Little CMS could not make the CMYK profile");
    return bytes;
}

void AddMetadataStream(PdfDocument& document, const std::string& packet)
{
    PdfObject* metadata = document.GetObjects()->CreateObject(PdfDictionary());
    // The streamed document may let a stream object go once its data is set: the reference is
    // taken before.
    const PdfReference reference = metadata->Reference();
    PdfDictionary& dict = metadata->GetDictionary();
    dict.AddKey(PdfName::KeyType, PdfName("Metadata"));
    dict.AddKey(PdfName::KeySubtype, PdfName("XML"));
    // Left unfiltered: archive tools read the packet straight from the file's bytes.
    metadata->GetStream()->Set(packet.data(), static_cast<pdf_long>(packet.size()), TVecFilters());
    CatalogAccess::Of(document).AddKey(PdfName("Metadata"), reference);
}

void AddSrgbOutputIntent(PdfDocument& document)
{
    static const std::string profile = SrgbProfile();
    PdfObject* stream = document.GetObjects()->CreateObject(PdfDictionary());
    const PdfReference reference = stream->Reference(); // before the object may go (see above)
    stream->GetDictionary().AddKey(PdfName("N"), static_cast<pdf_int64>(3));
    stream->GetStream()->Set(profile.data(), static_cast<pdf_long>(profile.size()));

    PdfDictionary intent;
    intent.AddKey(PdfName::KeyType, PdfName("OutputIntent"));
    intent.AddKey(PdfName("S"), PdfName("GTS_PDFA1"));
    intent.AddKey(PdfName("OutputConditionIdentifier"), PdfString("sRGB IEC61966-2.1"));
    intent.AddKey(PdfName("RegistryName"), PdfString("http://www.color.org"));
    intent.AddKey(PdfName("Info"), PdfString("sRGB IEC61966-2.1"));
    intent.AddKey(PdfName("DestOutputProfile"), reference);
    PdfArray intents;
    intents.push_back(intent);
    CatalogAccess::Of(document).AddKey(PdfName("OutputIntents"), intents);
}

} // namespace pagrim
