#include "ocr/PageStraightener.h"

#include "image/ImageFile.h"
#include "ocr/OcrLanguages.h"
#include "ocr/TextRecognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace pagrim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Orientation detection classifies characters, which costs about 3 ms each, and reads the whole
// picture it is given first: it gets the middle of the page's text, at most this many pixels
// (under a third of a letter page at 300 dpi), and stops after some 10 characters once it is
// sure (Tesseract's own default asks for 50, which costs a second a page). A page it is not sure
// of gets a second look at up to 30 characters.
constexpr double kOrientationWindowPixels = 2.5e6;
constexpr const char* kOrientationCharacters[] = {"10", "30"};
// Skew: swept from -12 to 12 degrees in steps of 1, then narrowed down to 0.01 degree, on the
// page at half its resolution (the sweep at a quarter).
constexpr float kSkewSweepRange = 12;
constexpr float kSkewSweepDelta = 1;
constexpr float kSkewPrecision = 0.01f;
// A first look below this confidence gets no second one.
constexpr float kSecondLookConfidence = 1.0f;
// Shares of ink between which a page may hold text (a page of prose has 3 to 10 %).
constexpr double kMinInkShare = 0.001;
constexpr double kMaxInkShare = 0.3;
// Pages whose shorter side has this many pixels are looked at for skew at half resolution.
constexpr int kReduceFrom = 1600;
// Grey levels below this are ink, for the skew finder and the text window.
constexpr int kInkThreshold = 128;

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;
struct BoxDeleter {
    void operator()(Box* b) const { boxDestroy(&b); }
};
using BoxPtr = std::unique_ptr<Box, BoxDeleter>;

bool Usable(const ImageFrame& frame)
{
    return frame.width > 0 && frame.height > 0 && (frame.channels == 1 || frame.channels == 3) &&
           frame.stride >= static_cast<std::size_t>(frame.width) * frame.channels &&
           frame.pixels.size() >= frame.stride * static_cast<std::size_t>(frame.height);
}

// The frame as an 8-bit grey Pix (colour by its luminance).
PixPtr GreyPix(const ImageFrame& frame)
{
    PixPtr pix(pixCreate(frame.width, frame.height, 8));
    if (!pix)
        return nullptr;
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* in = frame.pixels.data() + frame.stride * static_cast<std::size_t>(y);
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        if (frame.channels == 1) {
            for (int x = 0; x < frame.width; ++x)
                SET_DATA_BYTE(line, x, in[x]);
        } else {
            for (int x = 0; x < frame.width; ++x, in += 3)
                SET_DATA_BYTE(line, x, (77 * in[0] + 150 * in[1] + 29 * in[2]) >> 8);
        }
    }
    return pix;
}

void ToFrame(Pix* pix, ImageFrame& out)
{
    out = ImageFrame{};
    out.width = static_cast<int>(pixGetWidth(pix));
    out.height = static_cast<int>(pixGetHeight(pix));
    out.channels = 1;
    out.grayScale = true;
    out.stride = static_cast<std::size_t>(out.width);
    out.pixels.resize(out.stride * static_cast<std::size_t>(out.height));
    const l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < out.height; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        std::uint8_t* row = out.pixels.data() + out.stride * static_cast<std::size_t>(y);
        for (int x = 0; x < out.width; ++x)
            row[x] = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
    }
}

// Where the text is: the box around the ink of `binary` (the page reduced `reduced` times) once
// specks are gone, in the page's pixels; the whole page when there is none.
BoxPtr InkBox(Pix* binary, int reduced, int pageWidth, int pageHeight)
{
    // Two rank reductions keep a pixel where at least 2 of 4 were ink: text lines still solid,
    // single specks of noise gone.
    PixPtr small(pixReduceRankBinaryCascade(binary, 2, 2, 0, 0));
    Box* found = nullptr;
    if (small && pixClipBoxToForeground(small.get(), nullptr, nullptr, &found) == 0 && found) {
        BoxPtr box(found);
        const int f = 4 * reduced;
        l_int32 x = 0, y = 0, w = 0, h = 0;
        boxGetGeometry(box.get(), &x, &y, &w, &h);
        x = std::min(x * f, pageWidth - 1);
        y = std::min(y * f, pageHeight - 1);
        return BoxPtr(boxCreate(x, y, std::max(1, std::min(w * f, pageWidth - x)),
                                std::max(1, std::min(h * f, pageHeight - y))));
    }
    return BoxPtr(boxCreate(0, 0, pageWidth, pageHeight));
}

