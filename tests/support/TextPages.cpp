/*
 * Builds one-page PDFs of known text byte by byte, and reads PDFs back through poppler's command
 * line tools as grey pixels, a PNG file, words with boxes or plain text. The readers quote paths
 * and passwords into a shell command, run it and, except for the PNG, parse what it prints. Both
 * renderers throw when the tool fails, while the text readers return whatever came out. Turning a
 * page for an EXIF orientation and comparing two boxes work in memory on those results.
 */
#include "support/TextPages.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace pagrim::test {

namespace {

// PDF numbers may not have an exponent, so plain fixed notation with two decimals is used: 1.4 ×
// 14 becomes "19.60".
std::string Fixed(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    std::string s = buffer;
    std::replace(s.begin(), s.end(), ',', '.'); // whatever the test's locale
    return s;
}

// The leading space lets the result be appended straight to a command; an empty password gives no
// option at all.
std::string PasswordOption(const std::string& password)
{
    return password.empty() ? std::string() : " -upw " + Quote(password);
}

std::string Unescape(std::string s)
{
    const std::pair<const char*, const char*> entities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
    for (const auto& [from, to] : entities)
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
            s.replace(at, std::string(from).size(), to);
    return s;
}

// Finds name=" in the tag and reads the number behind it; strtod stops at the closing quote. The 2
// steps over the equals sign and the opening quote. A missing attribute gives 0.
double Attribute(const std::string& tag, const std::string& name)
{
    const auto at = tag.find(name + "=\"");
    if (at == std::string::npos)
        return 0;
    return std::strtod(tag.c_str() + at + name.size() + 2, nullptr);
}

} // namespace

void WriteTextPdf(const std::string& path, const std::vector<std::string>& lines, double widthPt,
                  double heightPt, double sizePt)
{
    // With the default size the text starts at (54, 144 - 21) = (54, 123), measured from the
    // bottom left, and T* goes down by the leading TL, 19.60 points.
    std::string content = "BT /F1 " + Fixed(sizePt) + " Tf " + Fixed(1.4 * sizePt) + " TL 54 " +
                          Fixed(heightPt - 1.5 * sizePt) + " Td\n";
    // A line goes in as a PDF literal string as it stands, so it must hold no backslash and no
    // unpaired parenthesis.
    for (const std::string& line : lines)
        content += "(" + line + ") Tj T*\n";
    content += "ET\n";
    // The position in this list is the object's number less one, and references such as "5 0 R"
    // rely on it: a new object goes at the end, or the references change too.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Fixed(widthPt) + " " + Fixed(heightPt) +
            "] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so that it points at the object's number.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Five objects make six entries, as entry 0 heads the list of free objects.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        // A cross-reference entry is exactly 20 bytes, the space before the newline included.
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    WriteFile(path, pdf);
}

// Without an output name pdftoppm writes the image to standard output, here a binary PGM. Error
// messages are sent away so that they cannot mix with the pixels.
GreyPage RenderGrey(const std::string& pdf, int dpi, const std::string& password)
{
    const CommandResult r = RunCommand("(pdftoppm -f 1 -l 1 -singlefile -gray -r " +
                                       std::to_string(dpi) + PasswordOption(password) + " " +
                                       Quote(pdf) + " 2>/dev/null)");
    GreyPage page;
    std::istringstream in(r.out);
    std::string magic;
    int maxval = 0;
    in >> magic >> page.width >> page.height >> maxval;
    // Exactly one whitespace byte ends the header. Skipping more would swallow pixels that happen
    // to have the value of a space.
    in.get();
    // Checked before the pixels are allocated, so the size from a failed run is not used.
    if (r.exitCode != 0 || magic != "P5" || maxval != 255)
        throw std::runtime_error("pdftoppm cannot render " + pdf);
    page.pixels.resize(static_cast<std::size_t>(page.width) * page.height);
    in.read(reinterpret_cast<char*>(page.pixels.data()), static_cast<std::streamsize>(page.pixels.size()));
    return page;
}

