#include "convert/FramePipeline.h"

#include "image/ImageFile.h"
#include "image/JpegCopy.h"
#include "image/LosslessEncoder.h"
#include "image/PngCopy.h"
#include "image/TiffG4Copy.h"
#include "ocr/TextRecognizer.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace pagrim {

namespace {
constexpr int kJpegQuality = 99;
// The longest side a baseline JPEG can have.
constexpr int kJpegMaxSide = 65500;

bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
} // namespace

namespace {
// A copied stream's stated resolution, turned with the image as the page shows it.
Resolution UprightResolution(const ImageStream& stream)
{
    Resolution r = stream.resolution;
    if (stream.orientation >= 5)
        std::swap(r.x, r.y);
    return r;
}
} // namespace

// The frame's pixels through the lossless encoder, beside `jpegPath`.
static void WriteLossless(ImageFile& image, const std::string& jpegPath, PreparedFrame& result)
{
    ImageStream stream;
    const std::string streamPath = jpegPath + ".stream";
    std::string error;
    if (image::WriteLosslessStream(image.Frame(), streamPath, stream, error)) {
        result.image.path = streamPath;
        result.image.stream = std::move(stream);
        result.hasImage = true;
    } else {
        result.error = error.empty() ? "the image could not be encoded" : error;
    }
}

void FramePipeline::RemoveTempFile(const PreparedFrame& frame)
{
    if (!frame.image.path.empty())
        ::unlink(frame.image.path.c_str());
}

FramePipeline::FramePipeline(std::string tempFolder, int workers, int lookahead, bool lossless,
                             std::optional<FrameRecognition> recognition)
    : m_tempFolder(std::move(tempFolder)), m_lossless(lossless),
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

std::string FramePipeline::TempJpegPath(const Key& key) const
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
    Recognise recognise;
    if (m_recognition) {
        recognise = [&](const ImageFrame& frame, PreparedFrame& result) {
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
            const int ppi = m_recognition->resolution ? m_recognition->resolution(result.image.resolution) : 0;
            switch (recognizer->Recognise(frame, ppi, &m_cancel, *text)) {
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
        const std::string jpegPath = TempJpegPath(key);
        lock.unlock();
        PreparedFrame result;
        try {
            result = m_lossless ? PrepareLossless(image, path, key.second, jpegPath, recognise)
                                : PrepareTempJpeg(image, path, key.second, jpegPath, recognise);
        } catch (...) {
            result = PreparedFrame{}; // memory exhausted or similar: the frame is unreadable
            result.error = "out of memory";
            ::unlink(jpegPath.c_str());
            ::unlink((jpegPath + ".stream").c_str());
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

PreparedFrame FramePipeline::PrepareTempJpeg(ImageFile& image, const std::string& path, int frame,
                                             const std::string& jpegPath, const Recognise& recognise)
{
    PreparedFrame result;
    image.SetFrame(frame);
    result.loaded = image.Load(path);
    if (!result.loaded) {
        result.error = image.LastError();
        return result;
    }
    result.frameCount = std::max(1, image.GetNumFrames());
    result.image.resolution = image.GetResolution();
    // Before the frame is raised to colour: a grey or bilevel page is read at a third the cost.
    if (recognise)
        recognise(image.Frame(), result);
    if (!image.IsGrayScale())
        image.IncreaseBpp24();
    if (image.Width() > kJpegMaxSide || image.Height() > kJpegMaxSide) {
        // The lossless mode's encoder: a page the JPEG cannot hold keeps every pixel instead.
        WriteLossless(image, jpegPath, result);
    } else {
        result.image.path = jpegPath;
        result.hasImage = image.SaveJpeg(jpegPath, kJpegQuality) && FileExists(jpegPath);
    }
    if (!result.hasImage)
        result.error = image.LastError().empty() ? "the image could not be encoded"
                                                 : image.LastError();
    return result;
}

void FramePipeline::RecogniseCopied(ImageFile& image, const std::string& path, int frame,
                                    PreparedFrame& result, const Recognise& recognise)
{
    if (!recognise)
        return;
    image.SetFrame(frame);
    if (image.Load(path)) {
        recognise(image.Frame(), result);
    } else {
        result.textFailed = true;
        result.textError = image.LastError().empty() ? "the image cannot be decoded for its text"
                                                     : image.LastError();
    }
    image.Unload();
}

PreparedFrame FramePipeline::PrepareLossless(ImageFile& image, const std::string& path, int frame,
                                             const std::string& jpegPath, const Recognise& recognise)
{
    PreparedFrame result;
    if (frame == 0) {
        ImageStream copy;
        const image::JpegCopy verdict = image::ReadJpegForCopy(path, DecodeLimits{}, copy);
        if (verdict == image::JpegCopy::Copy) {
            // Its header alone says nothing of its scans: a partial download or damaged data
            // would become a page with a grey or blank band. The decoder's verdict stands.
            image.SetFrame(0);
            if (!image.CheckDecodes(path)) {
                result.error = image.LastError();
                return result;
            }
            result.loaded = true;
            result.frameCount = 1;
            result.hasImage = true;
            // The stream is the source file: image.path stays empty, so nothing deletes it.
            result.image.resolution = UprightResolution(copy);
            result.image.stream = std::move(copy);
            RecogniseCopied(image, path, 0, result, recognise);
            return result;
        }
    }
    if (frame == 0) {
        ImageStream data;
        if (image::ReadPngForCopy(path, DecodeLimits{}, jpegPath + ".stream", data) == image::PngCopy::Copy) {
            // The file's image data, checked and copied beside the temporary JPEG's name.
            result.loaded = true;
            result.frameCount = 1;
            result.hasImage = true;
            result.image.path = data.path;
            result.image.resolution = data.resolution;
            result.image.stream = std::move(data);
            RecogniseCopied(image, path, 0, result, recognise);
            return result;
        }
    }
    ImageStream strip;
    int frames = 1;
    if (image::ReadTiffG4ForCopy(path, frame, DecodeLimits{}, strip, frames)) {
        // A Group 4 page of one strip: that strip of the source file is the stream.
        result.loaded = true;
        result.frameCount = frames; // read for frame 0, the only one whose count is used
        result.hasImage = true;
        result.image.resolution = UprightResolution(strip);
        result.image.stream = std::move(strip);
        RecogniseCopied(image, path, frame, result, recognise);
        return result;
    }
    image.SetFrame(frame);
    result.loaded = image.Load(path);
    if (!result.loaded) {
        result.error = image.LastError();
        return result;
    }
    result.frameCount = std::max(1, image.GetNumFrames());
    result.image.resolution = image.GetResolution();
    if (recognise)
        recognise(image.Frame(), result);
    WriteLossless(image, jpegPath, result);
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
