#include "convert/FramePipeline.h"

#include "image/ImageFile.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace pagrim {

namespace {
constexpr int kJpegQuality = 99;

bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
} // namespace

FramePipeline::FramePipeline(std::string tempFolder, int workers, int lookahead)
    : m_tempFolder(std::move(tempFolder)), m_lookahead(std::max(1, lookahead))
{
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
    m_changed.notify_all();
    for (auto& t : m_workers)
        if (t.joinable())
            t.join();
}

void FramePipeline::SetRowPath(int row, const std::string& path)
{
    {
        std::lock_guard lock(m_mutex);
        m_paths.emplace(row, path);
    }
    m_changed.notify_all();
}

bool FramePipeline::NextTask(Key& key)
{
    if (m_inFlight >= m_lookahead)
        return false;
    // Frames after the last one taken, in the run's order: the rest of a row whose frame count
    // is known, then the next row's first frame.
    for (const auto& [row, path] : m_paths) {
        if (row < m_taken.first)
            continue;
        const auto count = m_frameCounts.find(row);
        if (count == m_frameCounts.end()) {
            const Key first{row, 0};
            if (m_taken < first && !m_tasks.count(first)) {
                key = first;
                return true;
            }
            continue; // its frame count is not known yet; later rows may start meanwhile
        }
        for (int f = 1; f < count->second; ++f) {
            const Key k{row, f};
            if (m_taken < k && !m_tasks.count(k)) {
                key = k;
                return true;
            }
        }
    }
    return false;
}

void FramePipeline::WorkerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        Key key;
        m_changed.wait(lock, [&] { return m_stopping || NextTask(key); });
        if (m_stopping)
            return;
        m_tasks[key].state = TaskState::Running;
        ++m_inFlight;
        const std::string path = m_paths.at(key.first);
        lock.unlock();
        PreparedFrame result;
        try {
            result = PrepareTempJpeg(path, key.first, key.second);
        } catch (...) {
            result = PreparedFrame{}; // memory exhausted or similar: the frame is unreadable
        }
        lock.lock();
        if (!(m_taken < key)) {
            // The run went past this frame while it was prepared.
            ::unlink(result.jpegPath.c_str());
            m_tasks.erase(key);
            --m_inFlight;
            m_changed.notify_all();
            continue;
        }
        Task& task = m_tasks[key];
        task.result = result;
        task.state = TaskState::Done;
        if (key.second == 0)
            m_frameCounts[key.first] = result.loaded ? result.frameCount : 0;
        m_changed.notify_all();
    }
}

PreparedFrame FramePipeline::PrepareTempJpeg(const std::string& path, int row, int frame) const
{
    PreparedFrame out;
    out.jpegPath = m_tempFolder + "ATemp" + std::to_string(row);
    if (frame != 0)
        out.jpegPath += "_" + std::to_string(frame);
    out.jpegPath += ".jpg";
    ImageFile image;
    image.SetFrame(frame);
    out.loaded = image.Load(path);
    if (!out.loaded)
        return out;
    out.frameCount = std::max(1, image.GetNumFrames());
    if (!image.IsGrayScale())
        image.IncreaseBpp24();
    image.SaveJpeg(out.jpegPath, kJpegQuality);
    out.hasJpeg = FileExists(out.jpegPath);
    return out;
}

PreparedFrame FramePipeline::Take(int row, int frame)
{
    const Key key{row, frame};
    std::unique_lock lock(m_mutex);
    if (!m_paths.count(row))
        return PreparedFrame{};
    // Frames before this one that the run no longer wants (it skipped them) are dropped.
    m_taken = std::max(m_taken, Key{row, frame - 1});
    for (auto it = m_tasks.begin(); it != m_tasks.end() && it->first < key;) {
        if (it->second.state == TaskState::Done) {
            ::unlink(it->second.result.jpegPath.c_str());
            --m_inFlight;
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
    m_changed.notify_all();
    m_changed.wait(lock, [&] {
        const auto it = m_tasks.find(key);
        return m_stopping || (it != m_tasks.end() && it->second.state == TaskState::Done);
    });
    const auto it = m_tasks.find(key);
    if (it == m_tasks.end() || it->second.state != TaskState::Done)
        return PreparedFrame{};
    PreparedFrame result = it->second.result;
    m_tasks.erase(it);
    --m_inFlight;
    m_taken = key;
    m_changed.notify_all();
    return result;
}

} // namespace pagrim
