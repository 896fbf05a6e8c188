#pragma once

// Private to pdf/: PoDoFo's output device over an OutputFile.

#include <podofo/podofo.h>

#include <cstdarg>
#include <string>

namespace pagrim {

class OutputFile;

// PoDoFo's own file device ignores what fflush and fclose report, so a full disk can pass
// unnoticed. This one writes through OutputFile, which checks everything; a failed write raises
// a PdfError to stop PoDoFo, and the caller takes the reason from the OutputFile.
//
// Write-only. PoDoFo's streamed writer goes back over the "endobj" it has just written to turn
// it into "stream", so the last bytes are held here until more follow: a seek back into them
// works, a seek further back is refused. Finish() hands the rest to the file.
class CheckedOutputDevice : public PoDoFo::PdfOutputDevice {
public:
    explicit CheckedOutputDevice(OutputFile& file) : m_file(file) {}

    size_t GetLength() const override { return m_handedOver + m_tail.size(); }
    size_t Tell() const override { return m_handedOver + m_cursor; }
    void PrintV(const char* format, long bytes, va_list args) override;
    void Write(const char* buffer, size_t length) override;
    size_t Read(char* buffer, size_t length) override;
    void Seek(size_t offset) override;
    void Flush() override {}

    // Hands every byte held to the file; raises when the file failed.
    void Finish();

private:
    void HandOver(size_t length);

    OutputFile& m_file;
    size_t m_handedOver = 0; // bytes given to the file
    std::string m_tail;      // bytes after those, not yet given
    size_t m_cursor = 0;     // the write position within m_tail
    std::string m_formatted;
};

} // namespace pagrim
