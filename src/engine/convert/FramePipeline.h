#pragma once

#include "model/ConvertSettings.h"
#include "model/PageImage.h"
#include "model/Resolution.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pagrim {

class ImageFile;
struct ImageFrame;

// One image frame as the run receives it: the image stream an encoder made of it (a quality 99
// JPEG, a copy of the source's data, or its pixels compressed losslessly).
struct PreparedFrame {
    bool loaded = false;  // the file (this frame) was read
    int frameCount = 0;   // frame 0 only: the frames the file holds, at least 1 once loaded
    PageImage image;      // its stream (and the encoder's own file) exist when hasImage
    bool hasImage = false;
    std::string error;    // why the file (frame) was not read, or why a loaded frame has no image
    // Clockwise quarter turns that made the page upright (already in image.stream.orientation).
    int quarterTurns = 0;
    // Text recognition was asked for and failed: the page is made without text.
    bool textFailed = false;
    std::string textError;
    // Take gave up waiting because the run is being cancelled.
    bool cancelled = false;
    // Compact mode could not split the frame and wrote it as the default mode does: why.
    std::string notCompact;
};

// Text recognition, and the finding of how a scan is turned and skewed, beside the preparing of
// each frame (see FramePipeline).
struct FrameRecognition {
    std::string languages; // Tesseract codes joined by "+", installed; empty: no text is read
    // Pages are turned upright (a quarter, half or three quarters round) and straightened (up to
    // 10 degrees) by their placement matrix; the text is read from the corrected picture.
    bool turnUpright = false;
    bool straighten = false;
    // Pixels per inch to tell the recogniser, given what the frame's file states (upright).
    std::function<int(const Resolution&)> resolution;
    // Polled by Take on the caller's thread while it waits; true cancels the frames being
    // recognised and makes Take return a frame marked cancelled.
    std::function<bool()> cancelRequested;
};

// Prepares the image streams of the coming frames on worker threads while the run writes the
// current page. The run still takes the frames one by one in list order, so everything it shows
// (State cells, questions, pages, bookmarks, names) comes in the same order as without workers.
// Only this class touches images off the caller's thread; the caller keeps every call to its
// front end.
class FramePipeline {
public:
    // `tempFolder` ends with "/". `workers` >= 1. At most `lookahead` frames are being prepared
    // or waiting to be taken, which bounds memory and temporary disk space.
    // `encoding`: quality 99 JPEGs, frames kept as the source holds them, or compact pages (the
    // encoders of each mode, see image/FrameEncoder.h).
    // `recognition`: each worker also recognises the text of the frames it prepares (and finds
    // their turn and skew), from the pixels it decoded (a JPEG copied as it is is decoded for
    // that alone), with Tesseract engines of its own made on its thread and kept for its later
    // frames.
    FramePipeline(std::string tempFolder, int workers, int lookahead,
                  ImageEncoding encoding = ImageEncoding::Jpeg99,
                  std::optional<FrameRecognition> recognition = std::nullopt);
    ~FramePipeline();
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // Makes row `row`'s file known, so its frames can be prepared ahead of time.
    void SetRowPath(int row, const std::string& path);

    // Waits for (row, frame) and hands it over. Rows are taken in increasing order and, within a
    // row, frames 0 to frameCount - 1; the row's path must have been set.
    PreparedFrame Take(int row, int frame);

    // Ends the workers after their current frame; a recognition under way stops early.
    void Stop();

    // Workers to use on this machine: one per core, at most 4.
    static int DefaultWorkers();

private:
    using Key = std::pair<int, int>;
    enum class TaskState { Free, Running, Done };
    // A frame being prepared or waiting to be taken. The slots, the rows' paths and frame counts
    // are allocated by the caller's thread; a worker allocates nothing that outlives its frame
    // but its recognition engine and the few words of a page's text, so the large buffers a
    // frame needs are freed whole and found again by the next frame.
    struct Task {
        TaskState state = TaskState::Free;
        Key key{0, 0};
        PreparedFrame result;
    };
    struct Row {
        std::string path;
        int frameCount = -1; // known once its frame 0 is done: frames in the file (0: unreadable)
    };

    // Recognises the text of `frame` into `result` (see FrameRecognition); null when off.
    using Recognise = std::function<void(const ImageFrame& frame, PreparedFrame& result)>;

    void WorkerLoop();
    // Under the lock: the next frame to prepare, in the order the run will take them.
    bool NextTask(Key& key);
    // Under the lock: the slot of a frame being prepared or waiting, or a free one (null when
    // there is none).
    Task* FindTask(const Key& key);
    Task* FreeSlot();
    // The frame's name in the private folder, for the data an encoder writes.
    std::string TempPath(const Key& key) const;
    // One frame through the encoders (image/FrameEncoder.h), in the mode's order; its text is
    // recognised from the pixels as soon as they are decoded (a frame copied undecoded is
    // decoded for that alone). `tempPath`: where an encoder writes data of its own.
    static PreparedFrame Prepare(ImageFile& image, const std::string& path, int frame,
                                 const std::string& tempPath, ImageEncoding encoding,
                                 const Recognise& recognise);
    // Removes the temporary file of a frame that will not be taken.
    static void RemoveTempFile(const PreparedFrame& frame);

    const std::string m_tempFolder;
    const ImageEncoding m_encoding;
    const std::optional<FrameRecognition> m_recognition;
    // Set when the run is cancelled or the pipeline stops: recognitions under way end.
    std::atomic<bool> m_cancel{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, Row> m_rows;
    std::vector<Task> m_slots;          // at most `lookahead` frames in flight
    Key m_taken{0, -1};                 // the last frame handed to the run
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

} // namespace pagrim
