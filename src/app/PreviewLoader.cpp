/*
 * Turns the newest requested path into a picture on background threads and brings it back to the
 * loader's own thread. Request() fills the single m_pending slot, a worker moves that job to its
 * m_running slot and decodes it, and the result goes through the event loop to Deliver(). Request
 * numbers decide what is still wanted: they are compared with m_newest after the decode and again
 * on delivery. m_mutex guards the jobs and numbers, and is not held while decoding or emitting.
 */
#include "PreviewLoader.h"

#include "image/PreviewImage.h"

#include <QFile>
#include <QMetaObject>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

QImage FrameToQImage(const pagrim::ImageFrame& frame)
{
    if (frame.width <= 0 || frame.height <= 0 || (frame.channels != 1 && frame.channels != 3))
        return {};
    const std::size_t rowBytes = std::size_t(frame.width) * std::size_t(frame.channels);
    // The last row need not be padded to the full stride: 10 x 3 RGB pixels with a stride of 32
    // need 2 * 32 + 30 = 94 bytes.
    if (frame.stride < rowBytes || frame.pixels.size() < frame.stride * std::size_t(frame.height - 1) + rowBytes)
        return {};
    QImage image(frame.width, frame.height,
                 frame.channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (image.isNull())
        return {};
    // Copied row by row because QImage aligns its scan lines to 4 bytes, which need not match the
    // frame's stride.
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(image.scanLine(y), frame.pixels.data() + std::size_t(y) * frame.stride, rowBytes);
    return image;
}

PreviewLoader::PreviewLoader(QObject* parent) : QObject(parent)
{
    for (std::size_t slot = 0; slot < m_workers.size(); ++slot)
        m_workers[slot] = std::thread([this, slot] { WorkerLoop(slot); });
}

PreviewLoader::~PreviewLoader()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock, so that a worker between testing the condition and going to sleep
        // cannot miss the wake-up.
        m_stopping = true;
        m_pending = Job{};
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

quint64 PreviewLoader::Request(const QString& path, int maxSide)
{
    quint64 number = 0;
    {
        const std::lock_guard lock(m_mutex);
        number = ++m_newest;
        // Renumbering a running job makes its result the newest one. If job 4 decodes A while job
        // 5 for B waits, asking for A again turns 4 into 6 and drops B.
        for (Job& running : m_running)
            if (running.number != 0 && running.path == path && running.maxSide == maxSide) {
                running.number = number;
                m_pending = Job{};
                return number;
            }
        m_pending = Job{number, path, maxSide};
    }
    // An idle worker takes it now; with every worker busy it waits for the first to finish.
    m_wake.notify_one();
    return number;
}

bool PreviewLoader::IsBusy() const
{
    const std::lock_guard lock(m_mutex);
    return m_delivered != m_newest;
}

void PreviewLoader::WorkerLoop(std::size_t slot)
{
    // Below the window's thread, so that on a busy machine the window is served first.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_pending.number != 0; });
            if (m_stopping)
                return;
            job = std::move(m_pending);
            m_pending = Job{};
            m_running[slot] = job;
        }
        pagrim::PreviewImage preview;
        std::string error;
        QImage image;
        if (pagrim::LoadPreviewImage(QFile::encodeName(job.path).toStdString(), job.maxSide,
                                     pagrim::DecodeLimits{}, preview, error))
            image = FrameToQImage(preview.frame);
        const QSize fullSize(preview.fullWidth, preview.fullHeight);
        bool newest = false;
        {
            const std::lock_guard lock(m_mutex);
            // Read back from the slot, since Request() may have renumbered the job during the
            // decode.
            job.number = m_running[slot].number;
            m_running[slot] = Job{};
            if (m_stopping)
                return;
            newest = job.number == m_newest;
        }
        if (!newest)
            image = QImage(); // superseded: only the news that it ended goes out
        QMetaObject::invokeMethod(
            this, [this, number = job.number, path = job.path, image, fullSize, newest] {
                emit decodeEnded(path);
                if (newest)
                    Deliver(number, path, image, fullSize);
            },
            Qt::QueuedConnection);
    }
}

void PreviewLoader::Deliver(quint64 number, const QString& path, const QImage& image, QSize fullSize)
{
    {
        const std::lock_guard lock(m_mutex);
        // Checked again because a request can come in while the call sits in the event queue.
        if (number != m_newest)
            return; // stale: a newer request was made after this decode ended
        m_delivered = number;
    }
    emit loaded(number, path, image, fullSize);
}
