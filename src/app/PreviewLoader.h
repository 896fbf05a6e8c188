#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Decodes preview pictures on a thread of its own, so a large image never holds up the window.
// One decode runs at a time; a request made meanwhile waits, and a newer one replaces it, so
// clicking through many rows decodes at most the current file and the last one asked for; asking
// again for the file under way takes over its decode instead of starting another. Only
// the result of the newest request is delivered (through the event loop, on the thread that owns
// the loader); anything older is dropped.
class PreviewLoader : public QObject {
    Q_OBJECT

public:
    explicit PreviewLoader(QObject* parent = nullptr);
    // Waits for a decode under way to end; a waiting request is dropped.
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

private:
    struct Job {
        quint64 number = 0;
        QString path;
        int maxSide = 0;
    };

    void WorkerLoop();
    void Deliver(quint64 number, const QString& path, const QImage& image, QSize fullSize);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Job m_pending;                // number 0: none waiting
    Job m_running;                // number 0: none under way; a request may take its number over
    quint64 m_newest = 0;         // the last number handed out
    quint64 m_delivered = 0;      // window thread only: the last number whose result was shown
    bool m_stopping = false;
    std::thread m_worker;
};
