#pragma once

#include "model/ConvertSettings.h"
#include "model/PageImage.h"
#include "model/PageLayout.h"
#include "pdf/StampFields.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pagrim {

// Why a run with page text stops before it writes anything on a machine without the font.
inline constexpr const char* kStampFontMissing =
    "The page text needs the font Arial or Liberation Sans, which is not installed. "
    "Install the package fonts-liberation, or clear the header, footer and watermark.";

class Clock;

// One output PDF, written in streamed mode: each page's image and content streams go to the file
// as the page is made; its dictionary and its outline item stay, as their text, until Close (with
// PoDoFo's bookkeeping, under 2 KB a page), so memory hardly grows with the page count.
// The file is an OutputFile: a new file beside the final one that takes its place at Close, or
// a scratch file. Every failure, every failed write included, throws EngineError with the
// system's reason; a writer dropped before Close removes what it wrote, and a file that had the
// final name stays as it was. PoDoFo stays behind this class.
class PdfDocumentWriter {
public:
    explicit PdfDocumentWriter(const Clock& clock);
    ~PdfDocumentWriter();
    PdfDocumentWriter(const PdfDocumentWriter&) = delete;
    PdfDocumentWriter& operator=(const PdfDocumentWriter&) = delete;

    // Starts the file that will be `path`. With bookmarks the catalog gets an outline root.
    // `scratch`: `path` is a new file in a private folder, written in place and not synced.
    void Open(const std::string& path, bool withBookmarks, bool scratch = false);

    // Why PDF/A-2 cannot hold a page of `box` (under 3 units a side, or so long and narrow that
    // /UserUnit cannot bring it within 14400 without the short side dropping under 3); empty
    // when it can. Larger pages are written with /UserUnit.
    static std::string ArchivalPageProblem(const PageBox& box);

    // Stamps need a font; false when no acceptable one is installed (see kStampFontMissing).
    static bool StampFontAvailable();

    // One page showing `image`'s stream as it stands (see PageImage), turned upright by the
    // placement matrix when the stream says so, with the page's stamps and its invisible text.
    // The page box is `namedPageBox` when given, else the image's size (in pixels or by its
    // stated resolution, as the settings say) plus margins. Returns the new page's index (from 0).
    int AddImagePage(const PageImage& image, const ConvertSettings& settings,
                     const StampContext& stamp, const std::optional<PageBox>& namedPageBox);

    // A first-level outline item after all earlier ones, titled `fileName` for frame 0 and
    // "fileName(frame)" later, showing page `pageIndex` fitted whole.
    void AddBookmark(const std::string& fileName, int frameIndex, int pageIndex);

    void WriteInformation(const ConvertSettings& settings);

    // Finishes the file (remaining objects, cross-reference table, trailer) and puts it in place
    // under its name. `replace`: a file that has that name may be replaced; otherwise one that
    // appeared there while this one was written is kept and Close fails. `cancelled` is asked
    // just before the file takes its name (see OutputFile::Commit).
    void Close(bool replace = true, const std::function<bool()>& cancelled = {});

    // Pages added so far.
    int PageCount() const;

private:
    struct Impl;
    static void FinishDocumentParts(Impl& d);
    std::unique_ptr<Impl> m_impl;
};

} // namespace pagrim
