#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace pagrim {
struct ImageFrame;
}

// A decoded grey or RGB frame as a QImage (a copy); a null image for a frame of another kind.
QImage FrameToQImage(const pagrim::ImageFrame& frame);

// Decodes preview pictures on threads of its own, so a large image never holds up the window.
// A decode cannot be stopped once it has begun, so a new request does not wait for one that
// has been superseded: it starts at once on a second thread beside it, and the old result is
// dropped when it comes. At most kMaxDecodes run at once (each may hold a whole large frame);
// a request made while all of them are busy waits, and a newer one replaces it. Asking again
// for a file whose decode is under way takes that decode over instead of starting another.
// Only the result of the newest request is delivered (through the event loop, on the thread
// that owns the loader); anything older is dropped.
class PreviewLoader : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxDecodes = 2;

    explicit PreviewLoader(QObject* parent = nullptr);
    // Waits for the decodes under way to end; a waiting request is dropped.
    ~PreviewLoader() override;

    // Asks for the first frame of `path` reduced to at most `maxSide` pixels on its longer side.
    // Returns the request's number, which `loaded` carries back.
    quint64 Request(const QString& path, int maxSide);

    // True from a request until its result (or a newer request's) has been delivered.
    bool IsBusy() const;

signals:
    // The newest request's picture; a null image when the file cannot be shown. `fullSize` is
    // the frame's upright size before it was reduced.
    void loaded(quint64 request, const QString& path, const QImage& image, QSize fullSize);
    // Each decode that has ended, in the order they end, its result delivered or dropped.
    void decodeEnded(const QString& path);

private:
    struct Job {
        quint64 number = 0;
        QString path;
        int maxSide = 0;
    };

    void WorkerLoop(std::size_t slot);
    void Deliver(quint64 number, const QString& path, const QImage& image, QSize fullSize);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Job m_pending;                          // number 0: none waiting
    std::array<Job, kMaxDecodes> m_running; // one per worker; number 0: idle. A request may
                                            // take a running job's number over.
    quint64 m_newest = 0;                   // the last number handed out
    quint64 m_delivered = 0;                // the last number whose result was shown
    bool m_stopping = false;
    std::array<std::thread, kMaxDecodes> m_workers;
};
