#pragma once

#include "model/PageText.h"

#include <atomic>
#include <memory>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

namespace pagrim {

struct ImageFrame;

// One Tesseract engine with its languages loaded, for one thread: a frame pipeline worker makes
// its own on its thread and keeps it for every frame it prepares. Recognition is single-threaded
// inside (see the constructor), so the workers share the cores between them, not with
// Tesseract's own threads. Nothing is printed: Tesseract's messages go to /dev/null.
class TextRecognizer {
public:
    enum class Outcome { Done, Failed, Cancelled };

    // The longest side Tesseract can take: it keeps coordinates in 16 bits.
    static constexpr int kMaxSide = 32767;

    // Once per process, before the first engine: notes whether the user set OMP_THREAD_LIMIT,
    // and sends Tesseract's messages to /dev/null.
    static void SetUpProcess();

    // Keeps the OpenMP work of Tesseract engines made on the calling thread on that thread
    // (unless the user set OMP_THREAD_LIMIT); runs SetUpProcess first.
    static void SetUpThread();

    // Keeps Tesseract's OpenMP work on the calling thread (unless the user set
    // OMP_THREAD_LIMIT), after SetUpProcess.
    TextRecognizer();
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // Loads `languages` ("eng+deu") from TessdataFolder(). False when they cannot be loaded;
    // Error() says why.
    bool Init(const std::string& languages);

    // Finds the words of an 8-bit grey or RGB frame scanned at `ppi` pixels per inch (0 or an
    // implausible value: Tesseract estimates it from the text). `cancel`, polled while words
    // are recognised, stops the page. The result is in `text` only when Done.
    Outcome Recognise(const ImageFrame& frame, int ppi, const std::atomic<bool>* cancel,
                      PageText& text);

    const std::string& Error() const { return m_error; }

private:
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
    bool m_ready = false;
    std::string m_error;
};

} // namespace pagrim
