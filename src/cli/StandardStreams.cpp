/*
 * Lets a run that works on named files take its image from standard input and send its PDF to
 * standard output. Both directions go through a file in a ScratchFolder: StdinImage fills its copy
 * in the constructor, while StdoutPdf only hands out a path, which the run must have written
 * before Stream() is called. The folder is a member of each, so the path is valid only as long as
 * the object lives.
 */
#include "StandardStreams.h"

#include "EngineError.h"
#include "OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace pagrim {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

ssize_t ReadSome(int fd, std::uint8_t* data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Writes all of `size` bytes; false with errno set when the other end fails.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    // write may take only part of a buffer, for example 64 KiB of 256 KiB into a pipe, so the loop
    // goes on from the first unwritten byte.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

ScratchFolder::ScratchFolder()
{
    const char* env = std::getenv("TMPDIR");
    std::string parent = (env && *env) ? env : "/tmp";
    // "/var/tmp//" becomes "/var/tmp"; a lone "/" is kept.
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    std::string pattern = parent + "/pagrim-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so `pattern` holds the real name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw EngineError(EngineError::Code::TempFolder, parent,
                          std::string("cannot make a temporary folder: ") + std::strerror(errno));
    m_path = pattern + "/";
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// m_folder is declared before m_path, so it exists when the path is built. If the body throws,
// m_folder is still destroyed and takes the partial copy with it.
StdinImage::StdinImage(std::uint64_t maxBytes, const std::function<bool()>& cancelled)
    : m_path(m_folder.path() + kName)
{
    OutputFile file(m_path, OutputFile::Mode::Scratch); // mode 0600, never there before
    std::vector<std::uint8_t> buffer(kChunk);
    std::uint64_t total = 0;
    // Input over the limit ends up as a copy larger than `maxBytes`, not one cut to a size that
    // would fit.
    while (total <= maxBytes) {
        // Not ReadSome, which retries after a signal without asking `cancelled`.
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            if (cancelled && cancelled())
                throw EngineError(EngineError::Code::Cancelled, {}, "cancelled");
            continue;
        }
        if (n < 0)
            throw EngineError(EngineError::Code::ReadFile, "standard input",
                              std::string("cannot read it: ") + std::strerror(errno));
        if (n == 0)
            break;
        if (!file.Write(buffer.data(), static_cast<std::size_t>(n)))
            throw file.Error();
        total += static_cast<std::uint64_t>(n);
    }
    file.Commit();
}

StdoutPdf::StdoutPdf() : m_path(m_folder.path() + "stdout.pdf") {}

std::string StdoutPdf::Stream() const
{
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    std::vector<std::uint8_t> buffer(kChunk);
    std::string error;
    for (;;) {
        const ssize_t n = ReadSome(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // Saved before close, which may change errno.
            error = std::strerror(errno);
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(n))) {
            error = std::strerror(errno);
            break;
        }
    }
    ::close(fd);
    return error;
}

} // namespace pagrim
