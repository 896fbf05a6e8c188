#pragma once

#include <stdexcept>
#include <string>

namespace pagrim {

// The one error type of the engine: thrown by the PDF and file layers, caught once by the run,
// which reports it through its front end and cleans up. Decoders never throw; they return false.
class EngineError : public std::runtime_error {
public:
    enum class Code {
        CreateFile,     // an output file could not be created or written
        ReadFile,       // an input (temporary JPEG, intermediate PDF) could not be read
        PdfLibrary,     // the PDF library reported a failure
        Encryption,     // the encryption pass failed
        Settings,       // settings that leave no room for a page or an image
        TempFolder,     // the run's private temporary folder could not be made
        Cancelled,      // the user cancelled the run
    };

    EngineError(Code code, std::string file, std::string reason);

    Code code() const { return m_code; }
    const std::string& file() const { return m_file; }
    const std::string& reason() const { return m_reason; }

    // One line for a message box or stderr: the file, then the reason.
    std::string Describe() const;

private:
    Code m_code;
    std::string m_file;
    std::string m_reason;
};

} // namespace pagrim
