#pragma once

// Scans made upright and straight: how far a page is turned (a quarter, half or three quarters
// round) and how far its lines slope, found from its pixels. The page itself is never
// resampled: the PDF writer turns and tilts the image by its placement matrix. Only the text
// recogniser gets the upright, straight picture made here.

#include <memory>
#include <string>

#include "model/PageText.h"

namespace tesseract {
class TessBaseAPI;
}

namespace pagrim {

struct ImageFrame;

// What a page needs to read upright and straight, in the order it is applied.
struct PageCorrection {
    int quarterTurns = 0;   // clockwise quarter turns, 0 to 3
    double skewDegrees = 0; // then a clockwise turn by this angle, at most kMaxSkewDegrees
    // What the finders measured, whether or not it was applied (for the benchmark).
    float orientationConfidence = 0;
    double foundSkewDegrees = 0;
    float skewConfidence = 0;

    bool Any() const { return quarterTurns != 0 || skewDegrees != 0; }
};

// One per thread: a frame pipeline worker makes its own and keeps it for every frame.
class PageStraightener {
public:
    // Tesseract's orientation confidence below which a page stays as it is. Measured on text
    // pages and on blank, noise and photo pages (bench/README.md): text pages scored 4 and more
    // (their lowest 3.4), pages without text stayed under 1.5 or gave no answer at all.
    static constexpr float kMinOrientationConfidence = 2.5f;
    // Larger angles are not taken for skew: a page tilted that far was laid out so on purpose,
    // or the finder was misled.
    static constexpr double kMaxSkewDegrees = 10;
    // Smaller angles are left alone: the finder's own precision (it finds up to 0.07 degree on
    // straight pages), as Leptonica's own deskewing does.
    static constexpr double kMinSkewDegrees = 0.1;
    // The skew finder's confidence below which no skew is taken (Leptonica's own default).
    static constexpr float kMinSkewConfidence = 3.0f;

    // `turn`: find the quarter turns (Tesseract's orientation detection, its "osd" data);
    // `straighten`: find the skew.
    PageStraightener(bool turn, bool straighten);
    ~PageStraightener();
    PageStraightener(const PageStraightener&) = delete;
    PageStraightener& operator=(const PageStraightener&) = delete;

    // Loads the orientation data when turning is asked for. False when it cannot; Error() says
    // why.
    bool Init();
    const std::string& Error() const { return m_error; }

    // The correction of an 8-bit grey or RGB frame scanned at `ppi` pixels per inch (0: not
    // known). A page whose orientation or skew is not found with confidence keeps that part as
    // it is.
    PageCorrection Find(const ImageFrame& frame, int ppi);

    // The frame as the page shows it once corrected: grey, turned (width and height exchanged
    // for an odd number of quarter turns), then turned by the skew about its centre within the
    // same size, the corners brought in white. False when the frame has no pixels.
    static bool Apply(const ImageFrame& frame, const PageCorrection& correction, ImageFrame& out);

    // Text found on a picture that was turned `quarterTurns` clockwise, placed back onto the
    // picture as it was before that turn: boxes, baselines and the page size turned back (lines
    // of an upright page then run up or down the page as it lies).
    static void TurnBack(PageText& text, int quarterTurns);

private:
    bool m_turn;
    bool m_straighten;
    std::unique_ptr<tesseract::TessBaseAPI> m_osd;
    bool m_ready = false;
    std::string m_error;
};

// Tesseract's orientation data ("osd.traineddata") is in TessdataFolder().
bool OrientationDataInstalled();

} // namespace pagrim
