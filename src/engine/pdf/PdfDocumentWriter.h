#pragma once

#include "convert/ConvertSettings.h"
#include "convert/PageLayout.h"

#include <memory>
#include <optional>
#include <string>

namespace pagrim {

class Clock;

// One output PDF, written in streamed mode: each page's image and content streams go to the file
// as the page is made; its dictionary and its outline item stay, as their text, until Close (with
// PoDoFo's bookkeeping, under 2 KB a page), so memory hardly grows with the page count.
// Every failure throws EngineError; after a failure the writer is finished and the caller
// removes the partial file. PoDoFo stays behind this class.
class PdfDocumentWriter {
public:
    explicit PdfDocumentWriter(const Clock& clock);
    ~PdfDocumentWriter();
    PdfDocumentWriter(const PdfDocumentWriter&) = delete;
    PdfDocumentWriter& operator=(const PdfDocumentWriter&) = delete;

    // Creates (or truncates) the file at `path`. With bookmarks the catalog gets an outline root.
    void Open(const std::string& path, bool withBookmarks);

    // One page showing the JPEG at `jpegPath` byte for byte. The page box is `namedPageBox` when
    // given, else the image's pixel size plus margins. Returns the new page's index (from 0).
    int AddImagePage(const std::string& jpegPath, const ConvertSettings& settings,
                     const ConvertRunState& runState, const std::optional<PageBox>& namedPageBox);

    // A first-level outline item after all earlier ones, titled `fileName` for frame 0 and
    // "fileName(frame)" later, showing page `pageIndex` fitted whole.
    void AddBookmark(const std::string& fileName, int frameIndex, int pageIndex);

    void WriteInformation(const ConvertSettings& settings);

    // Finishes the file: remaining objects, cross-reference table, trailer.
    void Close();

    // Pages added so far.
    int PageCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pagrim
