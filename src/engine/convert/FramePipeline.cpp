#include "convert/FramePipeline.h"

#include "image/FrameEncoder.h"
#include "image/ImageFile.h"
#include "ocr/PageStraightener.h"
#include "ocr/TextRecognizer.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace pagrim {

void FramePipeline::RemoveTempFile(const PreparedFrame& frame)
{
    if (!frame.image.path.empty())
        ::unlink(frame.image.path.c_str());
}

FramePipeline::FramePipeline(std::string tempFolder, int workers, int lookahead, ImageEncoding encoding,
                             std::optional<FrameRecognition> recognition)
    : m_tempFolder(std::move(tempFolder)), m_encoding(encoding),
      m_recognition(std::move(recognition)), m_slots(static_cast<std::size_t>(std::max(1, lookahead)))
{
    // Before the workers make their engines.
    if (m_recognition)
        TextRecognizer::SetUpProcess();
    for (int i = 0; i < std::max(1, workers); ++i)
        m_workers.emplace_back([this] { WorkerLoop(); });
}

FramePipeline::~FramePipeline()
{
    Stop();
}

int FramePipeline::DefaultWorkers()
{
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 4u));
}

void FramePipeline::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cancel = true;
    m_changed.notify_all();
    for (auto& t : m_workers)
        if (t.joinable())
            t.join();
}

void FramePipeline::SetRowPath(int row, const std::string& path)
{
    {
        std::lock_guard lock(m_mutex);
        m_rows.emplace(row, Row{path, -1});
    }
    m_changed.notify_all();
}

std::string FramePipeline::TempPath(const Key& key) const
{
    std::string path = m_tempFolder;
    path.append("ATemp").append(std::to_string(key.first));
    if (key.second != 0)
        path.append("_").append(std::to_string(key.second));
    return path.append(".jpg");
}

FramePipeline::Task* FramePipeline::FindTask(const Key& key)
{
    for (Task& t : m_slots)
        if (t.state != TaskState::Free && t.key == key)
            return &t;
    return nullptr;
}

FramePipeline::Task* FramePipeline::FreeSlot()
{
    for (Task& t : m_slots)
        if (t.state == TaskState::Free)
            return &t;
    return nullptr;
}

bool FramePipeline::NextTask(Key& key)
{
    if (!FreeSlot())
        return false;
    // Frames after the last one taken, in the run's order: the rest of a row whose frame count
    // is known, then the next row's first frame.
    for (auto it = m_rows.lower_bound(m_taken.first); it != m_rows.end(); ++it) {
        const auto& [row, info] = *it;
        if (info.frameCount < 0) {
            const Key first{row, 0};
            if (m_taken < first && !FindTask(first)) {
                key = first;
                return true;
            }
            continue; // its frame count is not known yet; later rows may start meanwhile
        }
        for (int f = 1; f < info.frameCount; ++f) {
            const Key k{row, f};
            if (m_taken < k && !FindTask(k)) {
                key = k;
                return true;
            }
        }
    }
    return false;
}

void FramePipeline::WorkerLoop()
{
    ImageFile image; // one per worker: its buffers serve frame after frame
    // The worker's recognition engine, made on this thread with its first frame; it keeps its
    // languages loaded for the frames after.
    std::unique_ptr<TextRecognizer> recognizer;
    bool recognizerReady = false;
    std::unique_ptr<PageStraightener> straightener;
    bool straightenerReady = false;
    Recognise recognise;
    if (m_recognition) {
        recognise = [&](const ImageFrame& frame, PreparedFrame& result) {
            const int ppi = m_recognition->resolution ? m_recognition->resolution(result.image.resolution) : 0;
            PageCorrection correction;
            if (m_recognition->turnUpright || m_recognition->straighten) {
                if (!straightener) {
                    straightener = std::make_unique<PageStraightener>(m_recognition->turnUpright,
                                                                      m_recognition->straighten);
                    straightenerReady = straightener->Init();
                }
                // Without its data (checked before the run) a page stays as it is.
                if (straightenerReady)
                    correction = straightener->Find(frame, ppi);
                result.quarterTurns = correction.quarterTurns;
                result.image.skewDegrees = correction.skewDegrees;
            }
            if (m_recognition->languages.empty())
                return;
            // The text is read from the picture the page shows: upright and straight.
            ImageFrame corrected;
            const bool useCorrected = correction.Any() && PageStraightener::Apply(frame, correction, corrected);
            if (!recognizer) {
                recognizer = std::make_unique<TextRecognizer>();
                recognizerReady = recognizer->Init(m_recognition->languages);
            }
            if (!recognizerReady) {
                result.textFailed = true;
                result.textError = recognizer->Error();
                return;
            }
            auto text = std::make_shared<PageText>();
            switch (recognizer->Recognise(useCorrected ? corrected : frame, ppi, &m_cancel, *text)) {
            case TextRecognizer::Outcome::Done:
                if (!text->lines.empty())
                    result.image.text = std::move(text);
                break;
            case TextRecognizer::Outcome::Failed:
                result.textFailed = true;
                result.textError = recognizer->Error();
                break;
            case TextRecognizer::Outcome::Cancelled:
                result.textFailed = true;
                result.textError = "cancelled";
                break;
            }
        };
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        Key key;
        m_changed.wait(lock, [&] { return m_stopping || NextTask(key); });
        if (m_stopping)
            return;
        Task* slot = FreeSlot();
        slot->state = TaskState::Running;
        slot->key = key;
        // Everything the frame allocates on this thread is freed before the frame is handed
        // over, these two names included.
        const std::string path = m_rows.at(key.first).path;
        const std::string tempPath = TempPath(key);
        lock.unlock();
        PreparedFrame result;
        try {
            result = Prepare(image, path, key.second, tempPath, m_encoding, recognise);
            // A copied frame that did not decode is only left unturned when no text was asked for.
            if (m_recognition && m_recognition->languages.empty())
                result.textFailed = false;
        } catch (...) {
            result = PreparedFrame{}; // memory exhausted or similar: the frame is unreadable
            result.error = "out of memory";
            ::unlink(tempPath.c_str());
            ::unlink((tempPath + ".stream").c_str());
        }
        image.Unload();
        lock.lock();
        slot = FindTask(key);
        if (!(m_taken < key)) {
            // The run went past this frame while it was prepared.
            RemoveTempFile(result);
            *slot = Task{};
            m_changed.notify_all();
            continue;
        }
        slot->result = result;
        slot->state = TaskState::Done;
        if (key.second == 0)
            m_rows.at(key.first).frameCount = result.loaded ? result.frameCount : 0;
        m_changed.notify_all();
    }
}

