#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pagrim {

// A folder only this process can use: made with mode 0700 under $TMPDIR (else /tmp), removed
// with everything in it when the object goes.
class ScratchFolder {
public:
    // Throws EngineError(TempFolder) with the system's reason when it cannot be made.
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Ends with "/".
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The image given as "-": standard input copied into a private file named "stdin", so the run
// reads it as any other file and its page, bookmark and ~filename~ are called "stdin" (a PDF per
// image is "stdin.pdf"). Removed when the object goes.
class StdinImage {
public:
    // The name the image goes by in messages, bookmarks and page text.
    static constexpr const char* kName = "stdin";

    // Copies standard input (at most `maxBytes` + 1 bytes: more cannot be an image the run
    // would take). Throws EngineError with the reason when it cannot be read or written, and
    // EngineError(Cancelled) when a wait for input is interrupted and `cancelled` says so.
    StdinImage(std::uint64_t maxBytes, const std::function<bool()>& cancelled);

    const std::string& path() const { return m_path; }

private:
    ScratchFolder m_folder;
    std::string m_path;
};

// The merged PDF asked for with "-o -": the run writes it as any output, atomically, into a
// private folder; once it is complete, Stream() copies it to standard output. Standard output
// never receives a partial PDF from a failed run.
class StdoutPdf {
public:
    StdoutPdf();

    // Where the run writes the PDF.
    const std::string& path() const { return m_path; }

    // Copies the finished PDF to standard output. Empty when done, else why it failed (a reader
    // that went away: "Broken pipe"; SIGPIPE must be ignored for that to be seen).
    std::string Stream() const;

private:
    ScratchFolder m_folder;
    std::string m_path;
};

} // namespace pagrim
