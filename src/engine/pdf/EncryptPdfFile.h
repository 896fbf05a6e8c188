#pragma once

#include "model/ConvertSettings.h"

#include <functional>
#include <string>

namespace pagrim {

// The key choices, as `ConvertSettings::encryptLevel` holds them; any other value is RC4 128.
enum EncryptLevel : int {
    kEncryptRc4_40 = 0,  // RC4, 40-bit key (standard security handler R2), PDF 1.3
    kEncryptRc4_128 = 1, // RC4, 128-bit key (R3), PDF 1.5
    kEncryptAes128 = 2,  // AES, 128-bit key (V4/R4, AESV2 crypt filters), PDF 1.6
    kEncryptAes256 = 3,  // AES, 256-bit key (V5/R6, AESV3), PDF 1.7 extension level 8
};

// Rewrites the finished PDF at `intermediatePath` encrypted under `outputPath` with the key
// choice (`encryptLevel`), the two passwords and the permission switches of `settings`. The result takes the output's name only when complete (see OutputFile;
// `replace` and `cancelled` as there). Throws EngineError; on failure a file that had the
// output's name stays as it was and nothing else is left.
void EncryptPdfFile(const std::string& intermediatePath, const std::string& outputPath,
                    const ConvertSettings& settings, bool replace = true,
                    const std::function<bool()>& cancelled = {});

// Empty when the password can be used with the key choice, else a message. RC4 and AES-128
// passwords are PDFDocEncoding bytes, so every character must map to it; AES-256 passwords are
// UTF-8 prepared with SASLprep (RFC 4013), so the text must pass it.
std::string CheckPassword(const std::string& password, int encryptLevel = kEncryptRc4_128);

// The bytes a password becomes for the key choice (see CheckPassword, which must have passed):
// PDFDocEncoding, or for AES-256 SASLprep's UTF-8 cut to 127 bytes.
std::string PasswordBytes(const std::string& password, int encryptLevel);

} // namespace pagrim
