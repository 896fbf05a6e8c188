#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "image/ImageFile.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// What the input list shows of a file beside its name.
struct Thumbnail {
    QImage picture; // the first frame, its longer side at most the loader's side; null when the
                    // frame is too large to decode for a thumbnail or the file cannot be read
    int frames = 0; // frames (pages) the file holds; 0 when it cannot be read
    QString error;  // why the file cannot be read, in a few words; empty when it can
};

// Makes the input list's thumbnails and page counts on two threads of its own at the lowest
// priority, from the preview's reduced decode: a JPEG is reduced while it decodes, a HEIF/AVIF
// photo gives its thumbnail item, anything else is decoded whole. A frame too large for the quick
// decode's limits (a 60-megapixel PNG) is decoded within the usual limits after that, one such
// at a time, so two of them never hold memory together. Thumbnails are kept per file, as it was when read (path, size, modification time), for
// the loader's life. Requests are served in the order made; a request not started yet is
// dropped by Retain when its row has gone. Finished thumbnails are handed over on the owner's
// thread in batches (`ready`), so a long list does not flood the window with events. The
// destructor drops what waits and waits for the decodes under way (each bounded by the limits).
class ThumbnailLoader : public QObject {
    Q_OBJECT

public:
    static constexpr int kWorkers = 2;
    static constexpr int kBatchMs = 40; // results are handed over at most this often

    // `side`: the longer side of a thumbnail, device pixels. `quickLimits`: what a whole decode
    // may take before the frame waits for the one-at-a-time decode (tests make them small).
    explicit ThumbnailLoader(int side, QObject* parent = nullptr);
    ThumbnailLoader(int side, const pagrim::DecodeLimits& quickLimits, QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // The thumbnail of `path` when one was made of the file as it is now; null otherwise.
    const Thumbnail* Find(const QString& path) const;
    // Queues `path` unless its thumbnail is current or it is waiting or being made.
    void Request(const QString& path);
    // Drops the waiting requests of paths not in `keep`.
    void Retain(const QSet<QString>& keep);
    // Requests waiting or being made, results not yet handed over included.
    int Outstanding() const;
    // Requests not started yet.
    int Waiting() const;

signals:
    // Thumbnails of these paths are ready (Find has them).
    void ready(const QStringList& paths);

private:
    struct FileStamp {
        qint64 size = -1;
        qint64 modifiedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct Entry {
        FileStamp stamp;
        Thumbnail thumbnail;
    };
    struct Done {
        QString path;
        Entry entry;
    };

    static FileStamp StampOf(const QString& path);
    void WorkerLoop();
    void HandOver();

    const int m_side;
    const pagrim::DecodeLimits m_quickLimits;
    std::mutex m_largeDecode; // held through a decode beyond the quick limits
    QHash<QString, Entry> m_cache; // owner's thread only
    QTimer m_batch;                // owner's thread: hands the finished ones over

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QString> m_waiting;
    QSet<QString> m_queued;        // waiting, being made or finished and not yet handed over
    std::vector<Done> m_done;
    bool m_handOverPosted = false;
    bool m_stopping = false;
    std::array<std::thread, kWorkers> m_workers;
};
