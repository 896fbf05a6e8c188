#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pagrim {

namespace {

// Large enough that PoDoFo's many small writes become few system calls.
constexpr std::size_t kBufferBytes = 256 * 1024;

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The hidden name a Replace file is written under: "." name ".XXXXXX.part" in the same folder,
// with the name cut short (at a character boundary) where the whole would not fit the folder's
// limit on a name, so every name that fits as the final one has a temporary too.
std::string TemporaryPattern(const std::string& path)
{
    constexpr std::size_t kAdded = sizeof(".") - 1 + sizeof(".XXXXXX.part") - 1;
    const std::string folder = FolderOf(path);
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = 255; // NAME_MAX of Linux file systems
    std::string name = NameOf(path);
    const std::size_t room =
        static_cast<std::size_t>(limit) > kAdded ? static_cast<std::size_t>(limit) - kAdded : 1;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 sequence
        name.resize(cut);
    }
    return folder + "." + name + ".XXXXXX.part";
}

// Best effort: makes the rename itself durable. A folder that cannot be synced (some file
// systems refuse) leaves the file in place all the same.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

unsigned NewFileMode()
{
    // The umask is read from /proc rather than set and restored, which would race with other
    // threads creating files.
    static const unsigned mode = [] {
        unsigned mask = 022;
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) {
                mask = static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8));
                break;
            }
        }
        return 0666u & ~mask;
    }();
    return mode;
}

OutputFile::OutputFile(std::string path, Mode mode) : m_path(std::move(path)), m_mode(mode)
{
    if (m_path.empty() || m_path.back() == '/')
        throw EngineError(EngineError::Code::CreateFile, m_path, "not a file name");
    if (mode == Mode::Scratch) {
        m_tempPath = m_path;
        m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } else {
        std::string pattern = TemporaryPattern(m_path);
        m_fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
        m_tempPath = pattern;
    }
    if (m_fd < 0) {
        const int error = errno;
        throw EngineError(EngineError::Code::CreateFile, m_path,
                          std::string("cannot create the file: ") + std::strerror(error));
    }
    m_buffer.reserve(kBufferBytes);
}

OutputFile::~OutputFile()
{
    Discard();
}

void OutputFile::SetError(int error, const char* what)
{
    if (!m_error)
        m_error.emplace(EngineError::Code::CreateFile, m_path,
                        std::string(what) + ": " + std::strerror(error));
}

bool OutputFile::WriteOut(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetError(errno, "cannot write the file");
            return false;
        }
        if (n == 0) {
            // write(2) promises progress or an error; treat the impossible as a full device.
            SetError(ENOSPC, "cannot write the file");
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::Flush()
{
    if (m_error || m_fd < 0)
        return false;
    const bool ok = WriteOut(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return ok;
}

bool OutputFile::Write(const void* data, std::size_t size)
{
    if (m_error || m_fd < 0)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (m_buffer.size() + size > kBufferBytes) {
        if (!Flush())
            return false;
        if (size >= kBufferBytes) {
            if (!WriteOut(bytes, size))
                return false;
            m_size += size;
            return true;
        }
    }
    m_buffer.insert(m_buffer.end(), bytes, bytes + size);
    m_size += size;
    return true;
}

bool OutputFile::Overwrite(std::uint64_t offset, const void* data, std::size_t size)
{
    if (offset > m_size || size > m_size - offset) {
        SetError(EINVAL, "cannot write the file");
        return false;
    }
    if (!Flush())
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            SetError(n < 0 ? errno : ENOSPC, "cannot write the file");
            return false;
        }
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void OutputFile::Commit(bool replace, const std::function<bool()>& cancelled)
{
    if (m_committed)
        return;
    if (m_fd < 0 && !m_error)
        SetError(EBADF, "cannot write the file");
    if (Flush() && m_mode == Mode::Replace) {
        if (::fchmod(m_fd, NewFileMode()) != 0)
            SetError(errno, "cannot set the file's permissions");
        else if (::fsync(m_fd) != 0)
            SetError(errno, "cannot write the file");
    }
    if (m_fd >= 0) {
        // Some file systems (NFS) report a failed write only here.
        if (::close(m_fd) != 0 && errno != EINTR)
            SetError(errno, "cannot write the file");
        m_fd = -1;
    }
    if (!m_error && cancelled && cancelled()) {
        // The last moment the run can still keep the file that has the final name.
        Discard();
        throw EngineError(EngineError::Code::Cancelled, m_path, "cancelled");
    }
    if (!m_error && m_mode == Mode::Replace) {
        int rc = 0;
        if (replace) {
            rc = ::rename(m_tempPath.c_str(), m_path.c_str());
        } else {
            rc = ::renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, m_path.c_str(), RENAME_NOREPLACE);
            if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) // file system without it
                rc = ::rename(m_tempPath.c_str(), m_path.c_str());
        }
        if (rc != 0)
            SetError(errno, "cannot put the file in place");
        else
            SyncFolder(FolderOf(m_path));
    }
    if (m_error) {
        Discard();
        throw *m_error;
    }
    m_committed = true;
}

void OutputFile::Discard()
{
    if (m_committed)
        return;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
    m_buffer.clear();
}

} // namespace pagrim
