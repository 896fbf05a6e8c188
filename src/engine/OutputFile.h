#pragma once

#include "EngineError.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pagrim {

// A file the program writes, with every write checked: short writes, a full disk or quota,
// I/O errors, a file too large, and errors that only show when the data is flushed, synced or
// closed. The first failure is kept (the system's reason, e.g. "No space left on device") and
// every later write fails at once; nothing is ever reported as written that was not.
//
// Mode::Replace writes under a new hidden name in the final file's own folder (the final name,
// shortened where needed so the hidden one fits the folder's limit on a name), created
// exclusively with mode 0600 so nobody else reads it while it is incomplete. Commit() flushes,
// gives it the mode a new file would get (0666 less the umask), syncs it to disk and renames it
// over the final name, so the final name only ever holds a complete file, and a file that was
// there before stays untouched until then. Dropped without Commit, the temporary is removed.
//
// Mode::Scratch writes the final name itself, which must not exist (a file in the run's private
// folder); Commit() checks the flush and the close but does not sync. Dropped without Commit,
// the file is removed.
class OutputFile {
public:
    enum class Mode { Replace, Scratch };

    // Throws EngineError(CreateFile) with the system's reason when the file cannot be made.
    explicit OutputFile(std::string path, Mode mode = Mode::Replace);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends bytes; false once anything has failed (see Error()).
    bool Write(const void* data, std::size_t size);

    // Replaces `size` bytes written earlier, from `offset` on (a header's version, say); the
    // range must lie within what was written. False once anything has failed.
    bool Overwrite(std::uint64_t offset, const void* data, std::size_t size);

    // Bytes accepted so far.
    std::uint64_t Size() const { return m_size; }

    // Puts the complete file in place. `replace`: an existing file of the final name may be
    // replaced; otherwise a file that appeared there meanwhile is kept and Commit fails.
    // Throws EngineError(CreateFile) naming the final path and the reason; the temporary is gone
    // then. `cancelled` is asked once the data is on disk, just before the file takes its name:
    // true throws EngineError(Cancelled) and removes the temporary, so the final name keeps
    // what it held.
    void Commit(bool replace = true, const std::function<bool()>& cancelled = {});

    // Removes what was written (no-op after Commit).
    void Discard();

    bool Failed() const { return m_error.has_value(); }
    // The first failure, naming the final path; only when Failed().
    const EngineError& Error() const { return *m_error; }

    const std::string& path() const { return m_path; }

private:
    bool Flush();
    bool WriteOut(const std::uint8_t* data, std::size_t size);
    void SetError(int error, const char* what);

    std::string m_path;     // the final name
    std::string m_tempPath; // where the bytes go until Commit (== m_path for Scratch)
    Mode m_mode;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::vector<std::uint8_t> m_buffer;
    std::optional<EngineError> m_error;
    bool m_committed = false;
};

// The mode bits a newly created file gets in this process (0666 less the umask).
unsigned NewFileMode();

} // namespace pagrim
