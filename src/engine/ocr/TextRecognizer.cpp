#include "ocr/TextRecognizer.h"

#include "image/ImageFile.h"
#include "ocr/OcrLanguages.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

// libgomp's per-thread control; declared here so the engine needs no OpenMP compiler flags.
extern "C" void omp_set_max_active_levels(int levels);

namespace pagrim {

namespace {

std::once_flag g_setUp;
bool g_userThreadLimit = false; // written once, under g_setUp, before any engine exists

bool CancelRequested(void* flag, int /*words*/)
{
    return flag && static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
}

std::string TakeText(char* text)
{
    std::string result = text ? text : "";
    delete[] text;
    return result;
}

} // namespace

void TextRecognizer::SetUpProcess()
{
    std::call_once(g_setUp, [] {
        // Setting OMP_THREAD_LIMIT now would change nothing (libgomp read the environment when
        // it was loaded) and setenv is not safe beside the window's threads; a limit the user
        // set is left to rule instead of ours.
        const char* limit = std::getenv("OMP_THREAD_LIMIT");
        g_userThreadLimit = limit && *limit;
        // A global parameter of the library: set before any engine works.
        tesseract::TessBaseAPI quiet;
        quiet.SetVariable("debug_file", "/dev/null");
    });
}

void TextRecognizer::SetUpThread()
{
    SetUpProcess();
    // No active parallel level makes every OpenMP region started on this thread run on the
    // thread alone: each worker's engine uses one core, as OMP_THREAD_LIMIT=1 would.
    if (!g_userThreadLimit)
        omp_set_max_active_levels(0);
}

TextRecognizer::TextRecognizer()
{
    SetUpThread();
    m_api = std::make_unique<tesseract::TessBaseAPI>();
}

TextRecognizer::~TextRecognizer() = default;

bool TextRecognizer::Init(const std::string& languages)
{
    m_ready = false;
    const std::string folder = TessdataFolder();
    if (m_api->Init(folder.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0) {
        m_error = "the text recognition data \"" + languages + "\" cannot be loaded from " + folder;
        return false;
    }
    m_api->SetPageSegMode(tesseract::PSM_AUTO);
    m_ready = true;
    return true;
}

TextRecognizer::Outcome TextRecognizer::Recognise(const ImageFrame& frame, int ppi,
                                                  const std::atomic<bool>* cancel, PageText& text)
{
    text = PageText{};
    if (!m_ready) {
        m_error = m_error.empty() ? "text recognition is not ready" : m_error;
        return Outcome::Failed;
    }
    if (frame.width <= 0 || frame.height <= 0 || (frame.channels != 1 && frame.channels != 3) ||
        frame.pixels.size() < frame.stride * static_cast<std::size_t>(frame.height)) {
        m_error = "the image has no pixels to read text from";
        return Outcome::Failed;
    }
    if (frame.width > kMaxSide || frame.height > kMaxSide) {
        m_error = "the image is too large to read text from (at most " +
                  std::to_string(kMaxSide) + " pixels a side)";
        return Outcome::Failed;
    }
    m_api->SetImage(frame.pixels.data(), frame.width, frame.height, frame.channels,
                    static_cast<int>(frame.stride));
    // Below 70 Tesseract estimates the resolution from the text it finds.
    if (ppi >= 70)
        m_api->SetSourceResolution(ppi);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &CancelRequested;
    monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
    const int rc = m_api->Recognize(&monitor);
    if (cancel && cancel->load()) {
        m_api->Clear();
        return Outcome::Cancelled;
    }
    if (rc != 0) {
        m_api->Clear();
        m_error = "text recognition failed";
        return Outcome::Failed;
    }

    text.width = frame.width;
    text.height = frame.height;
    std::unique_ptr<tesseract::ResultIterator> it(m_api->GetIterator());
    if (it) {
        using tesseract::RIL_TEXTLINE;
        using tesseract::RIL_WORD;
        TextLine* line = nullptr;
        do {
            if (it->Empty(RIL_WORD))
                continue;
            if (!line || it->IsAtBeginningOf(RIL_TEXTLINE)) {
                text.lines.emplace_back();
                line = &text.lines.back();
                it->BoundingBox(RIL_TEXTLINE, &line->left, &line->top, &line->right, &line->bottom);
                // Tesseract gives the baseline from the line's start to its end in reading
                // order, rotated back into the image: vertical where the text runs down the page.
                int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                if (it->Baseline(RIL_TEXTLINE, &x1, &y1, &x2, &y2) && (x2 != x1 || y2 != y1)) {
                    line->baseX1 = x1;
                    line->baseY1 = y1;
                    line->baseX2 = x2;
                    line->baseY2 = y2;
                } else {
                    line->baseX1 = line->left;
                    line->baseX2 = line->right;
                    line->baseY1 = line->baseY2 = line->bottom;
                }
                // The height of the line's letters, measured across its own baseline (the box
                // around a sloping line is taller than its letters).
                float rowHeight = 0, descenders = 0, ascenders = 0;
                it->RowAttributes(&rowHeight, &descenders, &ascenders);
                line->height = std::isfinite(rowHeight) && rowHeight > 0 ? rowHeight : 0;
            }
            RecognisedWord word;
            word.text = TakeText(it->GetUTF8Text(RIL_WORD));
            // Tesseract's words hold no blanks; any that slip in would split the word for readers.
            std::erase_if(word.text, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; });
            it->BoundingBox(RIL_WORD, &word.left, &word.top, &word.right, &word.bottom);
            int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            if (it->Baseline(RIL_WORD, &x1, &y1, &x2, &y2) && (x2 != x1 || y2 != y1)) {
                word.baseX1 = x1;
                word.baseY1 = y1;
                word.baseX2 = x2;
                word.baseY2 = y2;
            }
            if (!word.text.empty() && word.right > word.left && word.bottom > word.top)
                line->words.push_back(std::move(word));
        } while (it->Next(RIL_WORD));
    }
    std::erase_if(text.lines, [](const TextLine& l) { return l.words.empty(); });
    m_api->Clear();
    return Outcome::Done;
}

} // namespace pagrim