PreparedFrame FramePipeline::Prepare(ImageFile& image, const std::string& path, int frame,
                                     const std::string& tempPath, ImageEncoding encoding,
                                     const Recognise& recognise)
{
    PreparedFrame result;
    // The lossless mode keeps what the source holds: 16-bit samples, transparency, profile.
    image.SetKeepSource(encoding == ImageEncoding::Lossless);
    image::FrameSource source(image, path, frame, tempPath);
    bool copied = false;
    source.onDecoded = [&](ImageFile& decoded) {
        // A copied stream states its resolution; a decoded frame states its own, which the
        // recogniser is told.
        if (!copied)
            result.image.resolution = decoded.GetResolution();
        if (!recognise)
            return;
        const ImageFrame& pixels = decoded.Frame();
        // The recogniser reads what the page shows: 8 bits, composed over white.
        if (pixels.bitsPerSample != 8 || !pixels.alpha.empty())
            recognise(FlattenedFrame(pixels), result);
        else
            recognise(pixels, result);
    };
    image::EncodedFrame encoded;
    const auto answer = image::EncodeFrame(source, encoding, encoded);
    result.loaded = !source.Unreadable();
    if (!result.loaded) {
        result.error = source.Error();
        return result;
    }
    result.frameCount = std::max(1, source.FrameCount());
    if (answer != image::FrameEncoder::Answer::Stream) {
        result.error = encoded.reason;
        return result;
    }
    result.hasImage = true;
    result.image.resolution = encoded.resolution;
    result.image.path = encoded.temporary ? encoded.stream.path : std::string();
    result.image.stream = std::move(encoded.stream);
    result.image.layers = std::move(encoded.layers);
    result.image.frameWidth = encoded.frameWidth;
    result.image.frameHeight = encoded.frameHeight;
    if (encoding == ImageEncoding::Compact)
        result.notCompact = source.Note();
    if (recognise && !source.Decoded()) {
        // Copied undecoded: decoded for its text (turn, skew) alone.
        copied = true;
        if (!source.Decode()) {
            result.textFailed = true;
            result.textError = source.Error();
        }
    }
    if (result.quarterTurns != 0) {
        // Turned by the placement matrix, as an EXIF orientation is: not a pixel changes.
        result.image.stream.orientation = TurnOrientation(result.image.stream.orientation, result.quarterTurns);
        if (result.quarterTurns % 2 != 0)
            std::swap(result.image.resolution.x, result.image.resolution.y);
    }
    return result;
}

PreparedFrame FramePipeline::Take(int row, int frame)
{
    const Key key{row, frame};
    std::unique_lock lock(m_mutex);
    if (!m_rows.count(row))
        return PreparedFrame{};
    // Frames before this one that the run no longer wants (it skipped them) are dropped, and
    // so are the rows it has left.
    m_taken = std::max(m_taken, Key{row, frame - 1});
    m_rows.erase(m_rows.begin(), m_rows.lower_bound(row));
    for (Task& t : m_slots) {
        if (t.state == TaskState::Done && t.key < key) {
            RemoveTempFile(t.result);
            t = Task{};
        }
    }
    m_changed.notify_all();
    const auto ready = [&] {
        const Task* t = FindTask(key);
        return m_stopping || (t && t->state == TaskState::Done);
    };
    if (m_recognition && m_recognition->cancelRequested) {
        // Recognising a page takes seconds: the run's cancel is looked at while it waits, and
        // reaches the workers within the page.
        for (;;) {
            lock.unlock();
            const bool cancel = m_recognition->cancelRequested();
            lock.lock();
            if (cancel) {
                m_cancel = true;
                PreparedFrame cancelled;
                cancelled.cancelled = true;
                return cancelled;
            }
            if (m_changed.wait_for(lock, std::chrono::milliseconds(50), ready))
                break;
        }
    } else {
        m_changed.wait(lock, ready);
    }
    Task* t = FindTask(key);
    if (!t || t->state != TaskState::Done)
        return PreparedFrame{};
    PreparedFrame result = t->result;
    *t = Task{};
    m_taken = key;
    m_changed.notify_all();
    return result;
}

} // namespace pagrim
