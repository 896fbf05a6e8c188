#pragma once

#include "convert/ConvertSettings.h"

#include <string>

namespace pagrim {

// Rewrites the finished PDF at `intermediatePath` encrypted under `outputPath` with RC4
// (encryptLevel 0: 40-bit, PDF 1.3; 1: 128-bit, PDF 1.5), the two passwords and the permission
// switches of `settings`. The result takes the output's name only when complete (see OutputFile;
// `replace` as there). Throws EngineError; on failure a file that had the output's name stays
// as it was and nothing else is left.
void EncryptPdfFile(const std::string& intermediatePath, const std::string& outputPath,
                    const ConvertSettings& settings, bool replace = true);

// Empty when the password can be used (every character maps to PDFDocEncoding), else a message.
std::string CheckPassword(const std::string& password);

} // namespace pagrim
