#include "pdf/EncryptPdfFile.h"

#include "EngineError.h"

namespace pagrim {

void EncryptPdfFile(const std::string&, const std::string& outputPath, const ConvertSettings&)
{
    throw EngineError(EngineError::Code::Encryption, outputPath, "encryption is not available yet");
}

std::string CheckPassword(const std::string&)
{
    return {};
}

} // namespace pagrim
