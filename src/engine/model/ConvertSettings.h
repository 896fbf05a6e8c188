#pragma once

#include <string>

namespace pagrim {

// Item indexes of the scale choice.
enum class ScaleMode : int { FitToPage = 0, Unscaled = 1, ByFactor = 2 };

// Item indexes of the output-type choice.
enum class OutputType : int { MergeIntoOne = 0, OnePerImage = 1 };

// Item indexes of the image-encoding choice: every frame re-encoded as a quality 99 JPEG, kept
// as the source holds it (a JPEG copied, bilevel frames as CCITT Group 4, the rest Flate), or
// made compact (a document scan split into a full-resolution 1-bit text layer over a
// low-resolution background, a photograph as a JPEG of moderate quality).
enum class ImageEncoding : int { Jpeg99 = 0, Lossless = 1, Compact = 2 };
// How the page takes its size from the image when no named size is chosen (pageSizeIndex 0).
enum class ImagePageSize : int {
    Pixels = 0,     // "Use image size": one page unit per pixel; millimetres count at `dpi`
    Resolution = 1, // "Use image size and resolution": the image's physical size, in points
};

// Every parameter of a conversion. A plain record: nothing here validates or clamps; the run
// refuses settings that leave no room before it touches a file. Texts are UTF-8.
struct ConvertSettings {
    std::string title;
    std::string subject;
    std::string author;
    std::string keywords;
    std::string creator;
    std::string ownerPassword;
    std::string userPassword;
    int allowPrint = 0;
    int allowCopy = 0;
    int allowModify = 0;
    int encrypt = 0;       // 1: every output is encrypted
    int encryptLevel = 1;  // 0: RC4 40-bit, 1: RC4 128-bit, 2: AES 128-bit, 3: AES 256-bit
    double marginTopMm = 0;
    double marginBottomMm = 0;
    double marginLeftMm = 0;
    double marginRightMm = 0;
    double dpi = 72;       // image pixels per inch of page; page units = mm * dpi / 25.4
    std::string footerText;
    std::string headerText;
    std::string watermarkText;
    int headerAlign = 0;   // 0 left, 1 center, 2 right
    int footerAlign = 0;
    int watermarkPosition = 0; // 3 x 3 grid cell, row by row from the top-left
    double watermarkSizeMm = 4;
    int scaleMode = 0;     // a ScaleMode value
    int landscape = 0;
    std::string outputPath; // merge: the PDF file; per image: the folder, ending in "/"
    double scaleValue = 1.0;
    int pageSizeIndex = 0;  // 0 "Use image size", 1.. catalogue entries in order
    std::string pageSizeLabel;
    int outputType = 0;     // an OutputType value
    int imageEncoding = 0;  // an ImageEncoding value
    int imagePageSize = 0;  // an ImagePageSize value; read only when pageSizeIndex is 0
    int ocr = 0;            // 1: the text of every page is recognised and laid invisibly over it
    std::string ocrLanguages = "eng"; // Tesseract language codes joined by "+", e.g. "eng+deu"
    int rotatePages = 0;    // 1: scans turned a quarter, half or three quarters round are shown upright
    int deskew = 0;         // 1: scans tilted up to 10 degrees are shown straight
};

// The image encoding the settings ask for; an unknown value is the default.
inline ImageEncoding EncodingOf(const ConvertSettings& settings)
{
    switch (settings.imageEncoding) {
    case static_cast<int>(ImageEncoding::Lossless):
        return ImageEncoding::Lossless;
    case static_cast<int>(ImageEncoding::Compact):
        return ImageEncoding::Compact;
    default:
        return ImageEncoding::Jpeg99;
    }
}

} // namespace pagrim