// The window of `ink` given to orientation detection: its middle, at most
// kOrientationWindowPixels.
BoxPtr OrientationWindow(const Box* ink)
{
    l_int32 x = 0, y = 0, w = 0, h = 0;
    boxGetGeometry(const_cast<Box*>(ink), &x, &y, &w, &h);
    const double most = kOrientationWindowPixels;
    const double shrink = w * static_cast<double>(h) > most ? std::sqrt(most / (w * static_cast<double>(h))) : 1.0;
    const int ww = std::max(1, static_cast<int>(w * shrink));
    const int wh = std::max(1, static_cast<int>(h * shrink));
    return BoxPtr(boxCreate(x + (w - ww) / 2, y + (h - wh) / 2, ww, wh));
}

} // namespace

bool OrientationDataInstalled()
{
    struct stat st;
    const std::string path = TessdataFolder() + "/osd.traineddata";
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

PageStraightener::PageStraightener(bool turn, bool straighten) : m_turn(turn), m_straighten(straighten)
{
    TextRecognizer::SetUpThread();
}

PageStraightener::~PageStraightener() = default;

bool PageStraightener::Init()
{
    m_ready = false;
    if (m_turn && !m_osd) {
        auto osd = std::make_unique<tesseract::TessBaseAPI>();
        const std::string folder = TessdataFolder();
        // The orientation data holds only the older engine's classifier.
        if (osd->Init(folder.c_str(), "osd", tesseract::OEM_TESSERACT_ONLY) != 0) {
            m_error = "the orientation data (package tesseract-ocr-osd) cannot be loaded from " + folder;
            return false;
        }
        osd->SetPageSegMode(tesseract::PSM_OSD_ONLY);
        m_osd = std::move(osd);
    }
    m_ready = true;
    return true;
}

PageCorrection PageStraightener::Find(const ImageFrame& frame, int ppi)
{
    PageCorrection c;
    if (!m_ready || (!m_turn && !m_straighten) || !Usable(frame) ||
        frame.width > TextRecognizer::kMaxSide || frame.height > TextRecognizer::kMaxSide)
        return c;
    PixPtr grey = GreyPix(frame);
    if (!grey)
        return c;
    // Ink at half the resolution on a large page (a 300 dpi scan): enough for the skew finder,
    // a quarter of the work. Smaller pages keep every pixel, for the finder's precision.
    const bool reduce = std::min(frame.width, frame.height) >= kReduceFrom;
    PixPtr half(reduce ? pixScaleAreaMap2(grey.get()) : pixClone(grey.get()));
    PixPtr binary(half ? pixThresholdToBinary(half.get(), kInkThreshold) : nullptr);
    if (!binary)
        return c;

    // A page that is nearly all white or nearly all ink holds no text to tell the orientation
    // by: blank pages, photos, noise. Orientation detection would spend seconds on the specks.
    l_int32 inked = 0;
    pixCountPixels(binary.get(), &inked, nullptr);
    const double inkShare =
        inked / (static_cast<double>(pixGetWidth(binary.get())) * pixGetHeight(binary.get()));
    const bool mayBeText = inkShare >= kMinInkShare && inkShare <= kMaxInkShare;

    if (m_turn && mayBeText) {
        const BoxPtr ink = InkBox(binary.get(), reduce ? 2 : 1, frame.width, frame.height);
        const BoxPtr window = OrientationWindow(ink.get());
        PixPtr crop(pixClipRectangle(grey.get(), window.get(), nullptr));
        for (const char* characters : kOrientationCharacters) {
            if (!crop)
                break;
            int degrees = 0;
            float confidence = 0;
            m_osd->SetVariable("min_characters_to_try", characters);
            m_osd->SetImage(crop.get());
            m_osd->SetSourceResolution(ppi >= 70 ? ppi : 300);
            // False: too few characters to tell, and more will not be found.
            const bool told = m_osd->DetectOrientationScript(&degrees, &confidence, nullptr, nullptr);
            m_osd->Clear();
            if (!told)
                break;
            c.orientationConfidence = confidence;
            // A second look only where the first saw something like text.
            if (confidence < kSecondLookConfidence)
                break;
            if (confidence >= kMinOrientationConfidence) {
                // Tesseract says how far the page's text is turned clockwise; turning it back
                // is the rest of a full turn.
                if (degrees % 90 == 0)
                    c.quarterTurns = ((360 - degrees) / 90) % 4;
                break;
            }
        }
    }

    if (m_straighten) {
        PixPtr turned(c.quarterTurns ? pixRotateOrth(binary.get(), c.quarterTurns) : pixClone(binary.get()));
        l_float32 angle = 0, confidence = 0, endScore = 0;
        if (turned && pixFindSkewSweepAndSearchScore(turned.get(), &angle, &confidence, &endScore, 2, 1,
                                                     0, kSkewSweepRange, kSkewSweepDelta,
                                                     kSkewPrecision) == 0) {
            c.foundSkewDegrees = angle;
            c.skewConfidence = confidence;
            // Leptonica gives the clockwise turn that straightens the lines.
            if (confidence >= kMinSkewConfidence && std::abs(angle) <= kMaxSkewDegrees &&
                std::abs(angle) >= kMinSkewDegrees)
                c.skewDegrees = angle;
        }
    }
    return c;
}

void PageStraightener::TurnBack(PageText& text, int quarterTurns)
{
    const int q = ((quarterTurns % 4) + 4) % 4;
    if (q == 0)
        return;
    // The picture before the turn; points are edges of pixels, so a side of W pixels runs
    // from 0 to W.
    const double w = q % 2 ? text.height : text.width;
    const double h = q % 2 ? text.width : text.height;
    const auto back = [&](double u, double v, double& x, double& y) {
        switch (q) {
        case 1: // (x, y) went to (h - y, x)
            x = v;
            y = h - u;
            break;
        case 2: // to (w - x, h - y)
            x = w - u;
            y = h - v;
            break;
        default: // to (y, w - x)
            x = w - v;
            y = u;
            break;
        }
    };
    const auto box = [&](int& left, int& top, int& right, int& bottom) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        back(left, top, x1, y1);
        back(right, bottom, x2, y2);
        left = static_cast<int>(std::lround(std::min(x1, x2)));
        right = static_cast<int>(std::lround(std::max(x1, x2)));
        top = static_cast<int>(std::lround(std::min(y1, y2)));
        bottom = static_cast<int>(std::lround(std::max(y1, y2)));
    };
    const auto baseline = [&](double& x1, double& y1, double& x2, double& y2) {
        if (x1 == 0 && y1 == 0 && x2 == 0 && y2 == 0)
            return; // not known
        back(x1, y1, x1, y1);
        back(x2, y2, x2, y2);
    };
    for (TextLine& line : text.lines) {
        box(line.left, line.top, line.right, line.bottom);
        baseline(line.baseX1, line.baseY1, line.baseX2, line.baseY2);
        for (RecognisedWord& word : line.words) {
            box(word.left, word.top, word.right, word.bottom);
            baseline(word.baseX1, word.baseY1, word.baseX2, word.baseY2);
        }
    }
    text.width = static_cast<int>(w);
    text.height = static_cast<int>(h);
}

bool PageStraightener::Apply(const ImageFrame& frame, const PageCorrection& correction, ImageFrame& out)
{
    if (!Usable(frame))
        return false;
    PixPtr pix = GreyPix(frame);
    if (pix && correction.quarterTurns % 4 != 0)
        pix.reset(pixRotateOrth(pix.get(), correction.quarterTurns % 4));
    if (pix && correction.skewDegrees != 0)
        // Three shears: exact for these small angles, and several times faster than an area
        // map; the picture is for the recogniser only.
        pix.reset(pixRotate(pix.get(), static_cast<l_float32>(correction.skewDegrees * kPi / 180),
                            L_ROTATE_SHEAR, L_BRING_IN_WHITE, 0, 0));
    if (!pix)
        return false;
    ToFrame(pix.get(), out);
    return true;
}

} // namespace pagrim
