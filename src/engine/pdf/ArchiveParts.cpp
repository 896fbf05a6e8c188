#include "pdf/ArchiveParts.h"

#include <lcms2.h>
#include <podofo/podofo.h>

#include <algorithm>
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

// CMYK (0..1 each) to sRGB the uncalibrated way, then to the profile connection space (Lab).
struct CmykToLab {
    cmsHTRANSFORM toLab;
};

int SampleCmyk(const cmsFloat32Number in[], cmsFloat32Number out[], void* cargo)
{
    const auto* t = static_cast<const CmykToLab*>(cargo);
    const float k = 1.0f - in[3];
    const cmsFloat32Number rgb[3] = {(1.0f - in[0]) * k, (1.0f - in[1]) * k, (1.0f - in[2]) * k};
    cmsCIELab lab;
    cmsDoTransform(t->toLab, rgb, &lab, 1);
    // The float pipeline's Lab is L 0..100, a and b -128..127, stored as 0..1.
    out[0] = static_cast<cmsFloat32Number>(lab.L / 100.0);
    out[1] = static_cast<cmsFloat32Number>((lab.a + 128.0) / 255.0);
    out[2] = static_cast<cmsFloat32Number>((lab.b + 128.0) / 255.0);
    return 1;
}

// Lab to CMYK for the profile's other direction: sRGB, then no black generation beyond the
// common grey part (K = 1 - max(R, G, B)).
struct LabToCmyk {
    cmsHTRANSFORM toRgb;
};

int SampleLab(const cmsFloat32Number in[], cmsFloat32Number out[], void* cargo)
{
    const auto* t = static_cast<const LabToCmyk*>(cargo);
    const cmsCIELab lab{in[0] * 100.0, in[1] * 255.0 - 128.0, in[2] * 255.0 - 128.0};
    cmsFloat32Number rgb[3];
    cmsDoTransform(t->toRgb, &lab, rgb, 1);
    for (cmsFloat32Number& v : rgb)
        v = v < 0 ? 0 : v > 1 ? 1 : v;
    const float maxc = std::max(rgb[0], std::max(rgb[1], rgb[2]));
    const float k = 1.0f - maxc;
    for (int i = 0; i < 3; ++i)
        out[i] = maxc > 0 ? (maxc - rgb[i]) / maxc : 0;
    out[3] = k;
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
    CmykToLab forward{cmsCreateTransform(srgb.get(), TYPE_RGB_FLT, lab.get(), TYPE_Lab_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, 0)};
    LabToCmyk backward{cmsCreateTransform(lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_RGB_FLT,
                                          INTENT_RELATIVE_COLORIMETRIC, 0)};
    const Profile profile(cmsCreateProfilePlaceholder(nullptr));
    std::string bytes;
    if (forward.toLab && backward.toRgb && profile) {
        cmsSetProfileVersion(profile.get(), 4.3);
        cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
        cmsSetColorSpace(profile.get(), cmsSigCmykData);
        cmsSetPCS(profile.get(), cmsSigLabData);
        Describe(profile.get(), L"Uncalibrated CMYK (1 - C)(1 - K) to sRGB");
        cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());

        cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
        cmsStage* aClut = cmsStageAllocCLutFloat(nullptr, 9, 4, 3, nullptr);
        cmsStageSampleCLutFloat(aClut, SampleCmyk, &forward, 0);
        cmsPipelineInsertStage(a2b, cmsAT_BEGIN, aClut);
        cmsWriteTag(profile.get(), cmsSigAToB0Tag, a2b);
        cmsPipelineFree(a2b);

        cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 4);
        cmsStage* bClut = cmsStageAllocCLutFloat(nullptr, 17, 3, 4, nullptr);
        cmsStageSampleCLutFloat(bClut, SampleLab, &backward, 0);
        cmsPipelineInsertStage(b2a, cmsAT_BEGIN, bClut);
        cmsWriteTag(profile.get(), cmsSigBToA0Tag, b2a);
        cmsPipelineFree(b2a);
        bytes = SaveProfile(profile.get());
    }
    if (forward.toLab)
        cmsDeleteTransform(forward.toLab);
    if (backward.toRgb)
        cmsDeleteTransform(backward.toRgb);
    if (bytes.empty())
        throw std::runtime_error("Little CMS could not make the CMYK profile");
    return bytes;
}

void AddMetadataStream(PdfDocument& document, const std::string& packet)
{
    PdfObject* metadata = document.GetObjects()->CreateObject(PdfDictionary());
    PdfDictionary& dict = metadata->GetDictionary();
    dict.AddKey(PdfName::KeyType, PdfName("Metadata"));
    dict.AddKey(PdfName::KeySubtype, PdfName("XML"));
    // Left unfiltered: archive tools read the packet straight from the file's bytes.
    metadata->GetStream()->Set(packet.data(), static_cast<pdf_long>(packet.size()), TVecFilters());
    CatalogAccess::Of(document).AddKey(PdfName("Metadata"), metadata->Reference());
}

void AddSrgbOutputIntent(PdfDocument& document)
{
    const std::string profile = SrgbProfile();
    PdfObject* stream = document.GetObjects()->CreateObject(PdfDictionary());
    stream->GetDictionary().AddKey(PdfName("N"), static_cast<pdf_int64>(3));
    stream->GetStream()->Set(profile.data(), static_cast<pdf_long>(profile.size()));

    PdfDictionary intent;
    intent.AddKey(PdfName::KeyType, PdfName("OutputIntent"));
    intent.AddKey(PdfName("S"), PdfName("GTS_PDFA1"));
    intent.AddKey(PdfName("OutputConditionIdentifier"), PdfString("sRGB IEC61966-2.1"));
    intent.AddKey(PdfName("RegistryName"), PdfString("http://www.color.org"));
    intent.AddKey(PdfName("Info"), PdfString("sRGB IEC61966-2.1"));
    intent.AddKey(PdfName("DestOutputProfile"), stream->Reference());
    PdfArray intents;
    intents.push_back(intent);
    CatalogAccess::Of(document).AddKey(PdfName("OutputIntents"), intents);
}

} // namespace pagrim