void RenderPng(const std::string& pdf, int dpi, const std::string& pngPath)
{
    // pdftoppm adds ".png" itself, so "a/page.png" is passed as "a/page".
    std::string root = pngPath;
    if (root.size() > 4 && root.compare(root.size() - 4, 4, ".png") == 0)
        root.resize(root.size() - 4);
    const CommandResult r = RunCommand("pdftoppm -f 1 -l 1 -singlefile -gray -png -r " +
                                       std::to_string(dpi) + " " + Quote(pdf) + " " + Quote(root));
    if (r.exitCode != 0)
        throw std::runtime_error("pdftoppm cannot render " + pdf);
}

// Goes over the stored pixels and fetches the upright pixel for each. For orientation 6 a page 4
// wide and 2 high is stored 2 wide and 4 high, and its first pixel is the page's top right one,
// (3, 0). Besides 1, only 3, 6 and 8 have a mapping here.
GreyPage StoreForOrientation(const GreyPage& page, int orientation)
{
    if (orientation == 1)
        return page;
    GreyPage stored;
    const bool swap = orientation >= 5;
    stored.width = swap ? page.height : page.width;
    stored.height = swap ? page.width : page.height;
    stored.pixels.resize(page.pixels.size());
    // Stored pixel (sx, sy) is upright pixel (ux, uy).
    for (int sy = 0; sy < stored.height; ++sy) {
        for (int sx = 0; sx < stored.width; ++sx) {
            int ux = sx;
            int uy = sy;
            switch (orientation) {
            case 3: ux = page.width - 1 - sx; uy = page.height - 1 - sy; break;
            case 6: ux = page.width - 1 - sy; uy = sx; break;  // upright = stored turned right
            case 8: ux = sy; uy = page.height - 1 - sx; break; // upright = stored turned left
            default: break;
            }
            stored.pixels[static_cast<std::size_t>(sy) * stored.width + sx] =
                page.pixels[static_cast<std::size_t>(uy) * page.width + ux];
        }
    }
    return stored;
}

// Output without word tags gives an empty list, and a tag cut short ends the search with the words
// found so far.
std::vector<WordBox> Words(const std::string& pdf, const std::string& password)
{
    const CommandResult r = RunCommand("(pdftotext -bbox" + PasswordOption(password) + " " +
                                       Quote(pdf) + " - 2>/dev/null)");
    std::vector<WordBox> words;
    std::size_t at = 0;
    while ((at = r.out.find("<word ", at)) != std::string::npos) {
        const auto close = r.out.find('>', at);
        const auto end = r.out.find("</word>", close);
        if (close == std::string::npos || end == std::string::npos)
            break;
        const std::string tag = r.out.substr(at, close - at);
        WordBox w;
        w.text = Unescape(r.out.substr(close + 1, end - close - 1));
        w.x0 = Attribute(tag, "xMin");
        w.y0 = Attribute(tag, "yMin");
        w.x1 = Attribute(tag, "xMax");
        w.y1 = Attribute(tag, "yMax");
        words.push_back(w);
        // Goes on from the closing tag, which the search for "<word " cannot match.
        at = end;
    }
    return words;
}

std::string PdfText(const std::string& pdf, const std::string& password)
{
    return RunCommand("(pdftotext" + PasswordOption(password) + " " + Quote(pdf) + " - 2>/dev/null)").out;
}

// Overlap divided by union: 1 for equal boxes, 0 for boxes that are apart or only touch. Two 10 ×
// 10 boxes shifted by 5 share 50 of 150, so 0.33.
double Iou(const WordBox& a, const WordBox& b)
{
    const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    // Also needed because two negative sides would multiply to a positive area.
    if (w <= 0 || h <= 0)
        return 0;
    const double inter = w * h;
    const double areaA = (a.x1 - a.x0) * (a.y1 - a.y0);
    const double areaB = (b.x1 - b.x0) * (b.y1 - b.y0);
    return inter / (areaA + areaB - inter);
}

} // namespace pagrim::test
