#pragma once

// The text recognised on one image frame, as plain data: what the PDF writer lays over the page.
// Coordinates are pixels of the frame as the page shows it, origin at the top-left corner, right
// and bottom edges exclusive: upright, and on a straightened page straight (the picture turned
// by the page's skew about its middle, in a box of the same size).

#include <string>
#include <vector>

namespace pagrim {

struct RecognisedWord {
    std::string text; // UTF-8, without blanks
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    // Where the word starts and ends on its line's baseline, in reading order; both 0 when not
    // known (the box is taken then).
    double baseX1 = 0;
    double baseY1 = 0;
    double baseX2 = 0;
    double baseY2 = 0;
};

// One line of text, its words in reading order.
struct TextLine {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    // The baseline through two points, from the first to the last word: it slopes on a skewed
    // scan, and runs down or up the frame when the text does.
    double baseX1 = 0;
    double baseY1 = 0;
    double baseX2 = 0;
    double baseY2 = 0;
    // Pixels from the line's lowest descender to its highest ascender, across the baseline
    // (0: not known).
    double height = 0;
    std::vector<RecognisedWord> words;
};

struct PageText {
    int width = 0;  // the frame the lines were found on, in pixels
    int height = 0;
    std::vector<TextLine> lines; // in reading order
};

} // namespace pagrim
