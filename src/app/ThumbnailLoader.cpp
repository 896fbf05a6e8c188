/*
 * Makes small pictures of files in the background, caches them with the file's size and
 * modification time, and announces them in batches. Request() queues a path, a worker decodes it
 * and adds the result to m_done, and HandOver() moves the results into the cache and emits ready.
 * A path stays in m_queued from its request until HandOver(), which keeps it from being queued
 * twice. m_mutex guards the queue and the results but not m_cache, so Find() and Request() belong
 * on the loader's thread, where HandOver() runs.
 */
#include "ThumbnailLoader.h"

#include "PreviewLoader.h"

#include "image/PreviewImage.h"

#include <QFile>
#include <QMetaObject>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// A frame decoded whole for a thumbnail may be as large as a page scanned at 600 dpi (A4:
// 35 megapixels); anything larger is only counted. JPEGs are reduced while they decode and
// take the usual limits.
pagrim::DecodeLimits WholeLimits()
{
    pagrim::DecodeLimits limits;
    limits.maxPixelsPerFrame = 36'000'000;
    // At three bytes a pixel, 36 million pixels take 108 million bytes, which fits in these
    // 134,217,728.
    limits.maxDecodedBytes = 128ull << 20;
    limits.maxComposedPixels = 36'000'000;
    return limits;
}

} // namespace

ThumbnailLoader::ThumbnailLoader(int side, QObject* parent) : ThumbnailLoader(side, WholeLimits(), parent) {}

ThumbnailLoader::ThumbnailLoader(int side, const pagrim::DecodeLimits& quickLimits, QObject* parent)
    : QObject(parent), m_side(std::max(1, side)), m_quickLimits(quickLimits)
{
    m_batch.setSingleShot(true);
    m_batch.setInterval(kBatchMs);
    connect(&m_batch, &QTimer::timeout, this, &ThumbnailLoader::HandOver);
    for (std::thread& worker : m_workers)
        worker = std::thread([this] { WorkerLoop(); });
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_waiting.clear();
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

ThumbnailLoader::FileStamp ThumbnailLoader::StampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Size and time in nanoseconds together tell apart versions written within one second, where
    // the file system records such times.
    return {static_cast<qint64>(st.st_size),
            static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

const Thumbnail* ThumbnailLoader::Find(const QString& path) const
{
    const auto it = m_cache.constFind(path);
    // A file changed since its decode counts as not found, so Request() queues it again. Failures
    // are cached too and are not retried while the stamp matches. The pointer leads into the
    // cache, so it should not be kept past the next HandOver().
    if (it == m_cache.constEnd() || !(it->stamp == StampOf(path)))
        return nullptr;
    return &it->thumbnail;
}

void ThumbnailLoader::Request(const QString& path)
{
    if (Find(path))
        return;
    {
        const std::lock_guard lock(m_mutex);
        if (m_queued.contains(path))
            return;
        m_queued.insert(path);
        m_waiting.push_back(path);
    }
    m_wake.notify_one();
}

void ThumbnailLoader::Retain(const QSet<QString>& keep)
{
    const std::lock_guard lock(m_mutex);
    const auto gone = [&](const QString& path) { return !keep.contains(path); };
    // Names leave m_queued before the erase, since remove_if leaves unspecified values behind the
    // kept ones. A path already being decoded is not in m_waiting, so it stays queued and
    // finishes.
    for (const QString& path : m_waiting)
        if (gone(path))
            m_queued.remove(path);
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), gone), m_waiting.end());
}

int ThumbnailLoader::Outstanding() const
{
    const std::lock_guard lock(m_mutex);
    // Counts paths waiting, being decoded, and decoded but not yet handed over.
    return static_cast<int>(m_queued.size());
}

int ThumbnailLoader::Waiting() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_waiting.size());
}

void ThumbnailLoader::WorkerLoop()
{
    // Below everything else of the program: the window and the preview are served first.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    for (;;) {
        QString path;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping)
                return;
            path = m_waiting.front();
            m_waiting.pop_front();
        }
        // The stamp is taken before the decode: if the file changes meanwhile, the stored stamp no
        // longer matches and the entry is not used.
        Done done{path, {StampOf(path), {}}};
        pagrim::PreviewImage thumb;
        std::string error;
        const std::string name = QFile::encodeName(path).toStdString();
        bool read = pagrim::LoadThumbnail(name, m_side, pagrim::DecodeLimits{}, m_quickLimits, thumb, error);
        if (read && thumb.frame.width == 0) {
            // Counted but too large for the quick decode: decoded whole within the usual limits.
            const std::lock_guard large(m_largeDecode);
            // The wait for m_largeDecode, which lets one worker at a time decode a large frame
            // whole, can be long, so the stop flag is read again before starting.
            bool stopping = false;
            {
                const std::lock_guard lock(m_mutex);
                stopping = m_stopping;
            }
            pagrim::PreviewImage whole;
            std::string wholeError;
            // If this fails, the frame stays empty and the entry holds the frame count with a null
            // picture instead of an error.
            if (!stopping && pagrim::LoadPreviewImage(name, m_side, pagrim::DecodeLimits{}, whole, wholeError))
                thumb.frame = std::move(whole.frame);
        }
        if (read) {
            done.entry.thumbnail.picture = FrameToQImage(thumb.frame);
            done.entry.thumbnail.frames = std::max(1, thumb.frameCount);
        } else {
            done.entry.thumbnail.error = QString::fromStdString(error);
        }
        bool post = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            m_done.push_back(std::move(done));
            post = !m_handOverPosted;
            m_handOverPosted = true;
        }
        // Only the first result since the last HandOver() posts a start; later ones join its
        // batch. The start is posted because a QTimer must be started on its own thread.
        if (post)
            QMetaObject::invokeMethod(
                this, [this] { if (!m_batch.isActive()) m_batch.start(); }, Qt::QueuedConnection);
    }
}

void ThumbnailLoader::HandOver()
{
    std::vector<Done> done;
    {
        const std::lock_guard lock(m_mutex);
        done.swap(m_done);
        // Cleared under the same lock as the swap, so a result is either in this batch or posts a
        // new start.
        m_handOverPosted = false;
        for (const Done& d : done)
            m_queued.remove(d.path);
    }
    if (done.empty())
        return;
    QStringList paths;
    for (Done& d : done) {
        paths << d.path;
        m_cache.insert(d.path, std::move(d.entry));
    }
    // Emitted once the whole batch is cached and without the lock, so a slot can call Find() or
    // Request() at once.
    emit ready(paths);
}
