#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pagrim {

// Code points of a UTF-8 text; malformed sequences become U+FFFD.
std::vector<char32_t> DecodeUtf8(const std::string& utf8);

// The text as PDFDocEncoding bytes, or nothing when a character has no code there.
std::optional<std::string> ToPdfDocEncoding(const std::string& utf8);

// The text as UTF-16BE bytes with the byte-order mark a PDF text string starts with.
std::string ToUtf16BeWithBom(const std::string& utf8);

// The bytes of a PDF text string that readers show correctly: PDFDocEncoding when every
// character fits, otherwise UTF-16BE with its byte-order mark.
std::string ToPdfTextBytes(const std::string& utf8);

} // namespace pagrim
