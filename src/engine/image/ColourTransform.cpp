/*
 * Builds Little CMS transforms that turn decoded samples into 8-bit sRGB, or grey into grey with
 * sRGB's curve, and judges whether an ICC profile can be used at all. The three factories start
 * from Lab values, an ICC profile or a set of primaries; each makes a private context, creates its
 * profiles in it and, on success, hands transform and context together to the returned object.
 * Profiles are needed only until the transform exists. A null result means there is nothing to
 * apply: either a step failed or, for profiles and primaries, the conversion would hardly change a
 * value. Apply and ApplyLab then run the stored transform over pixels in chunks.
 */
#include "image/ColourTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include <lcms2.h>

namespace pagrim::image {
namespace {

// Each transform has a context of its own, whose error handler keeps Little CMS quiet: a
// damaged profile is simply not used.
void Quiet(cmsContext, cmsUInt32Number, const char*) {}

// unique_ptr skips its deleter when it holds null, so a context that could not be created needs no
// special case here or in ProfileCloser.
struct ContextCloser {
    void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextCloser>;
using Profile = std::unique_ptr<void, ProfileCloser>;

// Null when the library cannot allocate; callers test for that before they create anything in the
// context.
Context NewContext()
{
    Context c(cmsCreateContext(nullptr, nullptr));
    if (c)
        cmsSetLogErrorHandlerTHR(c.get(), Quiet);
    return c;
}

// Grey with sRGB's white and tone curve: how readers show DeviceGray.
Profile SrgbGrey(cmsContext ctx)
{
    // The target has to be grey as well, so that a grey image keeps one channel instead of growing
    // to three.
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    // Parametric type 4 takes these in the order g, a, b, c, d: (a*x + b)^g from d upwards, c*x
    // below. At the joint x = 0.04045 the linear part gives 0.04045 / 12.92, about 0.00313.
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(ctx, 4, srgb);
    if (!curve)
        return Profile();
    Profile p(cmsCreateGrayProfileTHR(ctx, &d65, curve));
    // The profile holds its own copy of the curve, so this one is freed whether or not the profile
    // was made.
    cmsFreeToneCurve(curve);
    return p;
}

// The memory layout of the input samples. It must agree with the sample sizes Apply steps by: one
// byte for Grey, three for Rgb, four for both CMYK kinds. CmykAdobe differs from Cmyk only in
// polarity: 255 means no ink there, full ink in Cmyk.
cmsUInt32Number Format(ColourInput input)
{
    switch (input) {
    case ColourInput::Grey:
        return TYPE_GRAY_8;
    case ColourInput::Rgb:
        return TYPE_RGB_8;
    case ColourInput::Cmyk:
        return TYPE_CMYK_8;
    case ColourInput::CmykAdobe:
        return TYPE_CMYK_8_REV;
    case ColourInput::Lab:
        return TYPE_Lab_DBL;
    }
    return TYPE_RGB_8;
}

// The colour space a profile must declare to fit the samples. Both CMYK kinds share one signature,
// because the polarity belongs to the sample format and not to the profile.
cmsColorSpaceSignature SpaceOf(ColourInput input)
{
    switch (input) {
    case ColourInput::Grey:
        return cmsSigGrayData;
    case ColourInput::Cmyk:
    case ColourInput::CmykAdobe:
        return cmsSigCmykData;
    case ColourInput::Lab:
        return cmsSigLabData;
    case ColourInput::Rgb:
        break;
    }
    return cmsSigRgbData;
}

// Whether the transform leaves every 8-bit grey or RGB value within two levels: a profile
// that says what DeviceGray and DeviceRGB mean already (sRGB, or near enough).
bool NearIdentity(cmsHTRANSFORM t, ColourInput input)
{
    if (input == ColourInput::Grey) {
        std::uint8_t in[256], out[256];
        for (int i = 0; i < 256; ++i)
            in[i] = static_cast<std::uint8_t>(i);
        cmsDoTransform(t, in, out, 256);
        for (int i = 0; i < 256; ++i)
            if (std::abs(int(in[i]) - int(out[i])) > 2)
                return false;
        return true;
    }
    // CMYK comes out as RGB, so its transform can never be left out, however ordinary the profile.
    if (input != ColourInput::Rgb)
        return false;
    constexpr int kSteps = 9; // 0, 32, ..., 255 on each axis
    // RGB is sampled on a grid of 9 * 9 * 9 = 729 colours rather than tested in full. The last
    // step on each axis would be 8 * 32 = 256, hence the clamp to 255 below.
    std::uint8_t in[kSteps * kSteps * kSteps * 3], out[sizeof in];
    std::size_t n = 0;
    for (int r = 0; r < kSteps; ++r)
        for (int g = 0; g < kSteps; ++g)
            for (int b = 0; b < kSteps; ++b) {
                in[n++] = static_cast<std::uint8_t>(std::min(255, r * 32));
                in[n++] = static_cast<std::uint8_t>(std::min(255, g * 32));
                in[n++] = static_cast<std::uint8_t>(std::min(255, b * 32));
            }
    cmsDoTransform(t, in, out, kSteps * kSteps * kSteps);
    for (std::size_t i = 0; i < n; ++i)
        if (std::abs(int(in[i]) - int(out[i])) > 2)
            return false;
    return true;
}

// Whether a profile maps its space's landmark colours about where a reader would expect them:
// white light and near neutral, black well darker, each primary (red, green, blue; or cyan,
// magenta, yellow inks) coloured, with a hue within 75 degrees of sRGB's (CIE L*a*b*, relative
// colorimetric). The bounds are wide enough for wide-gamut, print and camera profiles (a press's
// cyan is some 35 degrees from sRGB's); a profile failing them (zero colorants, a tag table gone
// wrong) would paint the page one colour, so the samples are shown as device colours instead.
bool PlausibleProfile(cmsContext ctx, cmsHPROFILE profile)
{
    // The profile's own space picks the landmarks, so the check needs no ColourInput and also
    // serves EmbeddableIccChannels, which has none.
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    cmsUInt32Number format = 0;
    // Landmarks, 8-bit samples: white, black, then the primaries (at most 5 of 4 samples).
    std::uint8_t in[5 * 4] = {};
    int landmarks = 0;
    // The sRGB samples whose hue each primary is held to.
    std::uint8_t reference[3 * 3] = {};
    switch (space) {
    case cmsSigGrayData: {
        format = TYPE_GRAY_8;
        const std::uint8_t grey[] = {255, 0};
        std::copy(std::begin(grey), std::end(grey), in);
        // Grey has no primaries: with two landmarks the hue loop below does not run, and the zeros
        // left in the reference go unused.
        landmarks = 2;
        break;
    }
    case cmsSigRgbData: {
        format = TYPE_RGB_8;
        const std::uint8_t rgb[] = {255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
        std::copy(std::begin(rgb), std::end(rgb), in);
        // Skips white and black (the first six bytes), leaving red, green and blue in the same
        // order as landmarks 2 to 4.
        std::copy(rgb + 6, rgb + 15, reference);
        landmarks = 5;
        break;
    }
    case cmsSigCmykData: {
        format = TYPE_CMYK_8;
        // Ink amounts: no ink is white, black ink alone is black, then cyan, magenta and yellow at
        // full strength.
        const std::uint8_t cmyk[] = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0};
        std::copy(std::begin(cmyk), std::end(cmyk), in);
        // The same three inks as sRGB colours: cyan, magenta, yellow.
        const std::uint8_t inks[] = {0, 255, 255, 255, 0, 255, 255, 255, 0};
        std::copy(std::begin(inks), std::end(inks), reference);
        landmarks = 5;
        break;
    }
    default:
        return false;
    }
    const Profile lab(cmsCreateLab4ProfileTHR(ctx, nullptr));
    const Profile srgb(cmsCreate_sRGBProfileTHR(ctx));
    if (!lab || !srgb)
        return false;
    cmsHTRANSFORM t = cmsCreateTransformTHR(ctx, profile, format, lab.get(), TYPE_Lab_DBL,
                                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (!t)
        return false;
    cmsCIELab got[5];
    cmsDoTransform(t, in, got, static_cast<cmsUInt32Number>(landmarks));
    cmsDeleteTransform(t);
    cmsHTRANSFORM r = cmsCreateTransformTHR(ctx, srgb.get(), TYPE_RGB_8, lab.get(), TYPE_Lab_DBL,
                                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (!r)
        return false;
    cmsCIELab expected[3];
    cmsDoTransform(r, reference, expected, 3);
    cmsDeleteTransform(r);
    const auto chroma = [](const cmsCIELab& c) { return std::hypot(c.a, c.b); };
    const cmsCIELab& white = got[0];
    const cmsCIELab& black = got[1];
    // With white at L* 95, black has to lie below 65. The negated comparison also turns down a
    // black whose L* is NaN, which a plain "black.L >= white.L - 30" would let through.
    if (!std::isfinite(white.L) || white.L < 50 || chroma(white) > 30 || !(black.L < white.L - 30))
        return false;
    for (int i = 2; i < landmarks; ++i) {
        const cmsCIELab& c = got[i];
        // Close to the neutral axis a and b are both near zero and their angle means little, so
        // chroma is tested before any hue is compared.
        if (!std::isfinite(c.a) || !std::isfinite(c.b) || chroma(c) < 20)
            return false;
        const double hue = std::atan2(c.b, c.a);
        const double want = std::atan2(expected[i - 2].b, expected[i - 2].a);
        // remainder brings the difference into -180 to 180 degrees, so hues on either side of the
        // wrap compare correctly: 170 against -170 differs by 340, which becomes -20, a turn of
        // 20.
        const double turn = std::abs(std::remainder(hue - want, 2 * M_PI));
        if (turn > M_PI * 75 / 180)
            return false;
    }
    return true;
}

} // namespace

ColourTransform::~ColourTransform()
{
    // The context is known only through the transform, so it has to be read out before the
    // transform is deleted, and deleted last because the transform was allocated in it.
    cmsContext ctx = cmsGetTransformContextID(static_cast<cmsHTRANSFORM>(m_transform));
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
    cmsDeleteContext(ctx);
}

std::unique_ptr<ColourTransform> ColourTransform::LabToSrgb(double whiteX, double whiteY)
{
    Context ctx = NewContext();
    if (!ctx)
        return nullptr;
    cmsCIExyY white = *cmsD50_xyY();
    // Both coordinates must lie strictly between 0 and 1; otherwise, as with 0 and 0 for a white
    // that is not given, D50 stays.
    if (whiteX > 0 && whiteY > 0 && whiteX < 1 && whiteY < 1) {
        white.x = whiteX;
        white.y = whiteY;
        white.Y = 1.0;
    }
    Profile lab(cmsCreateLab4ProfileTHR(ctx.get(), &white));
    Profile srgb(cmsCreate_sRGBProfileTHR(ctx.get()));
    if (!lab || !srgb)
        return nullptr;
    cmsHTRANSFORM t = cmsCreateTransformTHR(ctx.get(), lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_RGB_8,
                                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (!t)
        return nullptr;
    ctx.release(); // the transform owns it now
    return std::unique_ptr<ColourTransform>(new ColourTransform(t, ColourInput::Lab));
}

std::unique_ptr<ColourTransform> ColourTransform::FromIcc(const std::uint8_t* profile, std::size_t size,
                                                          ColourInput input)
{
    // 132 bytes are the 128-byte ICC header and the tag count, the least a profile can hold. The
    // upper bound keeps the size within the 32-bit argument below. Lab samples have LabToSrgb
    // instead.
    if (!profile || size < 132 || size > (1u << 30) || input == ColourInput::Lab)
        return nullptr;
    Context ctx = NewContext();
    if (!ctx)
        return nullptr;
    Profile source(cmsOpenProfileFromMemTHR(ctx.get(), profile, static_cast<cmsUInt32Number>(size)));
    // The space is compared first: a profile for other channels, such as an RGB profile on a CMYK
    // image, would read the samples in the wrong layout.
    if (!source || cmsGetColorSpace(source.get()) != SpaceOf(input) || !PlausibleProfile(ctx.get(), source.get()))
        return nullptr;
    const bool grey = input == ColourInput::Grey;
    Profile target = grey ? SrgbGrey(ctx.get()) : Profile(cmsCreate_sRGBProfileTHR(ctx.get()));
    if (!target)
        return nullptr;
    cmsUInt32Number intent = cmsGetHeaderRenderingIntent(source.get());
    // The header's intent is the file's word: lcms looks an intent above the four ICC ones up
    // past the end of its own table.
    if (intent > INTENT_ABSOLUTE_COLORIMETRIC ||
        !cmsIsIntentSupported(source.get(), intent, LCMS_USED_AS_INPUT))
        intent = INTENT_PERCEPTUAL;
    // Black point compensation scales the source's darkest tone to the target's, so shadow detail
    // is not cut off at black.
    cmsHTRANSFORM t = cmsCreateTransformTHR(ctx.get(), source.get(), Format(input), target.get(),
                                            grey ? TYPE_GRAY_8 : TYPE_RGB_8, intent,
                                            cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
    if (!t)
        return nullptr;
    std::unique_ptr<ColourTransform> transform(new ColourTransform(t, input));
    ctx.release();
    // Null here means the samples can be shown as they are; the caller cannot tell this from an
    // unusable profile.
    if (NearIdentity(t, input))
        return nullptr;
    return transform;
}

namespace {

// The caller frees the curve; null when it cannot be built. Srgb leaves the switch for the
// parametric curve below, with the same numbers as SrgbGrey.
cmsToneCurve* BuildToneCurve(cmsContext ctx, ToneCurve curve)
{
    switch (curve) {
    case ToneCurve::Gamma22:
        return cmsBuildGamma(ctx, 2.2);
    case ToneCurve::Gamma28:
        return cmsBuildGamma(ctx, 2.8);
    case ToneCurve::Linear:
        return cmsBuildGamma(ctx, 1.0);
    case ToneCurve::Srgb:
        break;
    }
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(ctx, 4, srgb);
}

// x + y may not pass 1, since z = 1 - x - y would be negative. The small slack admits points on
// the edge after rounding, such as 0.7347 and 0.2653. NaN fails the comparisons and is refused.
bool PlausibleChromaticity(double x, double y)
{
    return x > 0 && x < 1 && y > 0 && y < 1 && x + y <= 1.0001;
}

} // namespace

std::unique_ptr<ColourTransform> ColourTransform::FromPrimaries(const Chromaticities& c, ToneCurve curve)
{
    const double xy[8] = {c.redX, c.redY, c.greenX, c.greenY, c.blueX, c.blueY, c.whiteX, c.whiteY};
    // Steps through the x, y pairs: red, green, blue, then white. One bad pair drops the whole
    // set.
    for (int i = 0; i < 8; i += 2)
        if (!PlausibleChromaticity(xy[i], xy[i + 1]))
            return nullptr;
    Context ctx = NewContext();
    if (!ctx)
        return nullptr;
    const cmsCIExyY white{c.whiteX, c.whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries{{c.redX, c.redY, 1.0}, {c.greenX, c.greenY, 1.0}, {c.blueX, c.blueY, 1.0}};
    cmsToneCurve* tone = BuildToneCurve(ctx.get(), curve);
    if (!tone)
        return nullptr;
    // One curve serves all three channels; the profile copies it, so it is freed once, straight
    // after.
    cmsToneCurve* curves[3] = {tone, tone, tone};
    Profile source(cmsCreateRGBProfileTHR(ctx.get(), &white, &primaries, curves));
    cmsFreeToneCurve(tone);
    Profile target(cmsCreate_sRGBProfileTHR(ctx.get()));
    if (!source || !target)
        return nullptr;
    cmsHTRANSFORM t = cmsCreateTransformTHR(ctx.get(), source.get(), TYPE_RGB_8, target.get(), TYPE_RGB_8,
                                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (!t)
        return nullptr;
    std::unique_ptr<ColourTransform> transform(new ColourTransform(t, ColourInput::Rgb));
    ctx.release();
    // sRGB's own primaries and white with the Srgb curve end here, as they change nothing.
    if (NearIdentity(t, ColourInput::Rgb))
        return nullptr;
    return transform;
}

// `count` is in pixels. Only Grey, Rgb and the CMYK kinds belong here: Lab samples are doubles,
// which the byte steps below do not fit, and go through ApplyLab.
void ColourTransform::Apply(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const
{
    const std::size_t inBytes = m_input == ColourInput::Grey ? 1 : (m_input == ColourInput::Rgb ? 3 : 4);
    const std::size_t outBytes = static_cast<std::size_t>(OutputChannels());
    // Little CMS takes a 32-bit pixel count, while `count` may be larger. 2,500,000 pixels go as
    // 1,048,576 twice and then 402,848.
    constexpr std::size_t kChunk = 1u << 20;
    for (std::size_t done = 0; done < count; done += kChunk) {
        const std::size_t n = std::min(kChunk, count - done);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), in + done * inBytes, out + done * outBytes,
                       static_cast<cmsUInt32Number>(n));
    }
}

// For a transform made by LabToSrgb. Both offsets are three per pixel, but `lab` advances in
// doubles and `rgb` in bytes.
void ColourTransform::ApplyLab(const double* lab, std::uint8_t* rgb, std::size_t count) const
{
    constexpr std::size_t kChunk = 1u << 20;
    for (std::size_t done = 0; done < count; done += kChunk) {
        const std::size_t n = std::min(kChunk, count - done);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), lab + done * 3, rgb + done * 3,
                       static_cast<cmsUInt32Number>(n));
    }
}

// Returns the number of channels an image must have to carry this profile (1, 3 or 4), or 0 when
// the profile should not be embedded.
int EmbeddableIccChannels(const std::uint8_t* profile, std::size_t size)
{
    if (!profile || size < 132 || size > 0x7fffffff)
        return 0;
    const Context ctx = NewContext();
    if (!ctx)
        return 0;
    const Profile in(cmsOpenProfileFromMemTHR(ctx.get(), profile, static_cast<cmsUInt32Number>(size)));
    if (!in)
        return 0;
    const cmsProfileClassSignature cls = cmsGetDeviceClass(in.get());
    // Device link, abstract and named colour profiles do not describe an image's own samples, so
    // they are turned down.
    if (cls != cmsSigInputClass && cls != cmsSigDisplayClass && cls != cmsSigColorSpaceClass &&
        cls != cmsSigOutputClass)
        return 0;
    int channels = 0;
    cmsUInt32Number format = 0;
    switch (cmsGetColorSpace(in.get())) {
    case cmsSigGrayData:
        channels = 1;
        format = TYPE_GRAY_8;
        break;
    case cmsSigRgbData:
        channels = 3;
        format = TYPE_RGB_8;
        break;
    case cmsSigCmykData:
        channels = 4;
        format = TYPE_CMYK_8;
        break;
    default:
        return 0;
    }
    // A profile whose tags cannot make a transform is as good as none to a reader.
    const Profile srgb(cmsCreate_sRGBProfileTHR(ctx.get()));
    if (!srgb)
        return 0;
    // Made only to see whether it can be made; no pixel goes through it.
    cmsHTRANSFORM t = cmsCreateTransformTHR(ctx.get(), in.get(), format, srgb.get(), TYPE_RGB_8,
                                            INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!t)
        return 0;
    cmsDeleteTransform(t);
    // NearIdentity plays no part here, so a plain sRGB profile gives 3 although FromIcc returns
    // null for it.
    return PlausibleProfile(ctx.get(), in.get()) ? channels : 0;
}

} // namespace pagrim::image
