#pragma once

// The text recognised on one image frame, as plain data: what the PDF writer lays over the page.
// Coordinates are pixels of the frame as the page shows it (upright), origin at the top-left
// corner, right and bottom edges exclusive.

#include <string>
#include <vector>

namespace pagrim {

struct RecognisedWord {
    std::string text; // UTF-8, without blanks
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// One line of text, its words in reading order.
struct TextLine {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    // The baseline through two points; it may slope on a skewed scan.
    double baseX1 = 0;
    double baseY1 = 0;
    double baseX2 = 0;
    double baseY2 = 0;
    std::vector<RecognisedWord> words;
};

struct PageText {
    int width = 0;  // the frame the lines were found on, in pixels
    int height = 0;
    std::vector<TextLine> lines; // in reading order
};

} // namespace pagrim
