#pragma once

// Reads produced PDFs through independent tools (qpdf, poppler), never through the library that
// wrote them.

#include <map>
#include <string>
#include <vector>

namespace pagrim::test {

// qpdf --check succeeds.
bool QpdfCheck(const std::string& pdf, std::string* report = nullptr);

// pdfinfo's "Key: value" lines (Title, Producer, Pages, PDF version, ...).
std::map<std::string, std::string> PdfInfo(const std::string& pdf, const std::string& extra = "");

int PageCount(const std::string& pdf);

// Outline titles, first level, in order (qpdf --json).
std::vector<std::string> OutlineTitles(const std::string& pdf);

// The page (from 1) each first-level outline item shows, in order; 0 where qpdf finds none.
std::vector<int> OutlinePages(const std::string& pdf);

struct ImageRow {
    int page = 0;
    int width = 0;
    int height = 0;
    std::string color; // "rgb", "gray", "cmyk", "icc", "index"
    std::string encoding; // "jpeg"
    std::string type = "image"; // "image", "smask"
    int bpc = 0;
};
std::vector<ImageRow> Images(const std::string& pdf);

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// MediaBox of each page (pdfinfo -box).
std::vector<Box> MediaBoxes(const std::string& pdf);

// The file uncompressed and without object streams (qpdf --qdf), for looking at raw objects.
std::string QdfText(const std::string& pdf);

} // namespace pagrim::test
